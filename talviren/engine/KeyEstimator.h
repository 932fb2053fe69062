#pragma once

#include "AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Musical key of the first 24 seconds of a buffer.

    A pitch-class profile of the notes that stand out as spectral peaks
    (Goertzel magnitudes of the notes C2..C6 over frames of 4096 samples) is
    matched against the Krumhansl-Kessler major and minor profiles; noise
    and unpitched material give no key. */
class KeyEstimator
{
public:
    /** The key found, or key -1 for none. */
    struct Estimate
    {
        int key = -1;            ///< tonic pitch class 0 = C .. 11 = B; -1 = no key
        bool minor = false;      ///< true for a minor key
        float confidence = 0.0f; ///< 0..1
    };

    /** @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; no key when it fires
    */
    static Estimate estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);
};
