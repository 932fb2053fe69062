#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The mono signal of a buffer at 5512.5 Hz, whatever the buffer's rate,
    for the analyses that read notes and chords (below 2.5 kHz) and need no
    more: computed once per analysis and shared by them.

    Sample j is the mean of the input over the span [j R, (j + 1) R) of
    input time, R = input rate / 5512.5, where input sample i holds its value
    over [i, i + 1). At 44.1 kHz (and 22.05, 88.2 kHz) R is whole and sample
    j is the mean of R input samples; at 48 or 96 kHz the span's ends fall
    between input samples, which count in part. The filter is thus the same
    box of 181 us at every rate, with its nulls on the multiples of
    5512.5 Hz (whose neighbourhoods are what folds down next to 0 Hz), and
    a frame counted in these samples lasts the same time and holds the same
    frequencies in a file at any rate. */
class DecimatedMono
{
public:
    static constexpr double rate = 5512.5; ///< Hz: 44.1 kHz / 8

    DecimatedMono() = default;

    /** Reduces a whole buffer.
        @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; an empty signal when it fires */
    static DecimatedMono measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);

    /** Reduces a mono signal handed over a block at a time (below). */
    class Builder;

    /** The samples at 5512.5 Hz: floor(input samples / R) of them. */
    const std::vector<float>& samples() const noexcept { return reduced; }

    /** The number of samples at 5512.5 Hz. */
    int size() const noexcept { return (int) reduced.size(); }

    bool empty() const noexcept { return reduced.empty(); }

    /** Input samples per sample here (R): 8 at 44.1 kHz, 8.707 at 48 kHz. */
    double inputSamplesPerSample() const noexcept { return step; }

    /** The input's rate in Hz. */
    double inputRate() const noexcept { return sourceRate; }

    /** The number of input samples reduced. */
    juce::int64 inputLength() const noexcept { return inputSamples; }

private:
    std::vector<float> reduced;
    double step = 1.0;
    double sourceRate = rate;
    juce::int64 inputSamples = 0;
};

/** Reduces a mono signal handed over a block at a time, so a pass that
    reads the track for another measurement can feed it while the
    samples are in the cache: the result is the same as measure()'s. */
class DecimatedMono::Builder
{
public:
    /** @param numSamples  the whole input's length in samples
        @param sampleRate  its rate in Hz; nothing is reduced unless above 0 */
    Builder (juce::int64 numSamples, double sampleRate);

    /** Takes the next @p count mono samples of the input, in order. */
    void add (const float* mono, int count);

    /** The reduced signal, once the whole input has been added. */
    DecimatedMono finish();

private:
    void reduceAvailable();

    DecimatedMono result;
    juce::int64 length = 0;
    bool whole = false;
    std::vector<float> pending;  ///< input samples not yet wholly used
    juce::int64 pendingStart = 0; ///< the input index of pending[0]
};
