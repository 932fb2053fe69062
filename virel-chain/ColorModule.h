#pragma once

#include "shared/BlockRamp.h"

/** Color stage of the vocal chain: a tanh saturation blended into the dry
    signal, its drive and blend set by Glow and the Virel macro. Stateless
    apart from its rate.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct ColorModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Drive, its level compensation and the blend, ramped across each block. */
    kelvora::BlockRamp driveRamp, normRamp, mixRamp;

    /** Sets the rate (Hz). */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param glow   the Glow amount 0..1
        @param virel  the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float glow, float virel) noexcept;
};
