#pragma once

#include <cstddef>

// AddressSanitizer and ThreadSanitizer bring their own allocator, which must
// see every allocation: under them the counter replaces nothing and counts
// through the sanitizer's allocation hooks instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KELVORA_COUNTS_THROUGH_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define KELVORA_COUNTS_THROUGH_SANITIZER 1
 #endif
#endif

#ifndef KELVORA_COUNTS_THROUGH_SANITIZER
 #define KELVORA_COUNTS_THROUGH_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
 #define KELVORA_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define KELVORA_UNDER_THREAD_SANITIZER 1
 #endif
#endif

#ifndef KELVORA_UNDER_THREAD_SANITIZER
 #define KELVORA_UNDER_THREAD_SANITIZER 0
#endif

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

    In a build with AddressSanitizer or ThreadSanitizer the sanitizer's
    runtime owns the allocator and starts before anything of the program
    runs, so nothing is replaced: the counter installs the sanitizer's
    allocation and release hooks when first armed, which see every
    allocation (operator new and the malloc family alike, in this program
    and in the libraries it loads) but not which entry point made it. There
    every allocation counts in both modes, operatorNewCount() stays 0 and
    mallocCount() holds them all (seesEntryPoints is false).
    ThreadSanitizer (GCC 12's) calls no hook for aligned allocations
    (posix_memalign, aligned_alloc, memalign, aligned operator new): there
    those go uncounted (seesAlignedAllocations is false); the plain and
    AddressSanitizer builds see them.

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

    /** True when the counts tell operator new from the malloc family (every
        build but a sanitizer's). */
    static constexpr bool seesEntryPoints = ! KELVORA_COUNTS_THROUGH_SANITIZER;

    /** True when aligned allocations are counted (every build but a
        ThreadSanitizer one). */
    static constexpr bool seesAlignedAllocations = ! KELVORA_UNDER_THREAD_SANITIZER;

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

    /** Bytes the counted allocations asked for since arm(), every one
        counted in full (a realloc counts its new size): at least the most
        the thread held at once, so a bound on it bounds peak memory. */
    static std::size_t bytes() noexcept;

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
