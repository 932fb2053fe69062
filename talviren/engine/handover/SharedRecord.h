#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

/** A small plain record one writing thread publishes for readers on any
    other thread, without a lock: a sequence lock over atomic words.

    The writer (the audio thread, or the thread rendering one deck) never
    waits and never allocates. A reader gets one whole record as it was
    stored, never fields of two stores mixed: a read the writer overlapped
    is read again. What the writer did before a store is visible to a
    reader that gets that record. One writer at a time; any number of
    readers.

    The ordering rests on release stores and acquire loads of the words
    themselves, not on standalone fences: ThreadSanitizer follows these and
    so checks the hand-over (it ignores fences), and on x86 they compile to
    the same plain moves.

    @tparam Record  trivially copyable and default constructible; the slot
                    holds a default record until the first store */
template <typename Record>
class SharedRecord
{
public:
    static_assert (std::is_trivially_copyable_v<Record>, "the record is copied word by word");

    SharedRecord() noexcept { store (Record {}); }

    /** Publishes @p record (the writing thread; lock-free, allocation free). */
    void store (const Record& record) noexcept
    {
        Words words {};
        std::memcpy (words.data(), &record, sizeof (Record));

        const auto at = sequence.load (std::memory_order_relaxed);
        sequence.store (at + 1, std::memory_order_relaxed); // odd: being written

        // Each word a release store: a reader that sees it also sees the odd
        // sequence stored before it, and so reads again.
        for (size_t i = 0; i < numWords; ++i)
            stored[i].store (words[i], std::memory_order_release);

        // A reader that sees the even sequence sees every word of this store.
        sequence.store (at + 2, std::memory_order_release);
    }

    /** The record last published (any thread but the writer's). */
    Record load() const noexcept
    {
        Words words {};

        for (;;)
        {
            const auto before = sequence.load (std::memory_order_acquire);

            // Acquire loads: a word of a later store brings that store's odd
            // sequence with it, so the check below cannot pass on it.
            for (size_t i = 0; i < numWords; ++i)
                words[i] = stored[i].load (std::memory_order_acquire);

            if ((before & 1) == 0 && sequence.load (std::memory_order_relaxed) == before)
                break;
        }

        Record record;
        std::memcpy (static_cast<void*> (&record), words.data(), sizeof (Record));
        return record;
    }

private:
    static constexpr size_t numWords = (sizeof (Record) + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t);
    using Words = std::array<std::uint64_t, numWords>;

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the writer must never wait");

    std::atomic<std::uint64_t> sequence { 0 }; // odd while a store is under way
    std::array<std::atomic<std::uint64_t>, numWords> stored {};
};
