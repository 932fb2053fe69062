#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>

/** The one decision per audio block of whether a running take records it.

    The audio thread asks once at the start of each block (Block) and keeps
    the answer for all six streams and the timeline of that block. The gate
    stands open; recording control closes it while it starts or stops a
    take: close() returns only when no block that found the gate open is
    still running. So every stream of a take begins on the same block and
    ends on the same block, and the timeline stands still while the take's
    length is read.

    Where the take stands is the take recorder's TakeState (a block records
    only while it says recording); the gate has the part no state can: it
    holds blocks back while recording control moves the recorder and the
    timeline together, and it waits out the block already under way.

    One audio thread at a time; the message thread opens and closes. */
class RecordingGate
{
public:
    /** Lets the next blocks record again (message thread). */
    void open() noexcept { isOpen.store (true, std::memory_order_seq_cst); }

    /** Holds the next blocks back from recording and waits until the block
        in progress, if it found the gate open, has ended (message thread; a
        block takes milliseconds). */
    void close() noexcept
    {
        isOpen.store (false, std::memory_order_seq_cst);

        while (inBlock.load (std::memory_order_seq_cst))
            std::this_thread::yield();
    }

    /** One audio block, from its start to its end (audio thread). */
    class Block
    {
    public:
        explicit Block (RecordingGate& g) noexcept : gate (g)
        {
            // Marked before the gate is read: a close() that follows either
            // is seen here, or sees this block and waits for it.
            gate.inBlock.store (true, std::memory_order_seq_cst);
            recording = gate.isOpen.load (std::memory_order_seq_cst);
        }

        ~Block() { gate.inBlock.store (false, std::memory_order_release); }

        /** The block's answer: whether its streams are recorded. */
        bool records() const noexcept { return recording; }

    private:
        RecordingGate& gate;
        bool recording = false;

        JUCE_DECLARE_NON_COPYABLE (Block)
    };

private:
    std::atomic<bool> isOpen { true };
    std::atomic<bool> inBlock { false };
};
