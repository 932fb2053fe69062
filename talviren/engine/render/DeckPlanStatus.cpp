/*
 * Builds one deck's published status for a block by copying numbers only: the requested key and
 * pitch parameters, the caller's tempo interpretation, then the sync fields of the plan's playback
 * and the applied ratio, shift and length.
 */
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
    // Sync values come from plan.playback; timeRatio onward come from the plan itself.
    status.syncMode = plan.playback.mode;
    status.syncActive = plan.playback.syncActive;
    status.hasTarget = plan.playback.hasTarget;
    status.masterBpm = plan.playback.masterBpm;
    status.trackBpm = plan.playback.trackBpm;
    status.timeRatio = plan.timeRatio;
    status.semitones = plan.semitones;
    status.useKeyLock = plan.useKeyLock;
    status.useResample = plan.useResample;
    status.lengthSamples = plan.lengthSamples;
    return status;
}
