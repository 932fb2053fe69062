// The functions whose contract names the message thread check it in the
// builds the engine's tests run on: called from another thread, each ends
// the process and names its place, so a test that breaks a thread rule
// fails instead of racing unseen. Every other engine test calls them on the
// message thread (the test main's) and so exercises the same checks.

#include "engine/MainPluginProcessor.h"
#include "engine/handover/PublishedSlot.h"

#include "talviren/support/DeckTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <sys/resource.h>

namespace
{
/** Runs @p call on a thread of its own and waits for it. A process this
    ends leaves no core file behind. */
void onAnotherThread (const std::function<void()>& call)
{
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    std::thread other (call);
    other.join();
}
} // namespace

TEST (TalvirenThreadRules, MessageThreadEntryPointsEndTheProcessWhenCalledFromAnotherThread)
{
#if ! (defined (KELVORA_CHECK_THREAD_RULES) && KELVORA_CHECK_THREAD_RULES)
    GTEST_SKIP() << "built without the thread checks";
#else
    // The process is started again for each case, which runs the test up to
    // that case on its main thread: JUCE's message thread stays that thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    MainPluginProcessor processor;
    const auto record = DeckTestSupport::sineLane (220.0, 44100.0, 0.1);
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-take.wav");
    DeckPlayer deck;
    PublishedSlot<int> slot;

    const struct
    {
        const char* entry;
        std::function<void()> call;
    } cases[] = {
        { "a deck lane's load", [&] { processor.loadDeckStemFileAsync (0, 1, missing); } },
        { "a pad's load", [&] { processor.loadPadFileAsync (2, missing); } },
        { "a decoded record's publication", [&] { processor.publishDeckAudio (1, 0, record); } },
        { "a deck's hand-over", [&] { deck.beginHandOver(); } },
        { "a lane's store", [&] { deck.storeSlot (0, record); } },
        { "a slot's publication", [&] { slot.publish (std::make_shared<const int> (1)); } },
        { "a take's start", [&] { processor.startRecording (missing); } },
        { "a take's stop", [&] { processor.stopRecording(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.entry);
        EXPECT_DEATH (onAnotherThread (c.call), "runs on the message thread only");
    }

    // On the message thread the same calls go through.
    processor.publishDeckAudio (1, 0, record);
    EXPECT_EQ (processor.decks[1].loadSlot (0), record);

    deck.beginHandOver();
    deck.storeSlot (0, record);
    deck.commitHandOver ({}, 120.0f);
    EXPECT_EQ (deck.loadSlot (0), record);

    slot.publish (std::make_shared<const int> (7));
    EXPECT_EQ (*slot.load(), 7);
#endif
}
