#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/DecimatedMono.h"
#include "engine/analysis/OnsetBands.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Tempo of a buffer, searched between 70 and 180 BPM, and the phase of its
    beats; no tempo when it has no beat.

    The onsets come in four bands (OnsetBands), so a kick and a snare carry
    the beat more than a busy hat line. The period is chosen by how well
    the whole metrical structure fits: a period scores with its correlation
    at its multiples (two beats, the bar) and with how its grid lines up
    with the strongest onsets; one that does not divide the bar loses.
    Where a tempo and its double both lie in the search range, the drums
    decide which one a DJ counts (MetricalLevel::choose); where they leave
    it open, a pulse below 72.5 BPM is the half-time feel of the fast tempo
    whenever the fast grid's off-beats carry onsets. A track has no
    tempo when neither its beat nor its two-beat or bar pattern repeats
    clearly above what noise gives, or when its onsets are no real attacks
    (the level ripple of held tones). The chosen period is refined to a
    fraction of a frame from the correlation peaks at its multiples, and
    the grid's phase fits the whole track's strongest onsets. On tracks of
    two minutes or more, the beat's place from one half minute to the next
    refines the period further, so the grid does not drift.

    When no band's level shows a beat, a piece whose notes keep changing
    (strings, an organ, a legato line) is searched again with the changes
    of its spectrum (HarmonicOnsets) in place of the chords' level band. */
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
        @param signal      their mono signal at 5512.5 Hz (DecimatedMono::measure), for the harmony
        @param stop        polled between chunks of work; no tempo when it fires
    */
    static Estimate estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal, AnalysisStop& stop);

    /** As above, with the buffer's onset bands already measured (OnsetBands::measure). */
    static Estimate estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal,
                              const OnsetBands& bands, AnalysisStop& stop);
};
