#pragma once

#include <atomic>

/** The transport as the engine sees it: from the host's play head, or from
    the internal transport when the host is not playing. */
struct TransportSync
{
    /** The transport for one block. */
    struct Snapshot
    {
        double bpm = 120.0;   ///< tempo in beats per minute
        bool playing = false; ///< transport running
        double ppq = 0.0;     ///< position in quarter notes (beats)
    };

    /** A snapshot shared between threads as three relaxed atomics. A reader
        may see values of two consecutive blocks; nothing relies on them
        being from one block. */
    struct SharedSnapshot
    {
        std::atomic<double> bpm { 120.0 };
        std::atomic<bool> playing { false };
        std::atomic<double> ppq { 0.0 };

        /** Stores the three values of @p snapshot. */
        void store (const Snapshot& snapshot) noexcept
        {
            bpm.store (snapshot.bpm, std::memory_order_relaxed);
            playing.store (snapshot.playing, std::memory_order_relaxed);
            ppq.store (snapshot.ppq, std::memory_order_relaxed);
        }

        /** Builds one snapshot from three loads. */
        Snapshot load() const noexcept
        {
            return { bpm.load (std::memory_order_relaxed),
                     playing.load (std::memory_order_relaxed),
                     ppq.load (std::memory_order_relaxed) };
        }
    };
};
