#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

/** What the analysis of a decoded file (or of a window of it) found.
    A plain value record; copies are deep. */
struct TrackAnalysis
{
    double sampleRate = 44100.0;    ///< rate the analysis ran at, in Hz
    double durationSeconds = 0.0;   ///< sample count / sample rate
    float rmsDb = -100.0f;          ///< overall RMS level in dB, never below -100
    float bpm = 0.0f;               ///< tempo 40..240 BPM; 0 = no tempo
    double firstOnsetSample = 0.0;  ///< first onset in samples; 0 when none
    std::vector<double> beats;      ///< beat positions in samples, ascending, through the track's beat phase
    std::vector<double> onsets;     ///< onset positions in samples, ascending, at most 256
    int key = -1;                   ///< tonic pitch class 0 = C .. 11 = B; -1 = no key
    bool minor = false;             ///< true for a minor key
    float keyConfidence = 0.0f;     ///< 0..1
};

/** Stateless analysis of a sample buffer: level, tempo, onsets, beats, key.

    Tempo comes from the periodicity of onsets in four bands of 512-sample
    frames, searched between 70 and 180 BPM, its metrical level chosen from
    the drums, and refined to a fraction of a frame (see TempoEstimator).
    The beats run through the beat phase that fits the whole track, so a
    pickup before the first downbeat moves neither them nor anything but
    firstOnsetSample. The key comes from the chords of the first 24
    seconds, or of a later 24-second stretch when those hold no harmony to
    be heard (see KeyEstimator); noise and unpitched material give no key.
    A clip shorter than two beats has no tempo; a buffer at a rate below
    1 kHz (a damaged header: a few samples that would last hours) has its
    level and duration only. */
struct TrackAnalyzer
{
    /** Polled between chunks of work; returning true abandons the analysis. */
    using ShouldStop = std::function<bool()>;

    /** Analyses a buffer; callable from any thread.
        @param buffer      the samples (any channel count; mono is their mean)
        @param sampleRate  their rate in Hz
    */
    static TrackAnalysis analyze (const juce::AudioBuffer<float>& buffer, double sampleRate);

    /** Analyses a buffer, asking @p shouldStop between chunks of work. When it
        answers true the analysis ends early and its record is incomplete:
        the caller must discard it.
    */
    static TrackAnalysis analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                  const ShouldStop& shouldStop);
};
