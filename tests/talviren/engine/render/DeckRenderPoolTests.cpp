// The pool that renders the decks beside the audio thread, on its own:
// every task of a block runs exactly once and its results are there when
// finish() returns, whether workers or the poster ran it; a worker held
// back costs the block nothing, one that has started a task is waited for;
// workers take the poster's floating-point environment; and no worker
// thread outlives a stop or the pool.

#include "talviren/support/WorkerChecks.h"

#include "engine/render/DeckRenderPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
using WorkerChecks::threadCount;
using WorkerChecks::threadsNamed;
using WorkerChecks::waitUntil;

const juce::String workerName { DeckRenderPool::threadNamePrefix };

/** Tasks that count their runs, note their thread and work a little. */
struct CountingJob final : DeckRenderPool::Job
{
    static constexpr int maxTasks = 8;

    void runTask (int task) noexcept override
    {
        ++runs[(size_t) task];
        onPoster[(size_t) task] = std::this_thread::get_id() == poster;

        // About as long as a small deck's render, so workers get a share.
        volatile double x = 0.0;

        for (int i = 0; i < 2000; ++i)
            x = x + std::sqrt ((double) i);

        // A denormal input: zero where denormals are flushed, itself where not.
        volatile float tiny = 1.0e-39f;
        product[(size_t) task] = tiny * 1.0f;
    }

    std::array<int, maxTasks> runs {};
    std::array<bool, maxTasks> onPoster {};
    std::array<float, maxTasks> product {};
    std::thread::id poster = std::this_thread::get_id();
};

/** Holds the workers in a hook until released (at most five seconds). */
struct HoldingHooks final : DeckRenderPool::WorkerHooks
{
    void workerWoke (int) noexcept override
    {
        if (holdBeforeClaiming.load())
            hold();
    }

    void taskStarting (int, int) noexcept override
    {
        if (holdStartedTask.load())
            hold();
    }

    void hold() noexcept
    {
        ++holding;
        waitUntil ([this] { return released.load(); });
        --holding;
    }

    std::atomic<bool> holdBeforeClaiming { false };
    std::atomic<bool> holdStartedTask { false };
    std::atomic<bool> released { false };
    std::atomic<int> holding { 0 };
};
} // namespace

TEST (DeckRenderPool, WorkersForTheMachine)
{
    struct Case
    {
        int tasks, cores, workers;
    };

    // One core is the poster's; no more workers than tasks the poster leaves.
    for (const auto& c : { Case { 4, 1, 0 }, Case { 4, 2, 1 }, Case { 4, 3, 2 }, Case { 4, 4, 3 }, Case { 4, 8, 3 },
                           Case { 4, 64, 3 }, Case { 1, 8, 0 }, Case { 0, 8, 0 }, Case { 40, 64, DeckRenderPool::maxWorkers } })
        EXPECT_EQ (DeckRenderPool::workersFor (c.tasks, c.cores), c.workers) << c.tasks << " tasks, " << c.cores << " cores";

    EXPECT_GE (DeckRenderPool::usableCores(), 1);
}

TEST (DeckRenderPool, EveryTaskRunsOnceInEveryBlockAndIsDoneWhenFinishReturns)
{
    DeckRenderPool pool;
    pool.start (3);
    ASSERT_EQ (pool.getNumWorkers(), 3);

    CountingJob job;
    const juce::ScopedNoDenormals noDenormals; // as the audio thread runs

    // Tasks left to the poster: none, some, all of four.
    constexpr std::array<std::uint32_t, 4> posterOnlyMasks { 0u, 0b0101u, 0b1000u, 0b1111u };

    for (int block = 0; block < 600; ++block)
    {
        // Fewer, as many and more tasks than threads.
        const auto numTasks = 1 + block % 6;
        const auto posterOnly = posterOnlyMasks[(size_t) (block / 6) % posterOnlyMasks.size()];
        job.runs = {};
        job.product.fill (1.0f);

        pool.begin (job, numTasks, posterOnly);
        pool.finish();

        for (int t = 0; t < CountingJob::maxTasks; ++t)
        {
            ASSERT_EQ (job.runs[(size_t) t], t < numTasks ? 1 : 0) << "block " << block << ", task " << t;

            if (t < numTasks && (posterOnly >> t & 1u) != 0)
            {
                ASSERT_TRUE (job.onPoster[(size_t) t]) << "block " << block << ", task " << t << " left to the poster";
            }

            // Flushed like the poster's, on every thread.
            if (t < numTasks)
            {
                ASSERT_EQ (job.product[(size_t) t], 0.0f) << "block " << block << ", task " << t;
            }
        }
    }

    EXPECT_GT (pool.getTasksRunByWorkers(), 0u);

    // With no workers the poster runs everything itself.
    pool.stop();
    job.runs = {};
    pool.begin (job, 4);
    pool.finish();
    EXPECT_EQ (job.runs, (std::array<int, CountingJob::maxTasks> { 1, 1, 1, 1, 0, 0, 0, 0 }));
    EXPECT_TRUE (job.onPoster[0] && job.onPoster[1] && job.onPoster[2] && job.onPoster[3]);
}

TEST (DeckRenderPool, WorkersTakeThePostersFloatingPointEnvironment)
{
    // The workers flush denormals of their own; with a poster that does
    // not, they must not either, or a task's result would depend on its thread.
    DeckRenderPool pool;
    pool.start (2);
    CountingJob job;
    auto onWorkers = 0;

    for (int block = 0; block < 400 && onWorkers < 20; ++block)
    {
        job.product.fill (0.0f);
        pool.begin (job, 3);
        pool.finish();

        for (int t = 0; t < 3; ++t)
        {
            ASSERT_EQ (job.product[(size_t) t], 1.0e-39f) << "block " << block << ", task " << t;
            onWorkers += job.onPoster[(size_t) t] ? 0 : 1;
        }
    }

    EXPECT_GT (onWorkers, 0);
}

TEST (DeckRenderPool, AWorkerHeldBackBeforeItClaimsLeavesTheBlockToThePoster)
{
    DeckRenderPool pool;
    pool.start (3);
    HoldingHooks hooks;
    pool.setWorkerHooks (&hooks);
    CountingJob job;

    // Every worker wakes and is held before it claims: the poster renders
    // the whole block and finish() returns while they are still held.
    hooks.holdBeforeClaiming = true;
    const auto byWorkers = pool.getTasksRunByWorkers();
    pool.begin (job, 4);
    ASSERT_TRUE (waitUntil ([&] { return hooks.holding.load() == 3; }));
    pool.finish();

    EXPECT_EQ (hooks.holding.load(), 3);
    EXPECT_EQ (job.runs, (std::array<int, CountingJob::maxTasks> { 1, 1, 1, 1, 0, 0, 0, 0 }));
    EXPECT_EQ (pool.getTasksRunByWorkers(), byWorkers);

    // Released, they find nothing left of that block; the next blocks run as usual.
    hooks.holdBeforeClaiming = false;
    hooks.released = true;
    ASSERT_TRUE (waitUntil ([&] { return hooks.holding.load() == 0; }));

    for (int block = 0; block < 50; ++block)
    {
        job.runs = {};
        pool.begin (job, 4);
        pool.finish();
        ASSERT_EQ (job.runs, (std::array<int, CountingJob::maxTasks> { 1, 1, 1, 1, 0, 0, 0, 0 })) << block;
    }

    pool.setWorkerHooks (nullptr);
}

TEST (DeckRenderPool, ATaskAWorkerHasStartedIsWaitedFor)
{
    DeckRenderPool pool;
    pool.start (1);
    HoldingHooks hooks;
    hooks.holdStartedTask = true;
    pool.setWorkerHooks (&hooks);
    CountingJob job;

    // The worker claims a task and is held before running it; the poster
    // runs the rest and then waits until the worker has run its task.
    pool.begin (job, 4);
    ASSERT_TRUE (waitUntil ([&] { return hooks.holding.load() == 1; }));

    std::thread releaser ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        hooks.released = true;
    });

    pool.finish();
    releaser.join();

    EXPECT_TRUE (hooks.released.load());
    EXPECT_EQ (job.runs, (std::array<int, CountingJob::maxTasks> { 1, 1, 1, 1, 0, 0, 0, 0 }));
    EXPECT_EQ (std::count (job.onPoster.begin(), job.onPoster.begin() + 4, false), 1);
    pool.setWorkerHooks (nullptr);
}

TEST (DeckRenderPool, StartStopAndDestructionLeaveNoThreadBehind)
{
    // (A thread of an earlier test may still be on its way out.)
    const auto before = threadCount();

    {
        DeckRenderPool pool;
        pool.start (3);
        EXPECT_TRUE (waitUntil ([] { return threadsNamed (workerName) == 3; })); // each names itself as it starts
        EXPECT_NE (pool.getScheduling(), DeckRenderPool::Scheduling::none);
        EXPECT_TRUE (pool.describeScheduling().startsWith ("SCHED_")) << pool.describeScheduling();

        pool.start (3); // the same: kept
        EXPECT_EQ (threadsNamed (workerName), 3);
        EXPECT_EQ (pool.getNumWorkers(), 3);

        pool.start (1);
        EXPECT_TRUE (waitUntil ([] { return threadsNamed (workerName) == 1; }));

        pool.stop();
        EXPECT_TRUE (waitUntil ([] { return threadsNamed (workerName) == 0; }));
        EXPECT_EQ (pool.getScheduling(), DeckRenderPool::Scheduling::none);
        EXPECT_EQ (pool.describeScheduling(), "no workers");

        // Destroyed while its workers run (idle between blocks).
        pool.start (2);
        CountingJob job;
        pool.begin (job, 4);
        pool.finish();
        EXPECT_TRUE (waitUntil ([] { return threadsNamed (workerName) == 2; }));
    }

    EXPECT_TRUE (waitUntil ([&] { return threadsNamed (workerName) == 0 && threadCount() <= before + WorkerChecks::runtimeThreads; }))
        << threadCount() << " threads, " << before << " before";
}
