#pragma once

#include "engine/analysis/TrackAnalysis.h"
#include "engine/sync/TransportSync.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Decides, for one deck and one block, how fast the deck must play and
    where in its track it should be so that its beats line up with the
    transport. Two pure operations: makeGrid (a track's beat grid with warp
    markers) and makePlaybackPlan (the grid against a transport snapshot).

    Both are re-entrant and keep no state, so the audio thread and the
    console may call them at the same time. On the audio thread use
    makeGridView: it copies no vectors, so planning never allocates. A plan
    is numbers only; the console words them.
*/
class BeatSyncEngine
{
public:
    /** Choice index of a deck's "TempoInterpretation" parameter. */
    enum class TempoInterpretation : int
    {
        normal = 0,    ///< the Source BPM as it is
        halfTime = 1,  ///< the Source BPM x 0.5
        doubleTime = 2 ///< the Source BPM x 2
    };

    /** Choice index of a deck's "SyncMode" parameter. */
    enum class SyncMode : int
    {
        strict = 0,   ///< target straight from the transport position
        groove = 1,   ///< transport position nudged towards the markers, by at most 0.2 beat
        anchor = 2,   ///< transport position mapped through the markers
        freeDrift = 3 ///< synced tempo, never re-seated
    };

    /** A "TempoInterpretation" choice index as an interpretation: 1
        half-time, 2 double-time, anything else normal. */
    static constexpr TempoInterpretation tempoInterpretationOf (int index) noexcept
    {
        return index == 1 || index == 2 ? (TempoInterpretation) index : TempoInterpretation::normal;
    }

    /** A "SyncMode" choice index as a sync mode: 1..3 as they are,
        anything else strict. */
    static constexpr SyncMode syncModeOf (int index) noexcept
    {
        return index >= 1 && index <= 3 ? (SyncMode) index : SyncMode::strict;
    }

    /** One anchor of a track's grid. */
    struct WarpMarker
    {
        double sourceBeat = 0.0;     ///< position in beats of the track
        double targetBeat = 0.0;     ///< beat it is to land on (= sourceBeat in every grid built here)
        double samplePosition = 0.0; ///< position in samples of the track
        bool fromOnset = false;      ///< true for an onset anchor, false for a beat anchor
    };

    /** A track's grid as prepared for one block. A plain value record. */
    struct TrackBeatGrid
    {
        float analyzedBpm = 0.0f;    ///< the analysis tempo in BPM, 0 = none
        float sourceBpm = 120.0f;    ///< the deck's Source BPM, sanitised to 40..240
        double downbeat = 0.0;       ///< Downbeat Position in beats, -64..64
        float beatOffset = 0.0f;     ///< Beat Grid Offset in beats, -16..16
        int tempoInterpretation = 0; ///< a TempoInterpretation value
        int syncMode = 0;            ///< a SyncMode value
        std::vector<double> beats;   ///< copy of the analysis beat positions (samples)
        std::vector<double> onsets;  ///< copy of the analysis onset positions (samples)
        std::vector<WarpMarker> markers; ///< one per beat and per onset, sorted

        /** For a grid made by makeGridView: the analysis whose beat and onset
            lists stand in for the three vectors above, which stay empty. The
            analysis must outlive the grid. Null for a grid that owns its
            markers. */
        const TrackAnalysis* markerSource = nullptr;

        /** Samples per beat the markers are numbered with; 0 when they are
            numbered by beat index (an analysis without a usable rate). */
        double markerSamplesPerBeat = 0.0;

        /** Where the track's beat grid starts: its first beat, in samples
            (0 without beats). The transport's beats land on the track's
            beats, not on its first sample. */
        double firstBeatSample = 0.0;

        /** Number of markers, owned or referenced. */
        size_t numMarkers() const noexcept;
    };

    /** The outcome for one deck and one block. */
    struct PlaybackPlan
    {
        bool syncActive = false;     ///< beat sync requested, transport playing, position finite
        int mode = 0;                ///< the grid's sync mode
        double masterBpm = 120.0;    ///< transport tempo when above 1, else 120
        double ppq = 0.0;            ///< transport position in beats
        float trackBpm = 120.0f;     ///< effective track tempo, 40..240 BPM
        float timeRatio = 1.0f;      ///< masterBpm / trackBpm, 0.25..4 (playback speed factor)
        double targetPosition = 0.0; ///< where the deck should be, in track samples, in [0, loopLength)
        bool hasTarget = false;      ///< targetPosition is valid
        /** Where the deck wraps back to its start, in track samples: the
            track's length, except for a deck with a target whose track is
            not a whole number of beats long, which loops at its last whole
            beat so that it stays on the transport's beat across the loop
            point. 0 when the plan has no track length. */
        double loopLength = 0.0;
    };

    /** Builds a track's grid, copying the analysis lists and sorting the
        markers (allocates: for the console).
        @param analysis        the track's analysis
        @param sourceBpm       raw "Bpm" value
        @param beatOffset      raw "BeatOffset" value in beats
        @param downbeat        raw "Downbeat" value in beats
        @param interpretation  the mapped "TempoInterpretation" choice
        @param mode            the mapped "SyncMode" choice
    */
    static TrackBeatGrid makeGrid (const TrackAnalysis& analysis, float sourceBpm, float beatOffset, float downbeat,
                                   TempoInterpretation interpretation, SyncMode mode);

    /** The same grid as makeGrid with the same arguments, except that its
        markers are read in place from @p analysis (which must stay alive
        and unchanged while the grid is used, and whose beat and onset lists
        are ascending, as the analyzer makes them). Allocates nothing: for
        the audio thread. */
    static TrackBeatGrid makeGridView (const TrackAnalysis& analysis, float sourceBpm, float beatOffset, float downbeat,
                                       TempoInterpretation interpretation, SyncMode mode) noexcept;

    /** Combines a grid with a transport snapshot.
        @param snapshot       the block's transport
        @param grid           the deck's grid
        @param sampleRate     the track's reference rate in Hz
        @param lengthSamples  the track's length in samples at that rate
        @param beatSync       whether the deck follows the transport's beat grid
    */
    static PlaybackPlan makePlaybackPlan (const TransportSync::Snapshot& snapshot, const TrackBeatGrid& grid,
                                          double sampleRate, double lengthSamples, bool beatSync);

    /** A tempo made usable: finite and above 1 kept, else 120; then 40..240. */
    static float sanitiseTempo (float bpm) noexcept;

    /** Source BPM after the tempo interpretation, 40..240. */
    static float effectiveTempo (float sourceBpm, int tempoInterpretation) noexcept;

    /** The loop a synced deck plays, in samples: @p lengthSamples cut back
        to its last whole beat of @p samplesPerBeat, unless it lies within
        a sample of a whole number of beats (then it stays as it is) or is
        shorter than one beat. */
    static double syncedLoopLength (double lengthSamples, double samplesPerBeat) noexcept;
};
