#pragma once

#include "shared/BlockRamp.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Width stage of the vocal chain: widens channels 0 and 1 by raising the
    side signal and adding a short (8..18 ms) cross-delayed difference.
    Runs only on two or more channels once its delay lines are sized.

    A plain record: the processor sizes and resets it in prepareToPlay and
    runs it on the audio thread only. */
struct WidthModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Delay line of channel 0; empty until prepared. Same length as delayRight. */
    std::vector<float> delayLeft;
    /** Delay line of channel 1. */
    std::vector<float> delayRight;
    /** Next write index into both lines. */
    juce::int32 writePos = 0;
    /** Smoothed side level of the processed blocks, 0..1. */
    float activity = 0.0f;
    /** The width amount, ramped across each block. */
    kelvora::BlockRamp widthRamp;
    /** The delay tap of the last block in samples (-1: none since prepare);
        a new tap is crossfaded in across the block instead of jumping. */
    int lastDelay = -1;

    /** Line length for a rate (Hz) and block size: room for the block plus
        40 ms, at least 128 samples. */
    static int lineLengthFor (double sampleRate, int samplesPerBlock);

    /** Sets the rate, sizes both lines to zeros and clears the state.
        Allocates: message thread, never while processing. */
    void prepare (double newSampleRate, int samplesPerBlock);

    /** Processes channels 0 and 1 of a block in place; does nothing with
        fewer than two channels or before prepare.
        @param width  the Width amount 0..1
        @param virel  the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float width, float virel) noexcept;
};
