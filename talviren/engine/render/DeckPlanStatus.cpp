#include "engine/render/DeckPlanStatus.h"

DeckPlanStatus DeckPlanStatus::of (const WarpEngine::Plan& plan, int tempoInterpretation,
                                   const DeckBlockParameters& parameters) noexcept
{
    DeckPlanStatus status;
    status.keyTarget = parameters.keyTarget;
    status.pitch = parameters.pitch;
    status.keyLock = parameters.keyLock;
    status.liveKey = parameters.liveKey;
    status.tempoInterpretation = tempoInterpretation;
    status.syncMode = plan.playback.mode;
    status.syncActive = plan.playback.syncActive;
    status.hasTarget = plan.playback.hasTarget;
    status.masterBpm = plan.playback.masterBpm;
    status.trackBpm = plan.playback.trackBpm;
    status.timeRatio = plan.timeRatio;
    status.semitones = plan.semitones;
    status.useKeyLock = plan.useKeyLock;
    status.lengthSamples = plan.lengthSamples;
    return status;
}

WarpEngine::Plan DeckPlanStatus::describedPlan (const WarpEngine::BackendInfo& backend) const
{
    WarpEngine::Plan plan;
    plan.playback.mode = syncMode;
    plan.playback.syncActive = syncActive;
    plan.playback.hasTarget = hasTarget;
    plan.playback.masterBpm = masterBpm;
    plan.playback.trackBpm = trackBpm;
    plan.playback.timeRatio = timeRatio;
    plan.grid.tempoInterpretation = tempoInterpretation;
    plan.grid.syncMode = syncMode;
    plan.syncMode = syncMode;
    plan.effectiveBpm = trackBpm;
    plan.masterBpm = masterBpm;
    plan.keyLock = keyLock;
    plan.timeRatio = timeRatio;
    plan.semitones = semitones;
    plan.useKeyLock = useKeyLock;
    plan.lengthSamples = lengthSamples;

    plan.playback.status = BeatSyncEngine::statusText (plan.playback, tempoInterpretation);
    plan.modeText = WarpEngine::modeTextOf (plan);
    plan.backend = backend;
    plan.summary = WarpEngine::summaryOf (plan);
    return plan;
}
