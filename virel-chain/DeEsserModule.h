#pragma once

#include "shared/BlockRamp.h"

/** De-Ess stage of the vocal chain: splits each sample at 5800 Hz with a
    one-pole low-pass and turns the part above down when the averaged
    high-band level crosses a threshold that falls as Smooth rises.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct DeEsserModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** 5800 Hz low-pass state per slot (channel 0, every other channel). */
    float lowPass[2] {};
    /** Smoothed high-band magnitude. */
    float envelope = 0.0f;
    /** Smoothed per-block peak of the reduction amount, 0..1 (shown as the Smooth node). */
    float activity = 0.0f;
    /** Detection threshold and depth, ramped across each block. */
    kelvora::BlockRamp thresholdRamp, depthRamp;

    /** Sets the rate (Hz) and clears filters, envelope and activity. */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param smooth  the Smooth amount 0..1
        @param virel   the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float smooth, float virel) noexcept;
};
