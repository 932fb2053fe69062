#pragma once

#include "engine/sync/BeatSyncEngine.h"
#include "engine/stretch/TimeStretchBackend.h"

#include <memory>

/** Turns a deck's beat-sync plan and its pitch request into a warp
    decision (tempo ratio, pitch scale, resampling rate, key-lock path or
    not), and owns the application's time-stretch backend with its cached
    description. A plan is numbers and flags only: the console words them.

    makePlan is const and pure apart from reading backendInfo, which only
    construction and prepare() write (prepare runs while the audio callback
    is stopped), so the audio thread and the console may plan at once.
*/
class WarpEngine
{
public:
    /** Description of a time-stretch backend. */
    using BackendInfo = TimeStretchBackend::Info;

    /** One deck's warp decision for one block. A plain value record. */
    struct Plan
    {
        float effectiveBpm = 120.0f;              ///< = playback.trackBpm
        float requestedSemitones = 0.0f;          ///< pitch request in semitones, -24..24
        float requestedRatio = 1.0f;              ///< playback.timeRatio clamped to 0.25..4
        int syncMode = 0;                         ///< the grid's sync mode
        bool beatSync = false;                    ///< as requested
        bool keyLock = false;                     ///< as requested
        double sampleRate = 44100.0;              ///< track reference rate used, in Hz
        double lengthSamples = 0.0;               ///< track length used, in samples (never below 0)
        BeatSyncEngine::PlaybackPlan playback;    ///< the beat-sync plan
        float timeRatio = 1.0f;                   ///< applied tempo ratio (playback speed factor)
        float pitchScale = 1.0f;                  ///< 2^(semitones / 12)
        float semitones = 0.0f;                   ///< applied semitones
        float resampleRate = 1.0f;                ///< timeRatio * pitchScale, 0.125..8
        bool useKeyLock = false;                  ///< render through the key-lock path
        bool useResample = false;                 ///< tempo or pitch changes without key lock
        double masterBpm = 120.0;                 ///< transport tempo when above 1, else 120
    };

    /** Creates the Rubber Band backend and caches its description. */
    WarpEngine();
    ~WarpEngine();

    /** Prepares the backend for a device and caches its description again;
        without a backend the description becomes the no-backend one. A rate
        that is not positive is taken as 44100 Hz. Message thread, audio
        callback stopped. */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** Plans one deck for one block; allocates nothing.
        @param snapshot       the block's transport
        @param grid           the deck's grid
        @param sampleRate     the track's reference rate in Hz (44100 when not above 0)
        @param lengthSamples  the track's length in samples (negative counts as 0)
        @param semitones      pitch request in semitones
        @param keyLock        the deck's key-lock request
        @param beatSync       whether the deck follows the transport's beat grid
    */
    Plan makePlan (const TransportSync::Snapshot& snapshot, const BeatSyncEngine::TrackBeatGrid& grid,
                   double sampleRate, double lengthSamples, float semitones, bool keyLock, bool beatSync) const;

    /** The description used when there is no backend. */
    static BackendInfo noBackendInfo();

    /** The application's time-stretch backend (Rubber Band from construction on). */
    std::unique_ptr<TimeStretchBackend> backend;

    /** Cached description of backend. */
    BackendInfo backendInfo;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WarpEngine)
};
