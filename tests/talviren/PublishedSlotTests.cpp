// The lock-free hand-over of records to the audio thread: a record the
// reader holds is never freed under it, and replaced records are freed on
// the publishing thread only.

#include "engine/PublishedSlot.h"

#include <gtest/gtest.h>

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
    for (int i = 0; reads.load() < 1000 && i < 1000000; ++i)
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
