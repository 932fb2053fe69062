#pragma once

#include "engine/handover/ThreadRules.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

/** One immutable record handed from the message thread to the audio thread
    without a lock.

    The message thread owns the record through a shared pointer and publishes
    it as a raw pointer. The audio thread reads that pointer inside a Reader
    (one atomic exchange and two loads, no reference count, no lock, no
    allocation): while a Reader exists, the record it names stays alive.
    A replaced record is kept in the slot until the audio thread no longer
    reads it, and is then released on the message thread (by the next
    publish or by releaseRetired()), never on the audio thread.

    The reading thread may also hold on to a record beyond its read, for
    the few blocks a sound made from it takes to fade out after it was
    replaced (hold): a held record is kept like one being read.

    Threads: publish, load and releaseRetired on the message thread only;
    read and hold on one reading thread at a time (the audio thread), reads
    never nested. The reader marks what it reads in a single "reading"
    pointer and what it holds in numHolds "held" pointers, all checked by
    the message thread before it lets go of a replaced record.
*/
template <typename Record>
class PublishedSlot
{
public:
    using Ptr = std::shared_ptr<const Record>;

    /** What the reading thread holds for the duration of its work: the
        record published when the read began, or nullptr when the slot was
        empty. It stays valid until the Reader is destroyed. */
    class Reader
    {
    public:
        ~Reader() { slot.reading.store (nullptr, std::memory_order_release); }

        const Record* get() const noexcept { return record; }
        const Record* operator->() const noexcept { return record; }
        const Record& operator*() const noexcept { return *record; }
        explicit operator bool() const noexcept { return record != nullptr; }
        bool operator== (std::nullptr_t) const noexcept { return record == nullptr; }

    private:
        friend class PublishedSlot;
        Reader (const PublishedSlot& s, const Record* r) noexcept : slot (s), record (r) {}

        const PublishedSlot& slot;
        const Record* const record;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

    /** How many records the reading thread can hold at once. */
    static constexpr int numHolds = 2;

    PublishedSlot() = default;

    ~PublishedSlot() { jassert (reading.load() == nullptr); }

    /** The published record (message thread); nullptr when empty. */
    Ptr load() const { return owner; }

    /** Publishes @p next (nullptr empties the slot) and returns the record it
        replaces. The slot itself keeps the replaced record until the reading
        thread has let go of it. Message thread. */
    Ptr publish (Ptr next)
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        auto previous = std::exchange (owner, std::move (next));

        // Sequentially consistent, so that the check of "reading" below sees
        // any read that could still have found the previous record.
        current.store (owner.get(), std::memory_order_seq_cst);

        if (previous != nullptr)
            retired.push_back (previous);

        releaseRetired();
        return previous;
    }

    /** Lets go of the replaced records the reading thread no longer reads
        (message thread). Returns how many are still kept. */
    size_t releaseRetired()
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        // Read before the holds: a record the reader moves from "reading"
        // to a hold is held before it is no longer read.
        const auto* inUse = reading.load (std::memory_order_seq_cst);
        std::array<const Record*, numHolds> kept {};

        for (size_t h = 0; h < kept.size(); ++h)
            kept[h] = held[h].load (std::memory_order_seq_cst);

        retired.erase (std::remove_if (retired.begin(), retired.end(),
                                       [inUse, &kept] (const Ptr& record)
                                       {
                                           return record.get() != inUse
                                                  && std::find (kept.begin(), kept.end(), record.get()) == kept.end();
                                       }),
                       retired.end());
        return retired.size();
    }

    /** Replaced records still kept for the reading thread. */
    size_t getNumRetired() const noexcept { return retired.size(); }

    /** Reads the published record (reading thread; lock-free and allocation
        free). The record cannot be freed while the returned Reader exists.
        One Reader per slot at a time. */
    [[nodiscard]] Reader read() const noexcept
    {
        jassert (reading.load (std::memory_order_relaxed) == nullptr); // one reader, never nested

        const Record* record = current.load (std::memory_order_seq_cst);

        // Announce the record, then make sure it was still the published one
        // at that moment: a record replaced in between is read again.
        for (;;)
        {
            reading.store (record, std::memory_order_seq_cst);
            const auto* again = current.load (std::memory_order_seq_cst);

            if (again == record)
                return Reader (*this, record);

            record = again;
        }
    }

    /** Holds @p record in hold 0..numHolds-1 (nullptr lets go), so that it
        stays valid after the Reader it came from is gone and after it is
        replaced. Reading thread only; @p record must be protected at the
        moment of the call: the one a live Reader of this slot returned, or
        one already held in a lower hold (the message thread checks the
        holds in index order, so a record may move from hold 0 to hold 1,
        never back). Lock-free and allocation free. */
    void hold (int index, const Record* record) const noexcept
    {
        jassert (index >= 0 && index < numHolds);
        held[(size_t) index].store (record, std::memory_order_seq_cst);
    }

    /** The record in hold 0..numHolds-1 (reading thread). */
    const Record* getHeld (int index) const noexcept
    {
        return held[(size_t) index].load (std::memory_order_relaxed);
    }

private:
    static_assert (std::atomic<const Record*>::is_always_lock_free, "the reading thread must never wait");

    Ptr owner;                                // message thread
    std::vector<Ptr> retired;                 // message thread
    std::atomic<const Record*> current { nullptr };
    mutable std::atomic<const Record*> reading { nullptr };
    mutable std::array<std::atomic<const Record*>, numHolds> held {};

    JUCE_DECLARE_NON_COPYABLE (PublishedSlot)
};
