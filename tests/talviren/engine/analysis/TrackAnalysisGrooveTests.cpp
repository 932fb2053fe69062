// Tempo, metrical level and beat grid of the track analysis on drum grooves
// of the genres where they go wrong: fast genres read at half tempo, slow
// grooves read double, a busy arrangement read as having no tempo, and a
// pickup before the first downbeat shifting the grid.

#include "engine/sync/BeatSyncEngine.h"
#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/GrooveSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using GrooveSignals::Groove;
using GrooveSignals::Lead;

Groove groove (const char* name, double bpm, const char* kick, const char* snare, const char* hats, double swing = 0.0,
               double jitterSeconds = 0.004)
{
    Groove g;
    g.name = name;
    g.bpm = bpm;
    g.kick = kick;
    g.snare = snare;
    g.hats = hats;
    g.swing = swing;
    g.jitterSeconds = jitterSeconds;
    return g;
}

/** Median distance in seconds of the analysis beats after the first
    downbeat to the nearest true beat. */
double medianGridError (const Groove& g, const TrackAnalysis& a)
{
    const auto period = 60.0 / g.bpm;
    std::vector<double> errors;

    for (const auto b : a.beats)
    {
        const auto t = b / a.sampleRate;

        if (t >= GrooveSignals::downbeatSeconds (g))
        {
            const auto phase = std::fmod (t - GrooveSignals::downbeatSeconds (g), period);
            errors.push_back (std::min (phase, period - phase));
        }
    }

    if (errors.empty())
        return 1.0;

    std::nth_element (errors.begin(), errors.begin() + (long) errors.size() / 2, errors.end());
    return errors[errors.size() / 2];
}
} // namespace

TEST (TrackAnalysisGrooves, FastGenresReadAtFullTempo)
{
    // Read at the tempo of the kick and snare of the fast bar, not at the
    // half-time pulse the two-beat pattern also makes.
    const Groove cases[] = {
        groove ("drum and bass two-step", 174.0, "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x."),
        groove ("drum and bass, ghost snares", 165.0, "x.........x..x..", "....x..g....x..g", "xgxgxgxgxgxgxgxg"),
        groove ("jungle break", 170.0, "x.x.......x.....", "....x..g.g..x...", "x.x.x.x.x.x.x.x."),
        groove ("fast rock", 150.0, "x.....x.x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.008),
        groove ("punk", 178.0, "x.x.x.x.x.x.x.x.", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.008),
        groove ("hard techno", 145.0, "x...x...x...x...", "", "..x...x...x...x."),
    };

    for (const auto& g : cases)
    {
        const auto a = TrackAnalyzer::analyze (GrooveSignals::render (g), g.sampleRate);
        EXPECT_NEAR (a.bpm, g.bpm, 0.01 * g.bpm) << g.name;
    }
}

TEST (TrackAnalysisGrooves, SlowGroovesAreNotDoubled)
{
    // A backbeat on 2 and 4 of the slow bar, however busy the hats or the
    // kick's syncopation, or a dembow's snare answering a kick on every beat.
    const Groove cases[] = {
        groove ("boom bap", 90.0, "x......x..x.....", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.2, 0.008),
        groove ("lo-fi hip-hop, sixteenth hats", 85.0, "x.........x..x..", "....x.......x...", "xxxxxxxxxxxxxxxx", 0.25, 0.01),
        groove ("dembow", 88.0, "x...x...x...x...", "...x..x....x..x.", "x.x.x.x.x.x.x.x."),
        groove ("slow funk", 92.0, "x..x..x...x..x..", "....x..g.g..x..g", "xgxgxgxgxgxgxgxg", 0.1, 0.008),
        groove ("ballad", 74.0, "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.01),
    };

    for (const auto& g : cases)
    {
        const auto a = TrackAnalyzer::analyze (GrooveSignals::render (g), g.sampleRate);
        EXPECT_NEAR (a.bpm, g.bpm, 0.01 * g.bpm) << g.name;
    }
}

TEST (TrackAnalysisGrooves, SteadyTracksHaveATempoHoweverBusy)
{
    // A steady groove always has a tempo: whether its beat repeats more
    // exactly by the bar than by the beat (a dembow), or a busy arrangement
    // (pumping chords over a noise bed and a sub bass, a dotted-eighth
    // arpeggio, off-beat stabs, chops anywhere) plays over it.
    struct Case { Groove groove; bool busy; };
    const Case cases[] = {
        { groove ("dembow at 88", 88.0, "x...x...x...x...", "...x..x....x..x.", "x.x.x.x.x.x.x.x."), false },
        { groove ("dembow at 100", 100.0, "x...x...x...x...", "...x..x....x..x.", ""), true },
        { groove ("four-on-the-floor at 124", 124.0, "x...x...x...x...", "....x.......x...", "..x...x...x...x.", 0.0, 0.002), true },
        { groove ("four-on-the-floor at 128", 128.0, "x...x...x...x...", "....x.......x...", "xxxxxxxxxxxxxxxx", 0.0, 0.002), true },
        { groove ("four-on-the-floor at 132", 132.0, "x...x...x...x...", "", "..x...x...x...x.", 0.0, 0.002), true },
    };

    for (const auto& c : cases)
    {
        auto g = c.groove;
        g.dense = c.busy;
        const auto a = TrackAnalyzer::analyze (GrooveSignals::render (g), g.sampleRate);

        EXPECT_NEAR (a.bpm, g.bpm, 0.01 * g.bpm) << g.name << (c.busy ? " under a busy arrangement" : "");
        EXPECT_FALSE (a.beats.empty()) << g.name;
    }
}

TEST (TrackAnalysisGrooves, GridSitsOnTheBeatsNotOnAPickupBeforeTheDownbeat)
{
    struct Case { const char* what; Lead lead; };
    const Case cases[] = {
        { "melodic pickup", Lead::melodicPickup }, { "triplet tom fill", Lead::tomFill }, { "noise swell", Lead::swell },
        { "nothing before the downbeat", Lead::none },
    };

    for (const auto& c : cases)
    {
        for (const auto bpm : { 96.0, 126.0 })
        {
            auto g = groove ("pickup", bpm, "x...x...x...x...", "....x.......x...", "..x...x...x...x.");
            g.lead = c.lead;
            const auto a = TrackAnalyzer::analyze (GrooveSignals::render (g), g.sampleRate);
            const auto downbeat = GrooveSignals::downbeatSeconds (g) * g.sampleRate;

            ASSERT_NEAR (a.bpm, bpm, 0.01 * bpm) << c.what;
            EXPECT_LT (medianGridError (g, a), 0.012) << c.what << " at " << bpm << " BPM";

            // The first onset keeps its meaning: the pickup, where there is
            // one (a swell has its onset wherever its rise is steep enough).
            if (c.lead == Lead::none)
            {
                EXPECT_NEAR (a.firstOnsetSample, downbeat, 1024.0) << c.what;
            }
            else if (c.lead != Lead::swell)
            {
                EXPECT_LT (a.firstOnsetSample, downbeat - 0.2 * g.sampleRate * 60.0 / bpm) << c.what;
            }

            // Synced to a playing transport, a whole transport beat lands on a beat of the track.
            const auto grid = BeatSyncEngine::makeGrid (a, a.bpm, 0.0f, 0.0f, BeatSyncEngine::TempoInterpretation::normal,
                                                        BeatSyncEngine::SyncMode::strict);
            const auto plan = BeatSyncEngine::makePlaybackPlan ({ (double) a.bpm, true, 16.0 }, grid, a.sampleRate,
                                                                g.seconds * g.sampleRate, true);
            const auto spb = a.sampleRate * 60.0 / a.bpm;
            const auto offBeat = std::fmod (plan.targetPosition - downbeat + 100.0 * spb, spb);

            ASSERT_TRUE (plan.hasTarget);
            EXPECT_LT (std::min (offBeat, spb - offBeat), 0.012 * a.sampleRate) << c.what << " at " << bpm << " BPM";
        }
    }
}

TEST (TrackAnalysisGrooves, TempoJustOutsideTheSearchedRangeIsNotHeldAtItsEdge)
{
    // A beat a little faster than the fastest tempo searched (or slower than
    // the slowest) is read at its own tempo or its octave, never at the
    // range's edge, where the grid would walk off the beats within bars.
    const Groove cases[] = {
        groove ("fast four to the floor", 187.5, "x...x...x...x...", "....x.......x...", "x.x.x.x.x.x.x.x."),
        groove ("fast four to the floor, nearer the edge", 185.5, "x...x...x...x...", "....x.......x...", "x.x.x.x.x.x.x.x."),
        groove ("fast breakbeat", 190.0, "x.........x.....", "....x.......x...", "x.x.x.x.x.x.x.x."),
        groove ("fast punk", 196.0, "x.x.x.x.x.x.x.x.", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.002),
        groove ("slow ballad", 68.5, "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.002),
        groove ("slow ballad, nearer the edge", 69.5, "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.", 0.0, 0.002),
        groove ("slow hip-hop", 66.0, "x......x..x.....", "....x.......x...", "x.x.x.x.x.x.x.x."),
    };

    for (const auto& g : cases)
    {
        const auto a = TrackAnalyzer::analyze (GrooveSignals::render (g), g.sampleRate);
        const auto octave = a.bpm > 0.75 * g.bpm && a.bpm < 1.5 * g.bpm ? 1.0 : a.bpm < g.bpm ? 0.5 : 2.0;
        EXPECT_NEAR (a.bpm, octave * g.bpm, 0.002 * g.bpm) << g.name;

        // Read at double, every grid line is a beat or the half-way point.
        auto counted = g;
        counted.bpm *= std::max (octave, 1.0);
        EXPECT_LT (medianGridError (counted, a), 0.010) << g.name;
    }
}
