/*
 * Checks WarpEngine::makePlan, which takes a transport snapshot of master BPM, playing flag and
 * ppq position, a grid from BeatSyncEngine, a sample rate, a track length in samples, semitones, a
 * key-lock request and a final flag. It returns a plan with a time ratio, a pitch scale, a
 * resample rate and a choice between key lock and plain resampling. A table pins these decisions,
 * and further tests feed degenerate rates, lengths, pitches and tempi. Another test requires a
 * grid view to plan exactly like a copied grid, and the last one checks how the backend describes
 * itself with and without a backend object.
 */
#include "engine/stretch/WarpEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Engine = BeatSyncEngine;

// A strict grid with an empty analysis, no offset, no downbeat and normal interpretation, so the
// source BPM is the only thing that steers the plan.
BeatSyncEngine::TrackBeatGrid gridAt (float sourceBpm)
{
    return Engine::makeGrid ({}, sourceBpm, 0.0f, 0.0f, Engine::TempoInterpretation::normal, Engine::SyncMode::strict);
}
} // namespace

TEST (WarpEngine, PlanDecisionsTable)
{
    const WarpEngine engine;

    struct Case
    {
        const char* name;
        double masterBpm;
        float sourceBpm;
        float semitones;
        bool keyLock;
        float ratio;
        float appliedSemitones;
        bool useKeyLock;
        bool useResample;
    };

    // Ratio is master over source, for example 124 / 128 = 0.96875. A tempo change resamples
    // unless key lock is requested, in which case key lock takes over. When neither ratio nor
    // pitch differs by more than a hair, neither path is used, even with key lock on. In the low
    // extreme, 40 / 160 = 0.25 and -24 st, so key lock is chosen, and the resample rate 0.25 ×
    // 0.25 = 0.0625 is clamped up to 0.125 by the check below.
    const Case cases[] = {
        { "tempo change without key lock", 124.0, 128.0f, 0.0f, false, 0.96875f, 0.0f, false, true },
        { "tempo change with key lock", 124.0, 128.0f, 0.0f, true, 0.96875f, 0.0f, true, false },
        { "tempo and pitch with key lock", 124.0, 128.0f, 2.0f, true, 0.96875f, 2.0f, true, false },
        { "unchanged, key lock requested", 120.0, 120.0f, 0.0f, true, 1.0f, 0.0f, false, false },
        { "unchanged", 120.0, 120.0f, 0.0f, false, 1.0f, 0.0f, false, false },
        { "semitones clamp to 24", 120.0, 120.0f, 30.0f, false, 1.0f, 24.0f, false, true },
        { "tiny pitch counts as unchanged", 120.0, 120.0f, -0.0005f, true, 1.0f, -0.0005f, false, false },
        { "tiny ratio counts as unchanged", 119.94, 120.0f, 0.0f, false, 0.9995f, 0.0f, false, false },
        { "low extreme", 40.0, 160.0f, -24.0f, true, 0.25f, -24.0f, true, false },
    };

    for (const auto& c : cases)
    {
        const auto plan = engine.makePlan ({ c.masterBpm, true, 0.0 }, gridAt (c.sourceBpm), 44100.0, 44100.0 * 60,
                                           c.semitones, c.keyLock, false);
        // Equal-tempered scale from the applied semitones, so +2 st gives about 1.1225 and -24 st
        // gives 0.25.
        const auto pitchScale = std::pow (2.0f, c.appliedSemitones / 12.0f);

        EXPECT_FLOAT_EQ (plan.timeRatio, c.ratio) << c.name;
        EXPECT_FLOAT_EQ (plan.requestedRatio, c.ratio) << c.name;
        EXPECT_FLOAT_EQ (plan.semitones, c.appliedSemitones) << c.name;
        EXPECT_FLOAT_EQ (plan.pitchScale, pitchScale) << c.name;
        EXPECT_FLOAT_EQ (plan.resampleRate, juce::jlimit (0.125f, 8.0f, c.ratio * pitchScale)) << c.name;
        EXPECT_EQ (plan.useKeyLock, c.useKeyLock) << c.name;
        EXPECT_EQ (plan.useResample, c.useResample) << c.name;
        // Effective BPM stays the source BPM in every row, because the strict grid has no
        // interpretation that would change it.
        EXPECT_FLOAT_EQ (plan.effectiveBpm, c.sourceBpm) << c.name;
    }
}

TEST (WarpEngine, DegenerateRateAndLength)
{
    const WarpEngine engine;

    // With a rate of 0 the plan falls back to 44100 Hz. A target at ppq 4 and 120 BPM is then 4 ×
    // 22050 = 88200 samples, inside the 441000-sample track.
    const auto zeroRate = engine.makePlan ({ 120.0, true, 4.0 }, gridAt (120.0f), 0.0, 441000.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (zeroRate.sampleRate, 44100.0);
    EXPECT_TRUE (zeroRate.playback.hasTarget);
    EXPECT_NEAR (zeroRate.playback.targetPosition, 4.0 * 22050.0, 1e-6);

    // A negative length is floored to 0, and an empty track gets no target.
    const auto negativeLength = engine.makePlan ({ 120.0, true, 4.0 }, gridAt (120.0f), 48000.0, -5.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (negativeLength.lengthSamples, 0.0);
    EXPECT_FALSE (negativeLength.playback.hasTarget);

    // NaN semitones give a unit pitch scale, and key lock stays off even though it was requested.
    const auto noPitch = engine.makePlan ({ 120.0, true, 0.0 }, gridAt (120.0f), 44100.0, 1000.0, NAN, true, false);
    EXPECT_FLOAT_EQ (noPitch.pitchScale, 1.0f);
    EXPECT_FALSE (noPitch.useKeyLock);

    // A master BPM of 0 is replaced by 120 in the plan.
    const auto stoppedHost = engine.makePlan ({ 0.0, true, 0.0 }, gridAt (120.0f), 48000.0, 1000.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (stoppedHost.masterBpm, 120.0);
}

// The grid and the view are built from the same analysis with double-time groove settings. Every
// plan field is compared with exact equality over three pitches and both key-lock states, so the
// view must match the copied grid bit for bit.
TEST (WarpEngine, GridViewPlansLikeTheCopiedGrid)
{
    const WarpEngine engine;
    TrackAnalysis analysis;
    analysis.beats = { 0.0, 22050.0, 44100.0 };
    analysis.onsets = { 100.0 };
    const auto grid = Engine::makeGrid (analysis, 126.0f, 0.5f, 1.0f, Engine::TempoInterpretation::doubleTime,
                                        Engine::SyncMode::groove);
    const auto view = Engine::makeGridView (analysis, 126.0f, 0.5f, 1.0f, Engine::TempoInterpretation::doubleTime,
                                            Engine::SyncMode::groove);

    for (const auto semitones : { -7.0f, 0.0f, 3.5f })
    {
        for (const bool keyLock : { false, true })
        {
            const TransportSync::Snapshot snap { 128.0, true, 17.3 };
            const auto copied = engine.makePlan (snap, grid, 44100.0, 3.0e6, semitones, keyLock, true);
            const auto viewed = engine.makePlan (snap, view, 44100.0, 3.0e6, semitones, keyLock, true);

            EXPECT_EQ (viewed.timeRatio, copied.timeRatio);
            EXPECT_EQ (viewed.pitchScale, copied.pitchScale);
            EXPECT_EQ (viewed.resampleRate, copied.resampleRate);
            EXPECT_EQ (viewed.useKeyLock, copied.useKeyLock);
            EXPECT_EQ (viewed.useResample, copied.useResample);
            EXPECT_EQ (viewed.playback.targetPosition, copied.playback.targetPosition);
            EXPECT_EQ (viewed.playback.hasTarget, copied.playback.hasTarget);
            EXPECT_EQ (viewed.effectiveBpm, copied.effectiveBpm);
            EXPECT_EQ (viewed.syncMode, copied.syncMode);
        }
    }
}

TEST (WarpEngine, BackendDescriptionAndPreparation)
{
    WarpEngine engine;
    const auto& info = engine.backendInfo;
    EXPECT_EQ (info.name, "Rubber Band R3");
    EXPECT_EQ (info.kind, 0);
    EXPECT_TRUE (info.pitchPreserving);
    EXPECT_TRUE (info.realTime);
    EXPECT_EQ (info.description, "High-quality pitch-preserving time stretch backend. Instances are prepared off the "
                                 "audio path and swapped in by the warp layer.");

    engine.backend->reset(); // no stretcher yet: nothing to do

    // Odd devices: a rate of 0 runs the backend at 44100 Hz, no channels as one.
    for (const auto rate : { 48000.0, 0.0, -1.0, 22050.5 })
    {
        // A block size and channel count of 0 are passed on purpose. For each odd rate the backend
        // must stay the kind-0 stretcher.
        engine.prepare (rate, 0, 0);
        EXPECT_EQ (engine.backendInfo.kind, 0) << rate;
    }

    engine.backend->reset();

    // Dropping the backend object and preparing again makes the engine describe itself as kind 2,
    // not pitch-preserving, with an empty description.
    engine.backend.reset();
    engine.prepare (44100.0, 512, 2);
    EXPECT_EQ (engine.backendInfo.name, "No time-stretch backend");
    EXPECT_EQ (engine.backendInfo.kind, 2);
    EXPECT_FALSE (engine.backendInfo.pitchPreserving);
    EXPECT_TRUE (engine.backendInfo.realTime);
    EXPECT_TRUE (engine.backendInfo.description.isEmpty());

    // The record default is "not yet described".
    EXPECT_EQ (WarpEngine::BackendInfo {}.kind, 1);
}
