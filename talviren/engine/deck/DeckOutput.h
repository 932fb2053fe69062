#pragma once

#include "engine/deck/DeckCrossfade.h"
#include "engine/tone/EQProcessor.h"
#include "engine/tone/FilterProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The end of a deck's render: every raw sample pair the deck's path
    produces goes through the crossfade of a jump (the old output's tail
    laid under it), is cleaned of stray values, then through the three-band
    EQ, the sweep filter, the deck's gain and its play level, and is added
    to the deck's buffer with the deck's channel mapping. The EQ, filter and
    gain glide across a block from where the last block left them.

    prepare() runs while the audio callback is stopped; the rest runs on the
    audio thread and allocates nothing. */
class DeckOutput
{
public:
    /** @param sampleRate  device rate in Hz (usable) */
    void prepare (double sampleRate) noexcept;

    /** Sets the block's EQ gains (dB: "Low", "Mid", "High"), "Filter" value
        and linear gain; the first block after prepare takes them at once,
        later ones glide to them over @p numSamples samples. */
    void rampControls (float lowDb, float midDb, float highDb, float filterAmount, float gain, int numSamples) noexcept;

    /** Adds @p count raw pairs to @p output from sample @p offset on.
        @param crossfade  the deck's jump crossfade, applied to every pair
        @param nextLevel  gives the play level of each pair in turn
        @param output     channel 0 gets the left side, channel 1 the right,
                          further channels the mono sum; one channel the mono sum */
    template <typename Level>
    void add (const float* left, const float* right, int count, DeckCrossfade& crossfade, Level&& nextLevel,
              juce::AudioBuffer<float>& output, int offset) noexcept
    {
        auto* const* out = output.getArrayOfWritePointers();
        const auto numOut = output.getNumChannels();

        for (int i = 0; i < count; ++i)
        {
            auto l = left[i];
            auto r = right[i];
            crossfade.apply (l, r);
            l = sanitise (l);
            r = sanitise (r);
            eq.process (l, r);
            filter.process (l, r);

            // The play level comes after the filters, so a faded-out deck
            // is exactly silent.
            const auto g = gainNow * nextLevel();
            l *= g;
            r *= g;

            if (gainRampLeft > 0)
                advanceGain();

            const auto index = offset + i;

            if (numOut == 1)
            {
                out[0][index] += (l + r) * 0.5f;
                continue;
            }

            if (numOut >= 2)
            {
                out[0][index] += l;
                out[1][index] += r;
            }

            for (int c = 2; c < numOut; ++c)
                out[c][index] += (l + r) * 0.5f;
        }
    }

    /** Starts the EQ and filter from clean states when a fault left one
        that is not a number (inputs are bounded, so only a fault does). */
    void recoverIfNonFinite() noexcept;

private:
    static float sanitise (float x) noexcept;
    void advanceGain() noexcept;

    EQProcessor eq;
    FilterProcessor filter;
    float gainNow = 1.0f;
    float gainTarget = 1.0f;
    float gainStep = 0.0f;
    int gainRampLeft = 0;
    bool controlsKnown = false;
};
