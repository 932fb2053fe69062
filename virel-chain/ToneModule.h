#pragma once

#include "shared/BlockRamp.h"

/** Tone stage of the vocal chain: a low shelf built from a 280 Hz one-pole
    low-pass (cut below the Tone midpoint, a small lift above it) and an air
    lift from what a 5200 Hz one-pole low-pass leaves out.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct ToneModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** 280 Hz low-pass state per slot (channel 0, every other channel). */
    float low280[2] {};
    /** 5200 Hz low-pass state per slot. */
    float low5200[2] {};
    /** Low cut, low lift and air gain, ramped across each block. */
    kelvora::BlockRamp cutRamp, liftRamp, airRamp;

    /** Sets the rate (Hz) and clears the filters. */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param tone   the Tone amount 0..1 (0.55 and below cut lows, above lifts them)
        @param air    the Air amount 0..1
        @param virel  the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float tone, float air, float virel) noexcept;
};
