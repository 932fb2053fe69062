#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while armed.

    Linking this unit replaces, for the whole test executable, the global
    operator new and delete and the C allocator's entry points (malloc,
    calloc, realloc, reallocarray, posix_memalign, aligned_alloc, memalign,
    valloc, pvalloc and free). They forward to the C library's own allocator
    and count what the armed thread asks for, so allocations that JUCE's
    buffers, containers and outside libraries make through malloc are seen as
    well as those made through operator new. Code in shared libraries the
    executable loads (a plug-in bundle, say) resolves malloc to these entry
    points too. When not armed they behave exactly as usual.

    A free() of memory is not an allocation and is not counted; releasing
    memory on the audio thread is checked separately where it matters.

    Typical use:
        AllocationCounter::Scope scope;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (scope.count(), 0u);
*/
struct AllocationCounter
{
    /** Which allocations a count includes. */
    enum class Mode
    {
        /** operator new and every malloc-family call: the real-time proof. */
        everyAllocation,

        /** operator new only. A stop-gap for code known to allocate through
            malloc on the audio thread while it is being reworked; every use
            names the reason beside it. */
        operatorNewOnly
    };

    /** Resets the calling thread's counts and starts counting. */
    static void arm (Mode mode = Mode::everyAllocation) noexcept;

    /** Stops counting on the calling thread; the counts stay readable. */
    static void disarm() noexcept;

    /** Allocations counted on the calling thread since arm(), in the mode
        arm() was given. */
    static std::size_t count() noexcept;

    /** Allocations through operator new since arm(). */
    static std::size_t operatorNewCount() noexcept;

    /** Allocations through the malloc family since arm() (operator new's
        own use of the allocator is not counted twice). */
    static std::size_t mallocCount() noexcept;

    /** Memory blocks released through free() or operator delete since arm(). */
    static std::size_t releaseCount() noexcept;

    /** Arms on construction (after resetting the counts), disarms on destruction. */
    struct Scope
    {
        explicit Scope (Mode mode = Mode::everyAllocation) noexcept { arm (mode); }
        ~Scope() { disarm(); }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

        std::size_t count() const noexcept { return AllocationCounter::count(); }
    };
};
