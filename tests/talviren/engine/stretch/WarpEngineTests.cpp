#include "engine/stretch/WarpEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Engine = BeatSyncEngine;

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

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
        const char* modeText;
    };

    const Case cases[] = {
        { "tempo change without key lock", 124.0, 128.0f, 0.0f, false, 0.96875f, 0.0f, false, true, "resample fallback" },
        { "tempo change with key lock", 124.0, 128.0f, 0.0f, true, 0.96875f, 0.0f, true, false, "Rubber Band key-lock" },
        { "tempo and pitch with key lock", 124.0, 128.0f, 2.0f, true, 0.96875f, 2.0f, true, false, "Rubber Band key-lock + pitch" },
        { "unchanged, key lock requested", 120.0, 120.0f, 0.0f, true, 1.0f, 0.0f, false, false, "granular key-lock ready" },
        { "unchanged", 120.0, 120.0f, 0.0f, false, 1.0f, 0.0f, false, false, "resample" },
        { "semitones clamp to 24", 120.0, 120.0f, 30.0f, false, 1.0f, 24.0f, false, true, "resample fallback" },
        { "tiny pitch counts as unchanged", 120.0, 120.0f, -0.0005f, true, 1.0f, -0.0005f, false, false, "granular key-lock ready" },
        { "tiny ratio counts as unchanged", 119.94, 120.0f, 0.0f, false, 0.9995f, 0.0f, false, false, "resample" },
        { "low extreme", 40.0, 160.0f, -24.0f, true, 0.25f, -24.0f, true, false, "Rubber Band key-lock + pitch" },
    };

    for (const auto& c : cases)
    {
        const auto plan = engine.makePlan ({ c.masterBpm, true, 0.0 }, gridAt (c.sourceBpm), 44100.0, 44100.0 * 60,
                                           c.semitones, c.keyLock, false);
        const auto pitchScale = std::pow (2.0f, c.appliedSemitones / 12.0f);

        EXPECT_FLOAT_EQ (plan.timeRatio, c.ratio) << c.name;
        EXPECT_FLOAT_EQ (plan.requestedRatio, c.ratio) << c.name;
        EXPECT_FLOAT_EQ (plan.semitones, c.appliedSemitones) << c.name;
        EXPECT_FLOAT_EQ (plan.pitchScale, pitchScale) << c.name;
        EXPECT_FLOAT_EQ (plan.resampleRate, juce::jlimit (0.125f, 8.0f, c.ratio * pitchScale)) << c.name;
        EXPECT_EQ (plan.useKeyLock, c.useKeyLock) << c.name;
        EXPECT_EQ (plan.useResample, c.useResample) << c.name;
        EXPECT_EQ (plan.modeText, juce::String (c.modeText)) << c.name;
        EXPECT_FLOAT_EQ (plan.effectiveBpm, c.sourceBpm) << c.name;
        EXPECT_EQ (plan.backend.name, "Rubber Band R3") << c.name;
    }
}

TEST (WarpEngine, SummaryLine)
{
    const WarpEngine engine;
    const auto status = utf8 ("Strict Sync \xe2\x80\xa2 128.0\xe2\x86\x92" "124.0 BPM \xe2\x80\xa2 normal \xe2\x80\xa2 armed");

    const auto plan = engine.makePlan ({ 124.0, true, 0.0 }, gridAt (128.0f), 44100.0, 441000.0, 0.0f, false, false);
    EXPECT_EQ (plan.playback.status, status);
    EXPECT_EQ (plan.summary, "Warp: " + status
                                 + utf8 (" \xe2\x80\xa2 tempo x0.969 \xe2\x80\xa2 pitch +0.00 st \xe2\x80\xa2 resample fallback"
                                         " \xe2\x80\xa2 backend: Rubber Band R3"));

    const auto lowered = engine.makePlan ({ 124.0, true, 0.0 }, gridAt (128.0f), 44100.0, 441000.0, -3.0f, true, false);
    EXPECT_TRUE (lowered.summary.contains (utf8 ("\xe2\x80\xa2 pitch -3.00 st \xe2\x80\xa2 Rubber Band key-lock + pitch")));

    // A negative zero still reads as +0.00.
    const auto zero = engine.makePlan ({ 120.0, true, 0.0 }, gridAt (120.0f), 44100.0, 441000.0, -0.0f, false, false);
    EXPECT_TRUE (zero.summary.contains ("pitch +0.00 st")) << zero.summary;
}

TEST (WarpEngine, DegenerateRateAndLength)
{
    const WarpEngine engine;

    const auto zeroRate = engine.makePlan ({ 120.0, true, 4.0 }, gridAt (120.0f), 0.0, 441000.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (zeroRate.sampleRate, 44100.0);
    EXPECT_TRUE (zeroRate.playback.hasTarget);
    EXPECT_NEAR (zeroRate.playback.targetPosition, 4.0 * 22050.0, 1e-6);

    const auto negativeLength = engine.makePlan ({ 120.0, true, 4.0 }, gridAt (120.0f), 48000.0, -5.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (negativeLength.lengthSamples, 0.0);
    EXPECT_FALSE (negativeLength.playback.hasTarget);

    const auto noPitch = engine.makePlan ({ 120.0, true, 0.0 }, gridAt (120.0f), 44100.0, 1000.0, NAN, true, false);
    EXPECT_FLOAT_EQ (noPitch.pitchScale, 1.0f);
    EXPECT_FALSE (noPitch.useKeyLock);

    const auto stoppedHost = engine.makePlan ({ 0.0, true, 0.0 }, gridAt (120.0f), 48000.0, 1000.0, 0.0f, false, true);
    EXPECT_DOUBLE_EQ (stoppedHost.masterBpm, 120.0);
}

TEST (WarpEngine, NumbersOnlyPlanMatchesTheFullPlanWithoutText)
{
    const WarpEngine engine;
    TrackAnalysis analysis;
    analysis.beats = { 0.0, 22050.0, 44100.0 };
    analysis.onsets = { 100.0 };
    const auto grid = Engine::makeGrid (analysis, 126.0f, 0.5f, 1.0f, Engine::TempoInterpretation::doubleTime,
                                        Engine::SyncMode::groove);

    for (const auto semitones : { -7.0f, 0.0f, 3.5f })
    {
        for (const bool keyLock : { false, true })
        {
            const TransportSync::Snapshot snap { 128.0, true, 17.3 };
            const auto full = engine.makePlan (snap, grid, 44100.0, 3.0e6, semitones, keyLock, true);
            const auto numbers = engine.makePlan (snap, grid, 44100.0, 3.0e6, semitones, keyLock, true,
                                                  Engine::Detail::numbersOnly);

            EXPECT_EQ (numbers.timeRatio, full.timeRatio);
            EXPECT_EQ (numbers.pitchScale, full.pitchScale);
            EXPECT_EQ (numbers.resampleRate, full.resampleRate);
            EXPECT_EQ (numbers.useKeyLock, full.useKeyLock);
            EXPECT_EQ (numbers.useResample, full.useResample);
            EXPECT_EQ (numbers.playback.targetPosition, full.playback.targetPosition);
            EXPECT_EQ (numbers.playback.hasTarget, full.playback.hasTarget);
            EXPECT_EQ (numbers.effectiveBpm, full.effectiveBpm);
            EXPECT_EQ (numbers.syncMode, full.syncMode);

            EXPECT_FALSE (full.summary.isEmpty());
            EXPECT_EQ (full.grid.markers.size(), 4u);
            EXPECT_TRUE (numbers.summary.isEmpty());
            EXPECT_TRUE (numbers.modeText.isEmpty());
            EXPECT_TRUE (numbers.playback.status.isEmpty());
            EXPECT_TRUE (numbers.grid.markers.empty());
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
        engine.prepare (rate, 0, 0);
        EXPECT_EQ (engine.backendInfo.kind, 0) << rate;
    }

    engine.backend->reset();

    engine.backend.reset();
    engine.prepare (44100.0, 512, 2);
    EXPECT_EQ (engine.backendInfo.name, "No time-stretch backend");
    EXPECT_EQ (engine.backendInfo.kind, 2);
    EXPECT_FALSE (engine.backendInfo.pitchPreserving);
    EXPECT_TRUE (engine.backendInfo.realTime);
    EXPECT_TRUE (engine.backendInfo.description.isEmpty());

    const auto plan = engine.makePlan ({}, gridAt (120.0f), 44100.0, 1000.0, 0.0f, false, false);
    EXPECT_TRUE (plan.summary.endsWith ("backend: No time-stretch backend"));

    // The record default is "not yet described".
    EXPECT_EQ (WarpEngine::BackendInfo {}.kind, 1);
}
