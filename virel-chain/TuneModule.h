#pragma once

/** Tune stage of the vocal chain. This edition has no pitch correction: the
    stage only measures the level the compass shows at its Tune node and
    passes the audio unchanged, whatever the Tune parameter says.

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct TuneModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Smoothed level 0..1 (12 x the block's RMS, limited to 1). */
    float level = 0.0f;

    /** Sets the rate (Hz) and clears the level. */
    void reset (double newSampleRate) noexcept;

    /** Measures a block; the audio is not changed. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;
};
