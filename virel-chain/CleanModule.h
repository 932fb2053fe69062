#pragma once

#include "shared/BlockRamp.h"

/** Clean stage of the vocal chain: input gain, a one-pole high-pass whose
    corner rises with the Clean amount (60..130 Hz) and a downward expander
    that lowers the floor between phrases.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct CleanModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Gate detector: peak envelope of the mean channel magnitude. */
    float envelope = 0.0f;
    /** High-pass state per slot (channel 0, every other channel): last input after the input gain. */
    float prevInput[2] {};
    /** High-pass state per slot: last output. */
    float prevOutput[2] {};
    /** Input gain, high-pass coefficient, gate threshold and gate floor lift, ramped across each block. */
    kelvora::BlockRamp inGainRamp, alphaRamp, thresholdRamp, liftRamp;

    /** Sets the rate (Hz) and clears the detector and filter state. */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param inputDb  the Input parameter in dB (limited to -24..24)
        @param clean    the Clean amount 0..1
        @param virel    the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float inputDb, float clean, float virel) noexcept;
};
