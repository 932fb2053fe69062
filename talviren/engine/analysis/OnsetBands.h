#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/** The onsets of a buffer in four bands, one value per frame of 512 samples.

    Bands: low (kick and bass, below 150 Hz), mid (chords and voices),
    snare (the noise of snares and claps, 1 to 5 kHz) and high (hats and
    cymbals, above 5 kHz). A band's onset is the rise of its level over two
    frames, in units of the band's mean level, less a dead zone that keeps
    the slow level ripple of held tones out; a rise counts fully only when
    it is fast, so percussive attacks stand and swells fade out. */
struct OnsetBands
{
    static constexpr int frameLength = 512;
    static constexpr int numBands = 4;

    enum Band { low = 0, mid = 1, snare = 2, high = 3 };

    using Signals = std::array<std::vector<float>, numBands>;

    Signals onsets; ///< per band, one value per frame; empty when stopped

    /** Number of frames (the last may be short). */
    int numFrames() const noexcept { return (int) onsets[0].size(); }

    /** Measures a buffer.
        @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; empty bands when it fires
    */
    static OnsetBands measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);
};
