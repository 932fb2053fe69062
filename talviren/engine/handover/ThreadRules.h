#pragma once

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

/** The thread a function runs on, checked where its contract names the
    message thread: the loads and their completions, a deck's hand-over, a
    slot's publication, a take's start and stop.

    KELVORA_ASSERT_MESSAGE_THREAD at the top of such a function is:
    - in a debug build, the assertion of JUCE's JUCE_ASSERT_MESSAGE_THREAD
      (a broken rule is logged, and stops the program in a debugger);
    - in a build with KELVORA_CHECK_THREAD_RULES=1 (the copies of the engine
      and the services that their tests run on), the end of the process, with
      the place of the broken rule on standard error: a test that calls such
      a function from another thread, or before the message manager exists,
      fails;
    - in a release build, nothing at all.
*/
#if defined (KELVORA_CHECK_THREAD_RULES) && KELVORA_CHECK_THREAD_RULES
 #define KELVORA_ASSERT_MESSAGE_THREAD ThreadRules::requireMessageThread (__FILE__, __LINE__)
#elif JUCE_DEBUG
 #define KELVORA_ASSERT_MESSAGE_THREAD jassert (juce::MessageManager::existsAndIsCurrentThread())
#else
 #define KELVORA_ASSERT_MESSAGE_THREAD do {} while (false)
#endif

namespace ThreadRules
{
/** Ends the process unless the calling thread is the message thread
    (KELVORA_ASSERT_MESSAGE_THREAD's check in builds with
    KELVORA_CHECK_THREAD_RULES). */
inline void requireMessageThread (const char* file, int line) noexcept
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    std::fprintf (stderr, "%s:%d: runs on the message thread only, and was called from another thread\n", file, line);
    std::fflush (stderr);
    std::abort();
}
} // namespace ThreadRules
