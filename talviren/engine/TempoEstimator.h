#pragma once

#include "AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Tempo of a buffer, searched between 70 and 180 BPM; 0 when it has no beat.

    The onset envelope is split in three bands (low: kick and bass, mid:
    snare and chords, high: hats), each the rise of its level over two
    frames of 512 samples, so a kick and a snare carry the beat more than a
    busy hat line. The period is chosen by how well the whole metrical
    structure fits: a period scores with its correlation at its multiples
    (the bar) and loses to its half when the half carries as much, and a
    beat grid at the period must line up with the strongest onsets, so a
    period 3/2 of the beat loses to the beat. A periodicity that stands no
    clearer than noise gives, or whose onsets are no real attacks (the level
    ripple of held tones), gives no tempo. The chosen period is refined to
    a fraction of a frame from the correlation peaks at its multiples. */
class TempoEstimator
{
public:
    /** A tempo and where its beats fall. */
    struct Estimate
    {
        float bpm = 0.0f;             ///< 70..180 as searched, refined; 0 = no tempo
        double firstBeatSample = 0.0; ///< the first beat in [0, samples per beat), in samples
    };

    /** Tempo and beat phase of a buffer.
        @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; no tempo when it fires
    */
    static Estimate estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);
};
