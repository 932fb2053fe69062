#pragma once

#include "engine/deck/DeckBlockParameters.h"
#include "engine/stretch/WarpEngine.h"

/** What one deck's latest block planned, as the audio thread publishes it
    for the console: the parameters its key text shows and the numbers of
    its warp and sync plan. A plain value record of numbers only; the
    console words it where it shows it, so the audio thread never formats
    any and the console never plans again.

    The defaults are what a deck with default parameters and no track
    plans against a stopped transport at 120 BPM. */
struct DeckPlanStatus
{
    // What the block was asked for.
    int keyTarget = 0;           ///< "KeyTarget" as an index: 0 off, 1..12 pitch class 0..11
    float pitch = 0.0f;          ///< "Pitch" in semitones
    bool keyLock = false;        ///< "KeyLock"
    bool liveKey = false;        ///< "LiveKey"

    // The plan.
    int tempoInterpretation = 0; ///< the grid's TempoInterpretation value
    int syncMode = 0;            ///< the grid's SyncMode value
    bool syncActive = false;     ///< beat sync requested, transport playing
    bool hasTarget = false;      ///< the plan has a position to be at
    double masterBpm = 120.0;    ///< transport tempo when above 1, else 120
    float trackBpm = 120.0f;     ///< the track's effective tempo, 40..240 BPM
    float timeRatio = 1.0f;      ///< applied tempo ratio
    float semitones = 0.0f;      ///< applied pitch shift in semitones
    bool useKeyLock = false;     ///< rendered through the key-lock path
    bool useResample = false;    ///< tempo or pitch changes without key lock
    double lengthSamples = 0.0;  ///< the track length planned with, in samples (0 without a track)

    /** The status of a block's plan (audio thread: copies numbers only).
        @param plan                 the block's warp plan
        @param tempoInterpretation  the interpretation its grid was made with
        @param parameters           the block's parameters */
    static DeckPlanStatus of (const WarpEngine::Plan& plan, int tempoInterpretation,
                              const DeckBlockParameters& parameters) noexcept;
};
