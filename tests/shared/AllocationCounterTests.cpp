// The real-time tests are only as good as the counter behind them: each
// allocator entry point must be seen, and nothing else.

#include "common/AllocationCounter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{
// Called through volatile pointers so the compiler can neither see nor fold
// away a matching allocate/free pair.
void* (*volatile callMalloc) (std::size_t) = std::malloc;
void* (*volatile callCalloc) (std::size_t, std::size_t) = std::calloc;
void* (*volatile callRealloc) (void*, std::size_t) = std::realloc;
void* (*volatile callAlignedAlloc) (std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile callPosixMemalign) (void**, std::size_t, std::size_t) = posix_memalign;
void (*volatile callFree) (void*) = std::free;
// The casts pick the plain single-size forms of the overloaded ::operator new and ::operator
// delete. Delete's target type carries noexcept to match its declaration.
void* (*volatile callNew) (std::size_t) = static_cast<void* (*) (std::size_t)> (::operator new);
void (*volatile callDelete) (void*) = static_cast<void (*) (void*) noexcept> (::operator delete);

// One row of the table: an action that allocates and frees, and how many allocations the armed
// counter should report in each mode. Rows with aligned set are skipped where the counter cannot
// see aligned allocations.
struct Case
{
    const char* name;
    std::function<void()> allocateAndRelease;
    std::size_t everyAllocation;
    std::size_t operatorNewOnly;
    bool aligned = false;
};
} // namespace

TEST (AllocationCounter, SeesEveryAllocatorEntryPointOnTheArmedThread)
{
    // The realloc row counts two: reallocating from null allocates, and growing to 4096 allocates
    // again. The JUCE rows expect their allocations in every-allocation mode and none under
    // operator-new-only. Only the operator new row counts in both modes.
    const std::vector<Case> cases {
        { "nothing", [] {}, 0, 0 },
        { "malloc", [] { callFree (callMalloc (64)); }, 1, 0 },
        { "calloc", [] { callFree (callCalloc (8, 8)); }, 1, 0 },
        { "realloc from null, then growing", [] { callFree (callRealloc (callRealloc (nullptr, 16), 4096)); }, 2, 0 },
        { "aligned_alloc", [] { callFree (callAlignedAlloc (64, 256)); }, 1, 0, true },
        { "posix_memalign",
          []
          {
              void* p = nullptr;
              // An ASSERT inside the lambda returns only from the lambda, so a failed
              // posix_memalign skips the free, with nothing to release.
              ASSERT_EQ (callPosixMemalign (&p, 64, 256), 0);
              callFree (p);
          },
          1, 0, true },
        { "operator new", [] { callDelete (callNew (48)); }, 1, 1 },
        { "JUCE buffer growth", [] { juce::AudioBuffer<float> b (2, 64); b.setSize (2, 8192); }, 2, 0 },
        { "JUCE MIDI buffer growth", [] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0); }, 1, 0 },
    };

    // A sanitizer's hooks see every allocation but not its entry point: there
    // both modes count everything.
    const auto modes = AllocationCounter::seesEntryPoints
                           ? std::vector { AllocationCounter::Mode::everyAllocation, AllocationCounter::Mode::operatorNewOnly }
                           : std::vector { AllocationCounter::Mode::everyAllocation };

    for (const auto& c : cases)
    {
        // Where aligned allocations go unseen, the row is dropped in both modes.
        if (c.aligned && ! AllocationCounter::seesAlignedAllocations)
            continue;

        for (const auto mode : modes)
        {
            // The count is read inside the scope, and the scope closes before EXPECT_EQ. This
            // keeps the assertion's own message building outside the armed window.
            std::size_t counted = 0;
            {
                AllocationCounter::Scope scope (mode);
                c.allocateAndRelease();
                counted = scope.count();
            }

            const auto expected = mode == AllocationCounter::Mode::everyAllocation ? c.everyAllocation : c.operatorNewOnly;
            EXPECT_EQ (counted, expected) << c.name << (mode == AllocationCounter::Mode::everyAllocation ? " (every allocation)"
                                                                                                     : " (operator new only)");
        }
    }
}

TEST (AllocationCounter, CountsReleasesApartAndIgnoresOtherThreadsAndDisarmedCode)
{
    {
        AllocationCounter::Scope scope;
        void* p = callMalloc (32);
        callFree (p);
        // Freeing null is not a release: releaseCount stays at 1 after it.
        callFree (nullptr);
        EXPECT_EQ (AllocationCounter::mallocCount(), 1u);
        EXPECT_EQ (AllocationCounter::operatorNewCount(), 0u);
        EXPECT_EQ (AllocationCounter::releaseCount(), 1u);

        callDelete (callNew (16));
        // count() covers the malloc and the operator new. operatorNewCount sees the latter only
        // where entry points are visible.
        EXPECT_EQ (AllocationCounter::count(), 2u);
        EXPECT_EQ (AllocationCounter::operatorNewCount(), AllocationCounter::seesEntryPoints ? 1u : 0u);
        EXPECT_EQ (AllocationCounter::releaseCount(), 2u);
    }

    // Outside a scope nothing is counted, and the last scope's figures stay.
    callFree (callMalloc (32));
    // Still 2, because the malloc and free just above ran with no scope armed.
    EXPECT_EQ (AllocationCounter::count(), 2u);

    // Starting a thread allocates; only what it does once this thread is
    // armed matters here.
    std::atomic<int> stage { 0 };
    // The stage handshake orders the threads. The worker spins until the armed thread sets 1,
    // allocates, then sets 2, so its malloc falls inside the other thread's armed scope.
    std::thread other ([&stage]
    {
        while (stage.load() == 0)
            std::this_thread::yield();

        callFree (callMalloc (128));
        stage = 2;
    });

    {
        AllocationCounter::Scope scope;
        stage = 1;

        while (stage.load() != 2)
            std::this_thread::yield();

        // Zero is expected although the worker allocated while this thread was armed, since arming
        // belongs to one thread.
        EXPECT_EQ (scope.count(), 0u) << "another thread's allocations are its own";
    }

    other.join();
}
