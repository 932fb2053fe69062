#pragma once

// Checks that reach the deck render workers: their threads by name, and
// real-time checks on them. The allocation counter counts only the thread
// that armed it, so the workers arm it themselves around each deck they
// render; a blocking wait (a lock that is held, a sleep) shows as a
// voluntary context switch of the thread.

#include "common/AllocationCounter.h"
#include "engine/render/DeckRenderPool.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <cstddef>
#include <cstdint>
#include <sys/resource.h>

namespace WorkerChecks
{
/** Times the calling thread has given up the processor to wait (a lock, a
    sleep, a blocking call); spinning and being preempted do not count. */
inline long voluntarySwitches() noexcept
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

/** Counts allocations and blocking waits on the workers while they render
    decks (installed as the pool's hooks). */
struct RealtimeHooks final : DeckRenderPool::WorkerHooks
{
    void taskStarting (int, int task) noexcept override
    {
        tasksSeen.fetch_or (1u << (task & 31));
        switchesAtStart() = voluntarySwitches();
        AllocationCounter::arm();
    }

    void taskFinished (int, int) noexcept override
    {
        allocations += AllocationCounter::count();
        AllocationCounter::disarm();
        waits += (std::size_t) (voluntarySwitches() - switchesAtStart());
        ++tasks;
    }

    std::atomic<std::size_t> allocations { 0 };
    std::atomic<std::size_t> waits { 0 };
    std::atomic<std::size_t> tasks { 0 };
    std::atomic<std::uint32_t> tasksSeen { 0 }; ///< bit n: task n ran on a worker

private:
    static long& switchesAtStart() noexcept
    {
        thread_local long switches = 0;
        return switches;
    }
};

/** Threads of this process whose name starts with @p prefix. */
inline int threadsNamed (const juce::String& prefix)
{
    int count = 0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().startsWith (prefix))
            ++count;

    return count;
}

/** Threads a sanitizer's runtime may add once the process first starts a
    thread: ThreadSanitizer starts a background thread of its own then. */
#if defined(__SANITIZE_THREAD__)
inline constexpr int runtimeThreads = 1;
#else
inline constexpr int runtimeThreads = 0;
#endif

/** Threads of this process. */
inline int threadCount()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** Waits (a guard against a hang, not a timing check) until @p done holds. */
inline bool waitUntil (const std::function<bool()>& done, int limitMs = 5000)
{
    for (int waited = 0; ! done(); ++waited)
    {
        if (waited > limitMs)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Installs @p hooks on @p pool for the scope's life. */
struct ScopedHooks
{
    ScopedHooks (DeckRenderPool& p, DeckRenderPool::WorkerHooks& hooks) : pool (p) { pool.setWorkerHooks (&hooks); }
    ~ScopedHooks() { pool.setWorkerHooks (nullptr); }

    DeckRenderPool& pool;
};
} // namespace WorkerChecks
