#pragma once

#include <cstddef>

/** Counts heap allocations made by the calling thread while armed.
    Linking this unit replaces the global operator new/delete of the test
    executable; when not armed they behave as usual.

    Typical use:
        AllocationCounter::Scope scope;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (scope.count(), 0u);
*/
struct AllocationCounter
{
    static void arm() noexcept;
    static void disarm() noexcept;
    static std::size_t count() noexcept;

    /** Arms on construction (after resetting the count), disarms on destruction. */
    struct Scope
    {
        Scope() noexcept { arm(); }
        ~Scope() { disarm(); }
        std::size_t count() const noexcept { return AllocationCounter::count(); }
    };
};
