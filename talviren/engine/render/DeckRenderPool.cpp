#include "engine/render/DeckRenderPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#if JUCE_LINUX
 #include <linux/futex.h>
 #include <sched.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <pthread.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
#endif

namespace
{
static_assert (std::atomic<std::uint32_t>::is_always_lock_free && sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t),
               "the workers sleep on the word itself");
static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "a task is claimed without a lock");

/** Sleeps while @p word holds @p expected (it may also return for no reason). */
void sleepWhileEqual (std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept
{
   #if JUCE_LINUX
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
   #else
    word.wait (expected, std::memory_order_acquire);
   #endif
}

/** Wakes up to @p count threads sleeping on @p word. Never blocks. */
void wake (std::atomic<std::uint32_t>& word, int count) noexcept
{
   #if JUCE_LINUX
    ::syscall (SYS_futex, reinterpret_cast<std::uint32_t*> (&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
   #else
    juce::ignoreUnused (count);
    word.notify_all();
   #endif
}

/** The calling thread's floating-point control state (denormal flushing,
    rounding): MXCSR on x86, FPCR on 64-bit Arm. */
std::uint64_t floatingPointControl() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
   #elif defined(__aarch64__)
    std::uint64_t value = 0;
    asm volatile ("mrs %0, fpcr" : "=r"(value));
    return value;
   #else
    return 0;
   #endif
}

/** Gives the calling thread the state floatingPointControl() returned. */
void setFloatingPointControl (std::uint64_t value) noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr ((unsigned int) value);
   #elif defined(__aarch64__)
    asm volatile ("msr fpcr, %0" : : "r"(value));
   #else
    juce::ignoreUnused (value);
   #endif
}

/** Tells the processor the thread is spinning. */
inline void spinPause() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
   #elif defined(__aarch64__) || defined(__arm__)
    asm volatile ("yield");
   #endif
}

} // namespace

juce::String DeckRenderPool::schedulingPolicyName (int policy)
{
   #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
    switch (policy)
    {
        case SCHED_FIFO: return "SCHED_FIFO";
        case SCHED_RR: return "SCHED_RR";
        case SCHED_OTHER: return "SCHED_OTHER";
       #if JUCE_LINUX
        case SCHED_BATCH: return "SCHED_BATCH";
        case SCHED_IDLE: return "SCHED_IDLE";
       #endif
        default: break;
    }
   #endif

    return "policy " + juce::String (policy);
}

//==============================================================================
class DeckRenderPool::Worker final : public juce::Thread
{
public:
    Worker (DeckRenderPool& p, int i, std::uint32_t wakesSeen)
        : juce::Thread (threadNamePrefix + juce::String (i + 1)), pool (p), index (i), seen (wakesSeen)
    {
    }

    ~Worker() override { waitForThreadToExit (-1); }

    void run() override { pool.workerLoop (index, seen); }

private:
    DeckRenderPool& pool;
    const int index;
    const std::uint32_t seen;
};

//==============================================================================
DeckRenderPool::DeckRenderPool() = default;

DeckRenderPool::~DeckRenderPool()
{
    stop();
}

int DeckRenderPool::usableCores()
{
   #if JUCE_LINUX
    cpu_set_t set;
    CPU_ZERO (&set);

    if (::sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
   #endif

    return std::max (1, (int) std::thread::hardware_concurrency());
}

int DeckRenderPool::realtimeSchedulingPriority() noexcept
{
   #if JUCE_LINUX
    // JUCE's mapping of its 0..10 scale onto SCHED_RR's range.
    const auto lowest = std::max (0, ::sched_get_priority_min (SCHED_RR));
    const auto highest = std::max (1, ::sched_get_priority_max (SCHED_RR));
    return juce::jmap (realtimePriority, 0, 10, lowest, highest);
   #else
    return realtimePriority;
   #endif
}

int DeckRenderPool::workersFor (int numTasks, int cores) noexcept
{
    if (cores < 2 || numTasks < 2)
        return 0;

    return std::min ({ numTasks - 1, cores - 1, maxWorkers });
}

void DeckRenderPool::start (int numWorkers)
{
    numWorkers = juce::jlimit (0, maxWorkers, numWorkers);

    if (numWorkers == getNumWorkers())
        return;

    stop();

    if (numWorkers == 0)
        return;

    quitting.store (false, std::memory_order_relaxed);
    workerPolicy.store (-1, std::memory_order_relaxed);
    workersRealtime.store (true, std::memory_order_relaxed);

    // A block posted before a new worker first looks is its to take part in.
    const auto wakesSeen = wakeCount.load (std::memory_order_acquire);
    int started = 0;

    for (int i = 0; i < numWorkers; ++i)
    {
        auto worker = std::make_unique<Worker> (*this, i, wakesSeen);

        // Real-time where the system allows it, else ordinary scheduling
        // (JUCE ignores the priority of a non-real-time thread on Linux).
        juce::Thread::RealtimeOptions options;
        options.priority = realtimePriority;
        auto running = worker->startRealtimeThread (options);

        if (! running)
        {
            workersRealtime.store (false, std::memory_order_relaxed);
            running = worker->startThread (juce::Thread::Priority::highest);
        }

        if (! running)
            break;

        workers[(size_t) started++] = std::move (worker);
    }

    numRunning.store (started, std::memory_order_release);
}

void DeckRenderPool::stop()
{
    if (std::none_of (workers.begin(), workers.end(), [] (const auto& w) { return w != nullptr; }))
        return;

    numRunning.store (0, std::memory_order_release);
    quitting.store (true, std::memory_order_release);
    wakeCount.fetch_add (1, std::memory_order_release);
    wake (wakeCount, INT_MAX);

    // Idle workers return at once: no block is being processed.
    for (auto& worker : workers)
        worker.reset();
}

DeckRenderPool::Scheduling DeckRenderPool::getScheduling() const noexcept
{
    if (getNumWorkers() == 0)
        return Scheduling::none;

    return workersRealtime.load (std::memory_order_relaxed) ? Scheduling::realtime : Scheduling::normal;
}

juce::String DeckRenderPool::describeScheduling (int maxWaitMs) const
{
    if (getNumWorkers() == 0)
        return "no workers";

    // The first worker reports what it runs with once it runs.
    for (int waited = 0; workerPolicy.load (std::memory_order_acquire) < 0 && waited < maxWaitMs; ++waited)
        juce::Thread::sleep (1);

    const auto policy = workerPolicy.load (std::memory_order_acquire);

    if (policy < 0)
        return "starting";

    if (getScheduling() == Scheduling::realtime)
        return schedulingPolicyName (policy) + " priority " + juce::String (workerPriority.load (std::memory_order_relaxed));

    return schedulingPolicyName (policy) + " (real-time scheduling refused)";
}

//==============================================================================
void DeckRenderPool::begin (Job& jobToRun, int numTasks, std::uint32_t posterOnly) noexcept
{
    jassert (numTasks >= 0 && numTasks <= maxTasks);

    // The previous block is finished: no task reads these any more.
    job = &jobToRun;
    postedTasks = juce::jlimit (0, maxTasks, numTasks);
    floatingPointState = floatingPointControl();
    ++generation;
    finished.store (0, std::memory_order_relaxed);
    posterOnlyTasks.store (posterOnly, std::memory_order_relaxed);

    // Publishes the fields above to whoever claims a task of this block.
    const auto unused = postedTasks >= maxTasks ? std::uint64_t { 0 } : (claimedMask << postedTasks) & claimedMask;
    claim.store (((std::uint64_t) generation << generationShift) | unused, std::memory_order_release);

    if (const auto running = getNumWorkers(); running > 0)
    {
        wakeCount.fetch_add (1, std::memory_order_release);
        wake (wakeCount, running);
    }
}

void DeckRenderPool::finish() noexcept
{
    // What no worker has claimed yet, the poster runs itself.
    claimAndRun (-1);

    // A task a worker has started is only waited for by spinning: bounded
    // by that one task's work.
    while (finished.load (std::memory_order_acquire) < postedTasks)
        spinPause();
}

void DeckRenderPool::run (Job& jobToRun, int numTasks)
{
    begin (jobToRun, numTasks);
    claimAndRun (-1);

    while (finished.load (std::memory_order_acquire) < postedTasks)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
}

void DeckRenderPool::claimAndRun (int worker) noexcept
{
    // Each thread first takes the task of its own (the poster task 0, worker
    // n task n + 1), so that a deck keeps rendering on the same core with
    // its data in that core's cache; then whatever is left, lowest first.
    const auto preferred = worker + 1;
    auto word = claim.load (std::memory_order_acquire);

    for (;;)
    {
        // Read after the word: the block's own (a newer block's, if the
        // word has moved on, and then the claim below fails and reads again).
        const std::uint64_t reserved = worker < 0 ? 0 : posterOnlyTasks.load (std::memory_order_relaxed);
        const auto unclaimed = ~word & ~reserved & claimedMask;

        if (unclaimed == 0)
            return;

        const auto task = preferred < maxTasks && (unclaimed >> preferred & 1u) != 0
                              ? preferred
                              : __builtin_ctzll (unclaimed);

        // Claimed when the word is still the one read: a worker that slept
        // through a block finds a newer word here and claims in that block.
        if (claim.compare_exchange_weak (word, word | (std::uint64_t { 1 } << task), std::memory_order_acq_rel, std::memory_order_acquire))
        {
            runClaimed (task, worker);
            word = claim.load (std::memory_order_acquire);
        }
    }
}

void DeckRenderPool::runClaimed (int task, int worker) noexcept
{
    if (worker < 0)
    {
        job->runTask (task);
        finished.fetch_add (1, std::memory_order_release);
        return;
    }

    // The poster's floating-point environment, for results identical to its own.
    setFloatingPointControl (floatingPointState);
    auto* hook = hooks.load (std::memory_order_acquire);

    if (hook != nullptr)
        hook->taskStarting (worker, task);

    job->runTask (task);

    if (hook != nullptr)
        hook->taskFinished (worker, task);

    tasksOnWorkers.fetch_add (1, std::memory_order_relaxed);
    finished.fetch_add (1, std::memory_order_release);
}

void DeckRenderPool::workerLoop (int index, std::uint32_t seen) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (index == 0)
    {
       #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        int policy = 0;
        sched_param parameter {};
        ::pthread_getschedparam (::pthread_self(), &policy, &parameter);
        workerPriority.store (parameter.sched_priority, std::memory_order_relaxed);
        workerPolicy.store (policy, std::memory_order_release);
       #else
        workerPolicy.store (0, std::memory_order_release);
       #endif
    }

    for (;;)
    {
        if (quitting.load (std::memory_order_acquire))
            return;

        const auto now = wakeCount.load (std::memory_order_acquire);

        if (now == seen)
        {
            sleepWhileEqual (wakeCount, seen);
            continue;
        }

        seen = now;

        if (auto* hook = hooks.load (std::memory_order_acquire))
            hook->workerWoke (index);

        claimAndRun (index);
    }
}
