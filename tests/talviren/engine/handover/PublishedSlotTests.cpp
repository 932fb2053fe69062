// The lock-free hand-over of records to the audio thread: a record the
// reader holds is never freed under it, replaced records are freed on the
// publishing thread only, and the audio path neither allocates nor frees
// while records are replaced under it.

#include "talviren/support/EngineRig.h"

#include "common/AllocationCounter.h"
#include "engine/handover/PublishedSlot.h"

#include <gtest/gtest.h>

#include <mutex>

#include <thread>

namespace
{
/** A record that tells when it was freed, and by which thread. Its memory
    is kept until the test ends, so a late read sees "dead" instead of
    undefined memory. */
struct Record
{
    std::atomic<bool> alive { true };
    int value = 0;
};

struct Graveyard
{
    std::mutex lock;
    std::vector<std::unique_ptr<Record>> dead;
    std::atomic<std::thread::id> reader {};
    std::atomic<int> freedByReader { 0 };
    std::atomic<int> freed { 0 };

    std::shared_ptr<const Record> make (int value)
    {
        auto* record = new Record();
        record->value = value;

        return std::shared_ptr<const Record> (record, [this] (const Record* r)
        {
            auto* owned = const_cast<Record*> (r);
            owned->alive = false;
            freedByReader += std::this_thread::get_id() == reader.load() ? 1 : 0;
            ++freed;
            const std::lock_guard<std::mutex> guard (lock);
            dead.emplace_back (owned);
        });
    }
};
} // namespace

TEST (TalvirenPublishedSlot, AReadRecordOutlivesEveryPublishMadeMeanwhile)
{
    Graveyard graveyard;
    PublishedSlot<Record> slot;
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 }, deadReads { 0 }, emptyReads { 0 };

    std::thread reader ([&]
    {
        graveyard.reader = std::this_thread::get_id();

        while (! stop.load())
        {
            const auto record = slot.read();

            if (! record)
            {
                ++emptyReads;
                continue;
            }

            // Hold it for a while, as a block would.
            for (int i = 0; i < 200; ++i)
                if (! record->alive.load())
                    ++deadReads;

            ++reads;
        }
    });

    const int publishes = 20000;

    for (int i = 0; i < publishes; ++i)
    {
        slot.publish (graveyard.make (i));

        if (i % 64 == 0)
            std::this_thread::yield();
    }

    // Keep publishing until the reader has read a fair number of records.
    for (int i = 0; reads.load() < 1000 && i < 200000; ++i)
        slot.publish (graveyard.make (i));

    stop = true;
    reader.join();

    EXPECT_EQ (deadReads.load(), 0);
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (graveyard.freedByReader.load(), 0);

    // With the reader gone, everything but the published record is freed here.
    EXPECT_EQ (slot.releaseRetired(), 0u);
    const auto published = slot.load();
    ASSERT_NE (published, nullptr);
    EXPECT_TRUE (published->alive.load());
}

TEST (TalvirenPublishedSlot, AReplacedRecordIsKeptWhileReadAndFreedOnRelease)
{
    Graveyard graveyard;
    PublishedSlot<Record> slot;
    EXPECT_FALSE (slot.read());

    slot.publish (graveyard.make (1));

    {
        const auto record = slot.read();
        ASSERT_TRUE (record);
        EXPECT_EQ (record->value, 1);

        const auto replaced = slot.publish (graveyard.make (2));
        EXPECT_EQ (replaced->value, 1);
        EXPECT_EQ (slot.getNumRetired(), 1u);
        EXPECT_EQ (slot.releaseRetired(), 1u); // still read
        EXPECT_TRUE (record->alive.load());
    }

    EXPECT_EQ (slot.releaseRetired(), 0u);
    EXPECT_EQ (graveyard.freed.load(), 1);
    EXPECT_EQ (slot.read()->value, 2);

    slot.publish (nullptr);
    EXPECT_FALSE (slot.read());
    EXPECT_EQ (graveyard.freed.load(), 2);
}

TEST (TalvirenPublishedSlot, TheAudioPathAllocatesAndFreesNothingWhileLanesAndPadsAreReplaced)
{
    // Key lock off: the stretchers stay out of it, so the count covers every
    // allocator call (operator new and the malloc family) and every release
    // the audio thread makes while the message thread replaces records.
    EngineRig::Engine e (44100.0, 256);

    for (int d = 0; d < 4; ++d)
    {
        for (int lane = 0; lane < 5; ++lane)
            e.processor.publishDeckAudio (d, lane, DeckTestSupport::sineLane (110.0 * (lane + 1), 44100.0, 0.5, 0.1f));

        e.set ("deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<size_t> allocations { 0 }, releases { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            buffer.clear();
            AllocationCounter::Scope scope;
            e.processor.processBlock (buffer, midi);
            allocations += scope.count();
            releases += AllocationCounter::releaseCount();
            ++blocks;
        }
    });

    for (int i = 0; i < 300 || blocks.load() < 300; ++i)
    {
        e.processor.publishDeckAudio (i % 4, i % 5, DeckTestSupport::sineLane (200.0 + i, 44100.0, 0.2, 0.1f));
        e.processor.publishPadAudio (i % 8, DeckTestSupport::sineLane (300.0 + i, 22050.0, 0.1, 0.1f));
        e.processor.triggerPad ((i + 3) % 8);
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }

    stop = true;
    audio.join();

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_EQ (releases.load(), 0u);
}
