// Tempo and key of the track analysis on short generated songs in styles
// whose metrical level, lack of a beat or key is easy to get wrong.

#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/SongSignals.h"

#include <gtest/gtest.h>

namespace
{
using SongSignals::Song;
using SongSignals::Style;

Song song (Style style, double bpm, int tonic = 0, bool minor = false, int progression = 0, int seed = 1)
{
    Song s;
    s.style = style;
    s.bpm = bpm;
    s.tonic = tonic;
    s.minor = minor;
    s.progression = progression;
    s.seconds = 12.0;
    s.seed = seed;
    return s;
}
} // namespace

TEST (TrackAnalysisStyles, TempoIsTheBeatNotARelatedLevel)
{
    // Triplet and swing feels, busy hats, two-step and dembow patterns read
    // 2/3, 4/3 or half of their tempo when a single correlation peak decides.
    const Song cases[] = {
        song (Style::shuffle, 130.0),        song (Style::tripletFeel, 100.0), song (Style::swing, 140.0, 2),
        song (Style::rock, 150.0, 7),        song (Style::breakbeat, 137.0, 9), song (Style::drumAndBass, 174.0, 4, true),
        song (Style::reggaeton, 95.0, 5, true), song (Style::waltz, 160.0, 10),  song (Style::fourOnTheFloor, 126.5, 3),
    };

    for (const auto& s : cases)
    {
        const auto a = TrackAnalyzer::analyze (SongSignals::render (s), s.sampleRate);
        EXPECT_NEAR (a.bpm, s.bpm, 0.01 * s.bpm) << SongSignals::describe (s);
    }
}

TEST (TrackAnalysisStyles, MaterialWithoutABeatHasNoTempoAndNoBeats)
{
    const Song cases[] = {
        song (Style::noise, 120.0, 0, false, 0, 3), song (Style::noise, 120.0, 0, false, 0, 4), // white, pink
        song (Style::tone, 120.0, 0, false, 0, 3),  song (Style::tone, 120.0, 0, false, 0, 4),  // sine, slowly beating pair
        song (Style::tone, 120.0, 0, false, 0, 5),  song (Style::padsOnly, 100.0, 9, true, 2),  // detuned organ, chords
    };

    for (const auto& s : cases)
    {
        const auto a = TrackAnalyzer::analyze (SongSignals::render (s), s.sampleRate);
        EXPECT_FLOAT_EQ (a.bpm, 0.0f) << SongSignals::describe (s) << " seed " << s.seed;
        EXPECT_TRUE (a.beats.empty()) << SongSignals::describe (s) << " seed " << s.seed;
    }
}

TEST (TrackAnalysisStyles, ProgressionsWithBassAndDrumsReadTheirKey)
{
    // Overtones of the bass and the chords must not pull a minor key to its
    // parallel major, nor a key to the one a fifth up; a loop must read the
    // key it starts from when its relative sounds the same chords.
    struct Case { const char* what; Song song; };
    const Case cases[] = {
        { "i iv V7 i in D minor", song (Style::fourOnTheFloor, 124.0, 2, true, 2) },
        { "I IV V7 I in G major", song (Style::breakbeat, 96.0, 7, false, 1) },
        { "i VII VI VII in A minor (not C or G major)", song (Style::rock, 118.0, 9, true, 3) },
        { "i iv v i in E minor pads (not E major)", song (Style::padsOnly, 90.0, 4, true, 1) },
        { "i VI III VII in F# minor (not A major)", song (Style::swing, 132.0, 6, true, 0) },
        { "I V vi IV in A major (not F# minor)", song (Style::reggaeton, 94.0, 9, false, 0) },
        { "ii V7 I I in Bb major (not C minor or F major)", song (Style::shuffle, 104.0, 10, false, 4) },
        { "i VI iv V in C minor (not Eb major)", song (Style::waltz, 150.0, 0, true, 4) },
    };

    for (const auto& c : cases)
    {
        const auto a = TrackAnalyzer::analyze (SongSignals::render (c.song), c.song.sampleRate);
        EXPECT_EQ (a.key, c.song.tonic) << c.what << ": " << SongSignals::describe (c.song);
        EXPECT_EQ (a.minor, c.song.minor) << c.what << ": " << SongSignals::describe (c.song);
        EXPECT_GT (a.keyConfidence, 0.0f) << c.what;
    }
}
