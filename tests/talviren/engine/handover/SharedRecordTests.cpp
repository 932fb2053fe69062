// A record published by one thread and read on another without a lock:
// a reader gets the default until the first store, then always one whole
// stored record, never the fields of two stores mixed, and sees what the
// writer did before that store. Under ThreadSanitizer (scripts/sanitize.sh
// tsan) the last is checked as a race on that memory: broken ordering is
// reported there even on a processor (x86) whose own ordering hides it.

#include "engine/handover/SharedRecord.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
/** A record whose fields all carry the number of the store that wrote it. */
struct Numbered
{
    std::int64_t a = 7;
    double b = 7.0;
    float c = 7.0f;
    int d = 7;
    bool odd = true;
    double e = 7.0;
};

bool isWhole (const Numbered& r) noexcept
{
    return (double) r.a == r.b && (double) r.c == r.b && (double) r.d == r.b && r.e == r.b && r.odd == ((r.a & 1) != 0);
}

Numbered numbered (int n) noexcept
{
    return { n, (double) n, (float) n, n, (n & 1) != 0, (double) n };
}
} // namespace

TEST (SharedRecord, HoldsTheDefaultUntilTheFirstStoreThenTheLastOne)
{
    SharedRecord<Numbered> slot;
    EXPECT_EQ (slot.load().a, 7);
    EXPECT_TRUE (isWhole (slot.load()));

    for (int n : { 1, 2, 1000 })
    {
        slot.store (numbered (n));
        EXPECT_EQ (slot.load().a, n);
        EXPECT_TRUE (isWhole (slot.load()));
    }
}

TEST (SharedRecord, AReaderBesideTheWriterGetsWholeStoresAndWhatPrecededThem)
{
    SharedRecord<Numbered> slot;
    std::atomic<bool> started { false }, stop { false };
    std::atomic<int> lastStored { 0 };

    // Plain memory the writer fills before each store, one element per
    // store, never written again: a reader of store n reads element n.
    constexpr int maxStores = 1 << 20;
    std::vector<int> preceding ((size_t) maxStores, 0);

    // The writer stores for as long as the reader reads.
    std::thread writer ([&]
    {
        for (int n = 8; n < maxStores && ! stop.load (std::memory_order_relaxed); ++n)
        {
            preceding[(size_t) n] = n;
            slot.store (numbered (n));
            lastStored.store (n, std::memory_order_relaxed);
            started.store (true, std::memory_order_relaxed);
        }
    });

    while (! started.load())
        std::this_thread::yield();

    constexpr int reads = 200000;
    int mixed = 0, wentBack = 0, unseen = 0;
    std::int64_t last = 0;

    for (int i = 0; i < reads; ++i)
    {
        const auto r = slot.load();

        if (! isWhole (r))
            ++mixed;
        else if (r.a >= 8 && r.a < maxStores && preceding[(size_t) r.a] != r.a)
            ++unseen;

        // A later read never returns an earlier store.
        if (r.a < last)
            ++wentBack;

        last = r.a;
    }

    stop.store (true);
    writer.join();

    EXPECT_EQ (mixed, 0) << "of " << reads << " reads";
    EXPECT_EQ (unseen, 0) << "reads that missed what the writer did before the store";
    EXPECT_EQ (wentBack, 0);
    EXPECT_GT (last, 8) << "the reads overlapped no store";
    EXPECT_EQ (slot.load().a, lastStored.load());
}
