/*
 * Checks BeatSyncEngine in two steps. makeGrid or makeGridView turns a track analysis plus tempo,
 * beat offset, downbeat, tempo interpretation and sync mode into a grid of beats, onsets and
 * sorted markers. makePlaybackPlan then maps a transport snapshot onto that grid, giving a track
 * BPM, a time ratio, whether sync is active, a target position in samples and a loop length. The
 * tables cover clamping, wrapping into the track, looping at whole beats and following markers in
 * groove and anchor modes. They also cover marker order, view grids that must plan exactly like
 * copied ones, planning without allocation, and landing transport beats on the analysed beats.
 */
#include "engine/sync/BeatSyncEngine.h"
#include "engine/stretch/WarpEngine.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

namespace
{
using Engine = BeatSyncEngine;
using TI = BeatSyncEngine::TempoInterpretation;
using Mode = BeatSyncEngine::SyncMode;

// Beats and onsets are sample positions at the given analysis rate. Passing a rate of 0 makes the
// grid number beats by index instead.
TrackAnalysis analysisWith (std::vector<double> beats, std::vector<double> onsets, double rate = 44100.0, float bpm = 120.0f)
{
    TrackAnalysis a;
    a.sampleRate = rate;
    a.bpm = bpm;
    a.beats = std::move (beats);
    a.onsets = std::move (onsets);
    return a;
}

constexpr double rate = 44100.0;
// 2,646,000 samples, exactly 120 beats at 120 BPM, so the whole track is the loop in the
// strict-target table.
constexpr double minute = 60.0 * rate; // a one-minute track
} // namespace

TEST (BeatSync, TempoRatioAndTargetTable)
{
    struct Case
    {
        const char* name;
        float sourceBpm;
        TI interpretation;
        Mode mode;
        double masterBpm;
        bool playing;
        bool beatSync;
        double length;
        float trackBpm;
        float ratio;
        bool syncActive;
        bool hasTarget;
    };

    // Track BPM follows the interpretation, so half-time 128 becomes 64 and the ratio is 124 / 64
    // = 1.9375. Double-time 200 would be 400 and clamps to 240, giving 120 / 240 = 0.5. A ratio of
    // 30 / 240 = 0.125 clamps to 0.25. A stopped transport still computes a ratio but turns sync
    // off. Free drift keeps sync on with no target. A NaN source BPM and a master BPM of 0.5 both
    // become 120. A one-sample track gets no target.
    const Case cases[] = {
        { "half-time against 124", 128.0f, TI::halfTime, Mode::strict, 124.0, true, true, minute, 64.0f, 1.9375f, true, true },
        { "double-time clamps to 240", 200.0f, TI::doubleTime, Mode::groove, 120.0, true, true, minute, 240.0f, 0.5f, true, true },
        { "ratio clamps to 0.25", 240.0f, TI::normal, Mode::strict, 30.0, true, true, minute, 240.0f, 0.25f, true, true },
        { "transport stopped", 128.0f, TI::normal, Mode::anchor, 124.0, false, true, minute, 128.0f, 0.96875f, false, false },
        { "free drift", 128.0f, TI::normal, Mode::freeDrift, 124.0, true, true, minute, 128.0f, 0.96875f, true, false },
        { "no beat sync", 120.0f, TI::normal, Mode::strict, 120.0, true, false, minute, 120.0f, 1.0f, false, false },
        { "unusable tempi become 120", NAN, TI::normal, Mode::strict, 0.5, true, true, minute, 120.0f, 1.0f, true, true },
        { "one-sample track", 120.0f, TI::normal, Mode::strict, 120.0, true, true, 1.0, 120.0f, 1.0f, true, false },
    };

    for (const auto& c : cases)
    {
        const auto grid = Engine::makeGrid ({}, c.sourceBpm, 0.0f, 0.0f, c.interpretation, c.mode);
        const auto plan = Engine::makePlaybackPlan ({ c.masterBpm, c.playing, 3.0 }, grid, rate, c.length, c.beatSync);

        EXPECT_FLOAT_EQ (plan.trackBpm, c.trackBpm) << c.name;
        EXPECT_FLOAT_EQ (plan.timeRatio, c.ratio) << c.name;
        EXPECT_EQ (plan.syncActive, c.syncActive) << c.name;
        EXPECT_EQ (plan.hasTarget, c.hasTarget) << c.name;
    }
}

TEST (BeatSync, StrictTargetsWrapIntoTheTrack)
{
    const auto spb = rate * 60.0 / 120.0; // 22050
    struct Case { const char* name; double ppq; float offset; float downbeat; double length; double target; };
    // Target is (ppq + offset - downbeat) beats of 22050 samples, wrapped into the track. For
    // example, 10 + 0.5 - 2 = 8.5 beats, and 0 - 3 = -3 wraps to 117 beats. Beat 125 lies past the
    // 120-beat track and wraps to 5. The offset clamps to 16 and the downbeat to 64, so 100 - 64 =
    // 36.
    const Case cases[] = {
        { "offset and downbeat", 10.0, 0.5f, 2.0f, minute, 8.5 * spb },
        { "negative beat wraps", 0.0, 0.0f, 3.0f, minute, minute - 3.0 * spb },
        { "past the end wraps", 125.0, 0.0f, 0.0f, minute, 5.0 * spb },
        { "track shorter than a beat", 1.0, 0.0f, 0.0f, 10000.0, std::fmod (spb, 10000.0) },
        { "offset clamps to 16", 0.0, 40.0f, 0.0f, minute, 16.0 * spb },
        { "downbeat clamps to 64", 100.0, 0.0f, 90.0f, minute, 36.0 * spb },
    };

    for (const auto& c : cases)
    {
        const auto grid = Engine::makeGrid ({}, 120.0f, c.offset, c.downbeat, TI::normal, Mode::strict);
        const auto plan = Engine::makePlaybackPlan ({ 120.0, true, c.ppq }, grid, rate, c.length, true);
        ASSERT_TRUE (plan.hasTarget) << c.name;
        EXPECT_NEAR (plan.targetPosition, c.target, 1e-6) << c.name;
        EXPECT_GE (plan.targetPosition, 0.0) << c.name;
        EXPECT_LT (plan.targetPosition, c.length) << c.name;
    }

    // No target without a usable rate.
    const auto grid = Engine::makeGrid ({}, 120.0f, 0.0f, 0.0f, TI::normal, Mode::strict);
    // A rate of 1 Hz counts as unusable and gives no target. A NaN ppq turns sync off altogether.
    EXPECT_FALSE (Engine::makePlaybackPlan ({ 120.0, true, 1.0 }, grid, 1.0, minute, true).hasTarget);
    EXPECT_FALSE (Engine::makePlaybackPlan ({ 120.0, true, NAN }, grid, rate, minute, true).syncActive);
}

TEST (BeatSync, SyncedDeckLoopsAtTheLastWholeBeatOfItsTrack)
{
    // 126 BPM: 21000 samples a beat. A track of 73.5 beats loops at beat
    // 73, so the target after the loop point lies on the beat; a track of a
    // whole number of beats (to within a sample) keeps its own length.
    const auto spb = 21000.0;
    struct Case { const char* name; double length; double loop; double ppq; double target; };
    // On the third pass, ppq 229 wraps modulo the 73-beat loop to 10. A track 0.6 samples short of
    // 74 beats keeps its own length. A half-beat track has no whole beat, so it loops at its full
    // length, and ppq 1 wraps to 0.
    const Case cases[] = {
        { "73.5 beats", 73.5 * spb, 73.0 * spb, 73.25, 0.25 * spb },
        { "73.5 beats, third pass", 73.5 * spb, 73.0 * spb, 3 * 73.0 + 10.0, 10.0 * spb },
        { "74 beats", 74.0 * spb, 74.0 * spb, 74.25, 0.25 * spb },
        { "74 beats less a sample", 74.0 * spb - 0.6, 74.0 * spb - 0.6, 10.0, 10.0 * spb },
        { "half a beat", 0.5 * spb, 0.5 * spb, 1.0, std::fmod (spb, 0.5 * spb) },
    };

    const auto grid = Engine::makeGrid ({}, 126.0f, 0.0f, 0.0f, TI::normal, Mode::strict);

    for (const auto& c : cases)
    {
        const auto plan = Engine::makePlaybackPlan ({ 126.0, true, c.ppq }, grid, rate, c.length, true);
        ASSERT_TRUE (plan.hasTarget) << c.name;
        EXPECT_NEAR (plan.loopLength, c.loop, 1e-6) << c.name;
        EXPECT_NEAR (plan.targetPosition, c.target, 1e-6) << c.name;
    }

    // An unsynced deck loops its whole track.
    EXPECT_NEAR (Engine::makePlaybackPlan ({ 126.0, true, 10.0 }, grid, rate, 73.5 * spb, false).loopLength, 73.5 * spb, 1e-9);
}

TEST (BeatSync, GrooveAndAnchorFollowTheMarkers)
{
    const auto spb = rate * 60.0 / 120.0;

    // A hand-made grid whose second anchor lands a beat late: beat 4 of the
    // track is to sound on beat 5.
    auto grid = Engine::makeGrid ({}, 120.0f, 0.0f, 0.0f, TI::normal, Mode::anchor);
    // Markers pair transport beats 0 and 4 with track beats 0 and 5. By the table below, anchor
    // interpolates between them, so ppq 2 lands on 2 × 5 / 4 = 2.5 track beats.
    grid.markers = { { 0.0, 0.0, 0.0, false }, { 4.0, 5.0, 4.0 * spb, false } };

    struct Case { const char* name; Mode mode; double ppq; double targetBeats; };
    // Groove starts from the strict target, 2.0 at ppq 2, and moves toward the anchor value by at
    // most 0.2 beat, giving 2.2. At ppq 0.2 the anchor value is 0.25, only 0.05 away, so groove
    // reaches it. Past the last marker, anchor stays on its track beat 5.
    const Case cases[] = {
        { "anchor maps through the markers", Mode::anchor, 2.0, 2.5 },
        { "groove nudges by at most 0.2 beat", Mode::groove, 2.0, 2.2 },
        { "groove nudges less when close", Mode::groove, 0.2, 0.25 },
        { "anchor after the last marker holds it", Mode::anchor, 10.0, 5.0 },
        { "strict ignores the markers", Mode::strict, 2.0, 2.0 },
    };

    for (const auto& c : cases)
    {
        grid.syncMode = (int) c.mode;
        const auto plan = Engine::makePlaybackPlan ({ 120.0, true, c.ppq }, grid, rate, minute, true);
        EXPECT_NEAR (plan.targetPosition, c.targetBeats * spb, 1e-6) << c.name;
    }

    // Before the first marker Anchor lands on it.
    grid.markers = { { 2.0, 2.0, 2.0 * spb, false }, { 3.0, 3.0, 3.0 * spb, false } };
    grid.syncMode = (int) Mode::anchor;
    // At ppq 0.5, before the first marker, anchor clamps to that marker's 2 beats.
    EXPECT_NEAR (Engine::makePlaybackPlan ({ 120.0, true, 0.5 }, grid, rate, minute, true).targetPosition, 2.0 * spb, 1e-6);

    // With fewer than two markers both behave like Strict, which counts the
    // beats from the grid's first beat.
    for (const auto mode : { Mode::groove, Mode::anchor })
    {
        // One beat at sample 1000 and no onsets give a single marker. The target is then counted
        // strictly from that first beat: 1000 + 7.25 × 22050.
        auto single = Engine::makeGrid (analysisWith ({ 1000.0 }, {}), 120.0f, 0.0f, 0.0f, TI::normal, mode);
        EXPECT_NEAR (Engine::makePlaybackPlan ({ 120.0, true, 7.25 }, single, rate, minute, true).targetPosition,
                     1000.0 + 7.25 * spb, 1e-6);
    }
}

TEST (BeatSync, GridMarkersAndTheirOrder)
{
    // 120 BPM taken half-time: 44100 samples per beat.
    const auto grid = Engine::makeGrid (analysisWith ({ 0.0, 22050.0, 44100.0 }, { 22050.0, 30000.0, 44100.0 }),
                                        120.0f, -20.0f, 70.0f, TI::halfTime, Mode::groove);

    EXPECT_FLOAT_EQ (grid.analyzedBpm, 120.0f);
    EXPECT_FLOAT_EQ (grid.sourceBpm, 120.0f);
    // The offset of -20 clamps to -16 and the downbeat of 70 to 64. Both analysed and source BPM
    // stay 120 even though the grid is taken half-time.
    EXPECT_FLOAT_EQ (grid.beatOffset, -16.0f);
    EXPECT_DOUBLE_EQ (grid.downbeat, 64.0);
    EXPECT_EQ (grid.beats.size(), 3u);
    EXPECT_EQ (grid.onsets.size(), 3u);

    // Exact sort key: source beat, and an onset before a beat at the same place.
    struct Expected { double sourceBeat; bool fromOnset; };
    // Beats at 0, 22050 and 44100 become source beats 0, 0.5 and 1 at 44100 samples a beat. Onsets
    // become 0.5, about 0.68 and 1. Where a beat and an onset coincide, the onset sorts first, and
    // each marker's target beat equals its source beat.
    const Expected expected[] = { { 0.0, false }, { 0.5, true }, { 0.5, false }, { 30000.0 / 44100.0, true },
                                  { 1.0, true }, { 1.0, false } };
    ASSERT_EQ (grid.markers.size(), 6u);

    for (size_t i = 0; i < 6; ++i)
    {
        EXPECT_DOUBLE_EQ (grid.markers[i].sourceBeat, expected[i].sourceBeat) << i;
        EXPECT_DOUBLE_EQ (grid.markers[i].targetBeat, expected[i].sourceBeat) << i;
        EXPECT_EQ (grid.markers[i].fromOnset, expected[i].fromOnset) << i;
    }

    // Without a usable analysis rate beats are numbered by index and every
    // onset sits at 0, onsets first.
    const auto byIndex = Engine::makeGrid (analysisWith ({ 100.0, 200.0, 300.0 }, { 250.0, 50.0 }, 0.0), 120.0f,
                                           0.0f, 0.0f, TI::normal, Mode::anchor);
    // With rate 0 the three beats become 0, 1 and 2, and both onsets sit at 0 ahead of beat 0.
    const double beatsByIndex[] = { 0.0, 0.0, 0.0, 1.0, 2.0 };
    const bool onsetFlags[] = { true, true, false, false, false };
    ASSERT_EQ (byIndex.markers.size(), 5u);

    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_DOUBLE_EQ (byIndex.markers[i].sourceBeat, beatsByIndex[i]) << i;
        EXPECT_EQ (byIndex.markers[i].fromOnset, onsetFlags[i]) << i;
    }
}

TEST (BeatSync, ViewGridPlansExactlyLikeTheCopiedGrid)
{
    // Beats every 20000.3 samples from 1000 on; onsets irregular, some on a
    // beat, some before the first and after the last beat.
    std::vector<double> beats;
    for (int i = 0; i < 120; ++i)
        beats.push_back (1000.0 + 20000.3 * i);

    // The onsets include values before the first beat, exactly on a beat, a hair after one
    // (21000.31 against beat 21000.3) and past the last beat, so that tie and edge handling must
    // match between view and copy.
    std::vector<double> onsets { 10.0, 1000.0, 7777.7, 21000.3, 21000.31, 500000.0, 2380000.0, 2400000.0 };

    for (const auto analysisRate : { rate, 0.0 })
    {
        const auto analysis = analysisWith (beats, onsets, analysisRate);

        for (const auto mode : { Mode::groove, Mode::anchor })
        {
            for (const auto bpm : { 120.0f, 132.3f })
            {
                const auto copied = Engine::makeGrid (analysis, bpm, 0.25f, 1.0f, TI::normal, mode);
                const auto view = Engine::makeGridView (analysis, bpm, 0.25f, 1.0f, TI::normal, mode);
                // The view stores no marker vector yet reports the same marker count. Plans are
                // compared with exact equality every 0.137 ppq, from before zero to past the
                // track, for both analysis rates, both modes and two tempi.
                EXPECT_TRUE (view.markers.empty());
                EXPECT_EQ (view.numMarkers(), copied.numMarkers());

                for (double ppq = -3.0; ppq < 140.0; ppq += 0.137)
                {
                    const TransportSync::Snapshot snap { 126.0, true, ppq };
                    const auto a = Engine::makePlaybackPlan (snap, copied, rate, 2500000.0, true);
                    const auto b = Engine::makePlaybackPlan (snap, view, rate, 2500000.0, true);
                    ASSERT_EQ (a.targetPosition, b.targetPosition) << "ppq " << ppq << " rate " << analysisRate;
                    ASSERT_EQ (a.hasTarget, b.hasTarget);
                    ASSERT_EQ (a.timeRatio, b.timeRatio);
                }
            }
        }
    }
}

TEST (BeatSync, AudioThreadPlanningAllocatesNothing)
{
    std::vector<double> beats;
    for (int i = 0; i < 2000; ++i)
        beats.push_back (500.0 + 22050.0 * i);

    const auto analysis = analysisWith (beats, { 300.0, 9000.0, 44100.0 });
    const WarpEngine engine;

    // Only building the grid view and planning with WarpEngine run inside the counting scope, 50
    // times over a 2000-beat analysis. The sum keeps the results in use and proves something was
    // planned.
    AllocationCounter::Scope scope;
    double sum = 0.0;

    for (int block = 0; block < 50; ++block)
    {
        const auto grid = Engine::makeGridView (analysis, 124.0f, 0.5f, 0.0f, TI::halfTime, Mode::anchor);
        const auto plan = engine.makePlan ({ 128.0, true, block * 0.1 }, grid, rate, 4.0e7, 2.0f, true, true);
        sum += plan.playback.targetPosition + plan.resampleRate;
    }

    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (sum, 0.0);
}

TEST (BeatSync, TransportBeatsLandOnTheTracksFirstBeatGrid)
{
    // The track's beats start 5000 samples in: a whole transport beat must
    // land on one of them in every targeting mode, and half a beat between.
    std::vector<double> beats;
    for (int i = 0; i < 100; ++i)
        beats.push_back (5000.0 + 22050.0 * i);

    // Beats start 5000 samples in, 22050 apart. Every mode, with a view or a copied grid, must map
    // ppq p to 5000 + 22050 × p, so 17.5 falls halfway between two beats.
    const auto analysis = analysisWith (beats, { 5000.0, 27050.0 });

    for (const auto mode : { Mode::strict, Mode::groove, Mode::anchor })
    {
        for (const auto view : { false, true })
        {
            const auto grid = view ? Engine::makeGridView (analysis, 120.0f, 0.0f, 0.0f, TI::normal, mode)
                                   : Engine::makeGrid (analysis, 120.0f, 0.0f, 0.0f, TI::normal, mode);

            for (const auto ppq : { 0.0, 3.0, 17.0, 17.5 })
            {
                const auto plan = Engine::makePlaybackPlan ({ 120.0, true, ppq }, grid, rate, minute, true);
                ASSERT_TRUE (plan.hasTarget);
                EXPECT_NEAR (plan.targetPosition, 5000.0 + 22050.0 * ppq, 1.0e-6) << "mode " << (int) mode << " ppq " << ppq;
            }
        }
    }
}
