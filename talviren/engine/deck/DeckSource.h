#pragma once

#include "engine/deck/DeckLanes.h"
#include "engine/handover/LoadedAudio.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <array>
#include <cmath>

/** The lanes a deck renders in one block, ready to be read at a source
    position: every valid lane with its sample rate folded into a common
    reference rate, and the lane gains ramping from the values the last
    block ended on to this block's values.

    Built on the audio thread once per block from records the caller holds
    for the block; allocates nothing. */
class DeckSource
{
public:
    /** Bound on a sample pair the deck renders: far above five lanes at
        their highest gain, so only stray values (not a number, infinite,
        absurd) are touched, and none can poison a filter state. */
    static constexpr float sampleLimit = 64.0f;

    /** A deck's lanes 0..4 (full mix, drums, bass, music, vocals). */
    static constexpr int numLanes = DeckLanes<LoadedAudio>::numLanes;

    /** The deck's five lane records, as one block reads them (DeckPlayer::Lanes is the same type). */
    using Lanes = DeckLanes<LoadedAudio>::Lanes;

    /** @param records      the deck's five lane records (may be empty)
        @param gainDb       this block's stem gains in dB, lanes 0..4 (used within -60..12)
        @param currentGains the linear lane gains the last block ended on
                            (storeGains); -1 means none yet (no ramp)
        @param rampReads    number of advance() calls the ramp to the new
                            gains is spread over (at least 1 is used)
    */
    DeckSource (const Lanes& records, const std::array<float, numLanes>& gainDb,
                const std::array<float, numLanes>& currentGains, int rampReads) noexcept;

    /** The lanes of @p records held at the linear gains @p gains, without
        a ramp: a sound that goes on only to fade out. */
    DeckSource (const Lanes& records, const std::array<float, numLanes>& gains) noexcept;

    /** Sample rate the positions count in: the first valid lane's, in lane order; 44100 when none. */
    double getReferenceRate() const noexcept { return refRate; }

    /** Length of the longest valid lane in reference-rate samples (0 when none). */
    double getLength() const noexcept { return length; }

    /** Where play positions wrap back to the start, in reference-rate
        samples: the length, or a shorter loop set by limitLoop. */
    double getLoopLength() const noexcept { return loop; }

    /** Whether the loop ends before the track does, so that the audio past
        the loop point fades out under the start (a LoopSplice). */
    bool isLoopCut() const noexcept { return loop < length; }

    /** Loops at @p loopLength samples when it lies between 1 and the length. */
    void limitLoop (double loopLength) noexcept
    {
        if (loopLength > 1.0 && loopLength < length)
            loop = loopLength;
    }

    /** The deck's source pair at reference-rate position @p p: every
        contributing lane read with linear interpolation, looping on its own
        length, times its current gain. */
    void read (double p, float& left, float& right) const noexcept
    {
        left = right = 0.0f;

        for (int j = 0; j < numContributing; ++j)
        {
            const auto& lane = lanes[(size_t) j];
            const auto q = kelvora::wrap (p * lane.rateFactor, (double) lane.length);
            const auto i0 = juce::jlimit (0, lane.length - 1, (int) q);
            const auto i1 = std::min (i0 + 1, lane.length - 1);
            const auto frac = (float) (q - (double) i0);

            left += lane.gain * (lane.left[i0] + (lane.left[i1] - lane.left[i0]) * frac);
            right += lane.gain * (lane.right[i0] + (lane.right[i1] - lane.right[i0]) * frac);
        }
    }

    /** Moves the lane gains one step along their ramps; call once per
        sample the deck produces (output or stretcher input). */
    void advance() noexcept
    {
        if (rampLeft <= 0)
            return;

        if (--rampLeft == 0)
        {
            for (int j = 0; j < numContributing; ++j)
                lanes[(size_t) j].gain = lanes[(size_t) j].target;

            return;
        }

        for (int j = 0; j < numContributing; ++j)
            lanes[(size_t) j].gain += lanes[(size_t) j].step;
    }

    /** Writes the gains reached so far into @p currentGains, for the next
        block's ramp. A lane without audio is marked empty: audio arriving
        there rises from silence to its gain across the next block. */
    void storeGains (std::array<float, numLanes>& currentGains) const noexcept;

private:
    struct Lane
    {
        const float* left = nullptr;
        const float* right = nullptr;
        int length = 0;
        int index = 0;           // lane 0..4
        double rateFactor = 1.0; // lane samples per reference-rate sample
        float gain = 0.0f;       // current linear gain
        float target = 0.0f;     // this block's linear gain
        float step = 0.0f;       // per advance()
    };

    /** The next contributing lane, reading @p record as lane @p index. */
    Lane& addLane (const LoadedAudio& record, int index) noexcept;

    std::array<Lane, numLanes> lanes {};
    std::array<float, numLanes> targets {};
    int numContributing = 0;
    int rampLeft = 0;
    double refRate = 44100.0;
    double length = 0.0;
    double loop = 0.0;
};
