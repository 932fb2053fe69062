#pragma once

/** Control stage of the vocal chain: a feed-forward compressor with make-up
    gain. Control and the Virel macro raise ratio, make-up and depth together
    (threshold -12 dB down to -26 dB, ratio 1.5:1 up to 5.5:1).

    A plain record: the processor resets it in prepareToPlay and runs it on
    the audio thread only. */
struct ControlModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** Detector: peak envelope of the mean channel magnitude. */
    float envelope = 0.0f;
    /** Smoothed linear gain applied to every channel (starts at 1). */
    float gain = 1.0f;
    /** Smoothed gain reduction in dB (positive), per block. */
    float reductionDb = 0.0f;

    /** Sets the rate (Hz), clears the detector and reduction, gain back to 1. */
    void reset (double newSampleRate) noexcept;

    /** Processes a block in place.
        @param control  the Control amount 0..1
        @param virel    the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float control, float virel) noexcept;
};
