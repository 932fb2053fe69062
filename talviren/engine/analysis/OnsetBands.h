#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

/** The onsets of a buffer in four bands, one value per frame of 512 samples
    at 44.1 kHz: a frame lasts the same time (about 11.6 ms) at every rate,
    so a rise over two frames and every span the analysis counts in frames
    mean the same in a file at 48 or 96 kHz.

    Bands: low (kick and bass, below 150 Hz), mid (chords and voices),
    snare (the noise of snares and claps, 1 to 5 kHz) and high (hats and
    cymbals, above 5 kHz; above 44.1 kHz, up to 21 kHz, as a 44.1 kHz
    recording holds: AudibleBand). A band's onset is the rise of its level over two
    frames, in units of the band's mean level, less a dead zone that keeps
    the slow level ripple of held tones out; a rise counts fully only when
    it is fast, so percussive attacks stand and swells fade out. */
struct OnsetBands
{
    static constexpr int frameLength = 512;          ///< samples per frame at the reference rate
    static constexpr double referenceRate = 44100.0;
    static constexpr int numBands = 4;

    /** Samples per frame at @p sampleRate (512 at 44.1 kHz; fractional at
        other rates, frame k starting at the nearest sample to k of them). */
    static double frameSamples (double sampleRate) noexcept
    {
        return sampleRate > 0.0 ? frameLength * sampleRate / referenceRate : (double) frameLength;
    }

    /** The number of frames of @p numSamples samples at @p sampleRate (the last may be short). */
    static int numFramesOf (juce::int64 numSamples, double sampleRate) noexcept
    {
        return (int) std::ceil ((double) numSamples / frameSamples (sampleRate));
    }

    /** The first sample of frame @p k at @p sampleRate. */
    static juce::int64 frameStart (juce::int64 k, double sampleRate) noexcept
    {
        return (juce::int64) std::llround ((double) k * frameSamples (sampleRate));
    }

    enum Band { low = 0, mid = 1, snare = 2, high = 3 };

    using Signals = std::array<std::vector<float>, numBands>;

    Signals onsets; ///< per band, one value per frame; empty when stopped

    /** The low band's level (RMS) per frame, as measured before the
        onsets: how long a low tone rings after its attack tells a kick
        from a bass note. Empty when stopped or not measured. */
    std::vector<float> lowLevels;

    /** Number of frames (the last may be short). */
    int numFrames() const noexcept { return (int) onsets[0].size(); }

    /** Measures a buffer.
        @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; empty bands when it fires
    */
    static OnsetBands measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);

    /** Receives the buffer's mono signal a frame at a time, in order and
        before the bands are filtered from it, so that another measurement
        of the whole track shares this pass over it instead of reading the
        track from memory again: @p start is the first sample's index, and
        the channels' samples there are in the cache as well. Not called
        when no frames are measured. */
    using MonoTap = std::function<void (int start, const float* samples, int count)>;

    /** As measure() above, handing every frame's mono samples to @p tap. */
    static OnsetBands measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop, const MonoTap& tap);
};
