#pragma once

#include "shared/BlockRamp.h"

/** Finish stage of the vocal chain: output gain, a peak limiter that drops
    at once to the ceiling (0.94, down to 0.90 with the Virel macro) and
    recovers slowly (never letting a sample's peak above the ceiling), then a
    tanh soft clip with a hard stop at 0.98.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct FinishModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Linear limiter gain, 1 when idle. */
    float limiterGain = 1.0f;
    /** Smoothed limiting depth of the processed blocks, 0..1. */
    float activity = 0.0f;
    /** Output gain, ceiling and drive, ramped across each block. */
    kelvora::BlockRamp gainRamp, ceilingRamp, driveRamp;

    /** The highest magnitude the stage ever emits. */
    static constexpr float outputLimit = 0.98f;

    /** Sets the rate (Hz), limiter gain back to 1, activity 0. */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param outputDb  the Output parameter in dB (limited to -24..12)
        @param virel     the Virel macro 0..1 (adds up to 1.5 dB, lowers the ceiling, drives the clip) */
    void process (float* const* channels, int numChannels, int numSamples,
                  float outputDb, float virel) noexcept;
};
