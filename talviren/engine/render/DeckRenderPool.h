#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

/** A few worker threads that run the decks of each audio block beside the
    audio thread: a block's work is split into tasks (one per deck) that may
    run on any thread in any order; the thread that posts them (the poster:
    the audio thread, or the message thread while the device is prepared)
    takes part itself.

    begin() posts the tasks and wakes the workers without ever waiting (an
    atomic generation count and a futex wake, a system call that never
    blocks its caller). The poster does its own share of the block, then
    finish() claims every task no worker has claimed yet (tasks are claimed
    with one atomic compare-and-swap each, so each runs exactly once) and
    runs it itself, and finally spins on an atomic until the tasks workers
    have started are done. A worker that is descheduled before it claims a
    task costs nothing but its share; one that has started a task delays the
    block by at most that task. The poster never allocates, locks or sleeps.

    Workers run in the poster's floating-point environment (denormals
    flushed, the same rounding), taken over for each block, so a task gives
    the same result bit for bit on any thread.

    Threads: start(), stop(), run() and the destructor on the message thread
    while no block is being processed; begin() and finish() on one posting
    thread at a time, begin() always followed by finish().
*/
class DeckRenderPool
{
public:
    /** The work of one block, split into tasks 0 .. numTasks-1. */
    class Job
    {
    public:
        virtual ~Job() = default;

        /** Runs one task. Called once per task and block, on any of the
            pool's threads or the poster; tasks of one block may run at the
            same time, so a task touches nothing another task touches. */
        virtual void runTask (int task) noexcept = 0;
    };

    /** Tells a test what the workers do, on the workers' own threads (never
        on the poster's). A hook may sleep to hold a worker back. */
    class WorkerHooks
    {
    public:
        virtual ~WorkerHooks() = default;

        /** Worker @p worker woke for a block, before it claims a task. */
        virtual void workerWoke (int worker) noexcept { juce::ignoreUnused (worker); }

        /** Worker @p worker claimed @p task and is about to run it. */
        virtual void taskStarting (int worker, int task) noexcept { juce::ignoreUnused (worker, task); }

        /** Worker @p worker ran @p task; the poster sees it done after this returns. */
        virtual void taskFinished (int worker, int task) noexcept { juce::ignoreUnused (worker, task); }
    };

    /** How the workers are scheduled. */
    enum class Scheduling
    {
        none,    ///< no workers
        normal,  ///< the system's ordinary time sharing: real-time scheduling was refused
        realtime ///< real-time scheduling (SCHED_RR on Linux)
    };

    /** Most workers a pool runs. */
    static constexpr int maxWorkers = 16;

    /** Most tasks one block is split into. */
    static constexpr int maxTasks = 32;

    /** Priority of the workers on JUCE's real-time scale (0..10; 8 is
        SCHED_RR priority 79 of 1..99 on Linux): above ordinary real-time
        work, below the system's most urgent. */
    static constexpr int realtimePriority = 8;

    /** The system priority realtimePriority stands for: the SCHED_RR
        priority the workers ask for (79 of 1..99 on Linux). */
    static int realtimeSchedulingPriority() noexcept;

    /** The name of a POSIX scheduling policy ("SCHED_FIFO", "SCHED_RR",
        "SCHED_OTHER", ...), "policy N" for one without a name here. */
    static juce::String schedulingPolicyName (int policy);

    /** Name of worker n (1-based): "Deck render n". */
    static constexpr const char* threadNamePrefix = "Deck render ";

    DeckRenderPool();

    /** Stops the workers. */
    ~DeckRenderPool();

    /** Processor cores this process may run on (at least 1). */
    static int usableCores();

    /** Workers for @p numTasks tasks on @p cores cores: one core is the
        poster's, and no more workers than the poster leaves tasks for; 0
        (everything on the poster) on a single core. */
    static int workersFor (int numTasks, int cores) noexcept;

    /** Runs @p numWorkers workers (clamped to 0 .. maxWorkers; 0 stops
        them), at real-time priority where the system allows. Keeps running
        workers of the same number as they are. Message thread, no block
        being processed. */
    void start (int numWorkers);

    /** Ends every worker and waits until each has stopped. Message thread,
        no block being processed. */
    void stop();

    /** Workers running (0: every task runs on the poster). Any thread. */
    int getNumWorkers() const noexcept { return numRunning.load (std::memory_order_acquire); }

    /** How the running workers are scheduled. */
    Scheduling getScheduling() const noexcept;

    /** The workers' scheduling as text, e.g. "SCHED_RR priority 79" or
        "SCHED_OTHER (real-time scheduling refused)"; "no workers".
        @param maxWaitMs  how long to wait for workers that have just
                          started to tell how they run ("starting" when they
                          have not yet) */
    juce::String describeScheduling (int maxWaitMs = 1000) const;

    //==============================================================================
    /** Posts @p numTasks tasks of @p job (at most maxTasks) and wakes the
        workers; returns at once. The tasks whose bits are set in
        @p posterOnly (bit n: task n) are left to the poster. @p job must
        stay valid until finish() returns. The poster's thread; never
        allocates, locks or blocks. */
    void begin (Job& job, int numTasks, std::uint32_t posterOnly = 0) noexcept;

    /** Runs the tasks of the posted block no worker has claimed, then
        spins until those the workers have started are done. On return
        every task of the block has run, and what they wrote is visible to
        the poster. The poster's thread; never allocates, locks or sleeps. */
    void finish() noexcept;

    /** begin() and finish() for work off the audio thread (preparing the
        decks): the caller sleeps in short steps instead of spinning while it
        waits. Message thread, no block being processed. */
    void run (Job& job, int numTasks);

    //==============================================================================
    /** Sets the hooks the workers call (nullptr: none). Set while no block
        is being processed; must outlive their use. */
    void setWorkerHooks (WorkerHooks* newHooks) noexcept { hooks.store (newHooks, std::memory_order_release); }

    /** Tasks the workers (not the poster) have run since construction. */
    std::uint64_t getTasksRunByWorkers() const noexcept { return tasksOnWorkers.load (std::memory_order_relaxed); }

private:
    class Worker;

    void workerLoop (int index, std::uint32_t seen) noexcept;
    void claimAndRun (int worker) noexcept;
    void runClaimed (int task, int worker) noexcept;

    // The claim word: generation (bits 32..63) and one bit per task, set
    // once the task is claimed (0..31; bits past the block's tasks are set
    // from the start). One compare-and-swap claims a task.
    static constexpr std::uint64_t generationShift = 32;
    static constexpr std::uint64_t claimedMask = 0xffffffffu;

    // What the poster writes before it publishes a block (and never while a
    // task of the block may still read it).
    Job* job = nullptr;
    std::uint64_t floatingPointState = 0;
    std::uint32_t generation = 0;
    int postedTasks = 0;

    alignas (64) std::atomic<std::uint64_t> claim { 0 };
    std::atomic<std::uint32_t> posterOnlyTasks { 0 }; // of the block the claim word is for
    alignas (64) std::atomic<int> finished { 0 };
    alignas (64) std::atomic<std::uint32_t> wakeCount { 0 }; // the word the workers sleep on
    std::atomic<bool> quitting { false };
    std::atomic<int> numRunning { 0 };
    std::atomic<WorkerHooks*> hooks { nullptr };
    std::atomic<std::uint64_t> tasksOnWorkers { 0 };

    // Scheduling the first worker found itself running with.
    std::atomic<int> workerPolicy { -1 };
    std::atomic<int> workerPriority { 0 };
    std::atomic<bool> workersRealtime { false };

    std::array<std::unique_ptr<Worker>, maxWorkers> workers; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckRenderPool)
};
