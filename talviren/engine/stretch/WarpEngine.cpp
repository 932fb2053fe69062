#include "engine/stretch/WarpEngine.h"

#include "engine/stretch/TimePitchEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Whether a plan asks for any tempo or pitch change at all. */
bool changesTempoOrPitch (float timeRatio, float semitones) noexcept
{
    return std::max (std::abs (timeRatio - 1.0f), std::abs (semitones)) > 0.001f;
}
} // namespace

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
        backendInfo = backend->describe();
    }
    else
    {
        backendInfo = noBackendInfo();
    }
}

WarpEngine::Plan WarpEngine::makePlan (const TransportSync::Snapshot& snapshot, const BeatSyncEngine::TrackBeatGrid& grid,
                                       double sampleRate, double lengthSamples, float semitones, bool keyLock,
                                       bool beatSync, BeatSyncEngine::Detail detail) const
{
    Plan plan;
    plan.masterBpm = snapshot.bpm > 1.0 ? snapshot.bpm : 120.0;
    plan.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    plan.lengthSamples = std::max (lengthSamples, 0.0);

    plan.playback = BeatSyncEngine::makePlaybackPlan (snapshot, grid, plan.sampleRate, plan.lengthSamples, beatSync, detail);
    plan.effectiveBpm = plan.playback.trackBpm;

    // A pitch that is not a number would reach the stretcher as one: no shift.
    plan.requestedSemitones = juce::jlimit (-24.0f, 24.0f, std::isfinite (semitones) ? semitones : 0.0f);
    plan.requestedRatio = juce::jlimit (0.25f, 4.0f, plan.playback.timeRatio);
    plan.syncMode = grid.syncMode;
    plan.beatSync = beatSync;
    plan.keyLock = keyLock;

    plan.timeRatio = plan.requestedRatio;
    plan.semitones = plan.requestedSemitones;
    plan.pitchScale = std::pow (2.0f, plan.semitones / 12.0f);
    plan.resampleRate = juce::jlimit (0.125f, 8.0f, plan.timeRatio * plan.pitchScale);

    const bool changed = changesTempoOrPitch (plan.timeRatio, plan.semitones);
    plan.useKeyLock = keyLock && changed;
    plan.useResample = changed && ! keyLock;

    if (detail == BeatSyncEngine::Detail::full)
    {
        plan.grid = grid;
        plan.modeText = modeTextOf (plan);
        plan.backend = backendInfo;
        plan.summary = summaryOf (plan);
    }

    return plan;
}

juce::String WarpEngine::modeTextOf (const Plan& plan)
{
    if (plan.useKeyLock)
        return std::abs (plan.semitones) > 0.001f ? "Rubber Band key-lock + pitch" : "Rubber Band key-lock";

    if (changesTempoOrPitch (plan.timeRatio, plan.semitones))
        return "resample fallback";

    return plan.keyLock ? "granular key-lock ready" : "resample";
}

juce::String WarpEngine::summaryOf (const Plan& plan)
{
    const juce::String bullet (juce::CharPointer_UTF8 (" \xe2\x80\xa2 "));
    const auto semitones = plan.semitones + 0.0f; // -0 reads as +0.00

    return "Warp: " + plan.playback.status + bullet + "tempo x" + BeatSyncEngine::fixed (plan.timeRatio, 3) + bullet
           + "pitch " + (semitones >= 0.0f ? "+" : "") + BeatSyncEngine::fixed (semitones, 2) + " st" + bullet
           + plan.modeText + bullet + "backend: " + plan.backend.name;
}
