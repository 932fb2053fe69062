/*
 * Builds each deck's warp decision from the beat-sync plan and the pitch request, and keeps the
 * Rubber Band backend with a cached description. Construction and prepare() write backendInfo;
 * makePlan only reads the request and the grid, clamps them, and derives the pitch scale,
 * resampling rate and render path.
 */
#include "engine/stretch/WarpEngine.h"

#include "engine/stretch/TimePitchEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Whether a plan asks for any tempo or pitch change at all. */
bool changesTempoOrPitch (float timeRatio, float semitones) noexcept
{
    // Either change above 0.001 counts: a ratio of 1.0005 with 0 semitones counts as no change, so
    // neither path is chosen.
    return std::max (std::abs (timeRatio - 1.0f), std::abs (semitones)) > 0.001f;
}
} // namespace

// Members initialise in declaration order, so backendInfo must stay declared after backend, which
// it reads.
WarpEngine::WarpEngine()
    : backend (TimePitchEngine::createRubberBandBackend()),
      backendInfo (backend->describe())
{
}

WarpEngine::~WarpEngine() = default;

WarpEngine::BackendInfo WarpEngine::noBackendInfo()
{
    BackendInfo info;
    info.name = "No time-stretch backend";
    info.kind = 2;
    info.pitchPreserving = false;
    info.realTime = true;
    return info;
}

void WarpEngine::prepare (double sampleRate, int blockSize, int numChannels)
{
    const auto rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;

    if (backend != nullptr)
    {
        backend->prepare (rate, blockSize, numChannels);
        // Described again after prepare so the cached description follows the prepared backend.
        backendInfo = backend->describe();
    }
    else
    {
        backendInfo = noBackendInfo();
    }
}

WarpEngine::Plan WarpEngine::makePlan (const TransportSync::Snapshot& snapshot, const BeatSyncEngine::TrackBeatGrid& grid,
                                       double sampleRate, double lengthSamples, float semitones, bool keyLock,
                                       bool beatSync) const
{
    Plan plan;
    plan.masterBpm = snapshot.bpm > 1.0 ? snapshot.bpm : 120.0;
    plan.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    plan.lengthSamples = std::max (lengthSamples, 0.0);

    plan.playback = BeatSyncEngine::makePlaybackPlan (snapshot, grid, plan.sampleRate, plan.lengthSamples, beatSync);
    plan.effectiveBpm = plan.playback.trackBpm;

    // A pitch that is not a number would reach the stretcher as one: no shift.
    plan.requestedSemitones = juce::jlimit (-24.0f, 24.0f, std::isfinite (semitones) ? semitones : 0.0f);
    plan.requestedRatio = juce::jlimit (0.25f, 4.0f, plan.playback.timeRatio);
    plan.syncMode = grid.syncMode;
    plan.beatSync = beatSync;
    plan.keyLock = keyLock;

    plan.timeRatio = plan.requestedRatio;
    plan.semitones = plan.requestedSemitones;
    // Example: ratio 1.25 and 12 semitones give pitch scale 2 and resample rate 2.5; ratio 4 with
    // +24 semitones gives 16, clamped to 8.
    plan.pitchScale = std::pow (2.0f, plan.semitones / 12.0f);
    plan.resampleRate = juce::jlimit (0.125f, 8.0f, plan.timeRatio * plan.pitchScale);

    const bool changed = changesTempoOrPitch (plan.timeRatio, plan.semitones);
    // The two flags never both hold; with no change both stay false.
    plan.useKeyLock = keyLock && changed;
    plan.useResample = changed && ! keyLock;

    return plan;
}
