#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Musical key of the first 24 seconds of a buffer, read from its chords;
    when they hold no key (a drum intro, chords the drums drown), of the
    first following 24-second stretch that does, up to the fourth.

    The pitch classes of each frame (PitchClassFrames: clear spectral peaks
    only, overtones taken out) are followed as a chord sequence: major and
    minor triads and dominant sevenths, judged with a second of context and
    the bass note, each change of chord paying a toll so the sequence keeps
    to the harmony's own rhythm. Each key scores by how well the chords heard
    fit it (its tonic chord most, its other main chords less, foreign
    chords against it), by whether the music opens on its tonic chord (what
    parts a key from its relative when a loop sounds the same chords), and a
    little by the Krumhansl-Kessler fit of the pitch classes. A tune without chords (a
    line played alone) takes the key that the Krumhansl-Kessler profiles
    fit to its notes. Noise, unpitched drums and windows where no pitch
    sounds clearly give no key. */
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
