// Tempo and key of the track analysis on short scores of the kinds that
// music people composed made it misread: half-time grooves at 140-160 BPM
// read at half tempo, steady pieces without drums read as having no tempo,
// slow pieces read double, 3+3+2 rhythms read at 4/3 or 2/3 of the beat,
// and keys read a fifth off, as the relative or the parallel key, or not at
// all. Each score is a few bars written out note by note (ScoreSignals).

#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/ScoreSignals.h"

#include <gtest/gtest.h>

namespace
{
using ScoreSignals::makeScore;
using ScoreSignals::Part;
using ScoreSignals::Score;
using ScoreSignals::Voice;

void expectTempo (const Score& s)
{
    const auto a = TrackAnalyzer::analyze (ScoreSignals::render (s), s.sampleRate);
    EXPECT_NEAR (a.bpm, s.bpm, 0.01 * s.bpm) << s.name;
}

const char* keyName (int key, bool minor)
{
    static const char* major[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    static const char* minorNames[] { "c", "c#", "d", "eb", "e", "f", "f#", "g", "g#", "a", "bb", "b" };
    return key < 0 ? "none" : (minor ? minorNames : major)[key];
}
} // namespace

TEST (TrackAnalysisScores, HalfTimeFeelsAt140To160ReadAtFullTempo)
{
    // The snare on beat 3 of the bar, or kick and snare on every other
    // beat, over hats and a bass moving at the full tempo, or a fast tune
    // whose chords change every other beat: a DJ counts the full tempo.
    const Score cases[] = {
        makeScore ("half-time, snare on 3, at 150", 150.0, { { Voice::bass, "E2:0.5 r:1 E2:0.5 G2:0.5 r:0.5 A2:0.5 r:0.5" } },
                   "x.........x.....", "........x.......", "x.x.x.x.x.x.x.x."),
        makeScore ("kick and snare every other beat, at 144", 144.0,
                   { { Voice::bass, "D2:0.5 D2:0.5 r:1 F2:0.5 F2:0.5 r:1" }, { Voice::pad, "D4+F4+A4:8 C4+E4+G4:8" } },
                   "x.......x.......", "....x.......x...", "..x...x...x...x."),
        makeScore ("kick on 1, snare on 3, quarter hats and an eighth bass, at 140", 140.0,
                   { { Voice::bass, "E2:0.5 E2:0.5 E2:0.5 E2:0.5 G2:0.5 G2:0.5 A2:0.5 A2:0.5" } },
                   "x...............", "........x.......", "x...x...x...x..."),
        makeScore ("bass on every beat under a pad, kick and snare every other beat, at 152", 152.0,
                   { { Voice::bass, "C2:1 C2:1 C2:1 C2:1 Ab1:1 Ab1:1 Bb1:1 Bb1:1" }, { Voice::pad, "C4+Eb4+G4:4 Ab3+C4+Eb4:4" } },
                   "x.......x.......", "....x.......x...", ""),
    };

    for (const auto& s : cases)
        expectTempo (s);
}

TEST (TrackAnalysisScores, SteadyPiecesWithoutDrumsHaveATempo)
{
    // Chords, a bass line, a melody in time or voices in counterpoint have a
    // tempo, drums or not; so has a pumping pad over a steady kick.
    auto pumping = makeScore ("pumping pad over a busy kick at 128", 128.0,
                              { { Voice::pad, "A3+C4+E4+G4:8 F3+A3+C4+E4:8" }, { Voice::bass, "A1:0.25 r:0.25 A1:0.25 r:0.25" } },
                              "x...x...x...x...", "", "xxxxxxxxxxxxxxxx");
    pumping.pump = true;

    const Score cases[] = {
        makeScore ("piano chords on every beat at 96", 96.0, { { Voice::piano, "C4+E4+G4:1 C4+E4+G4:1 C4+E4+G4:1 C4+E4+G4:1 "
                                                                                "A3+C4+F4:1 A3+C4+F4:1 B3+D4+G4:1 B3+D4+G4:1" },
                                                              { Voice::piano, "C3:2 G2:2 F2:2 G2:2" } }),
        makeScore ("strings: half-note chords, walking bass at 80", 80.0,
                   { { Voice::strings, "E4+G4+C5:2 F4+A4+C5:2 D4+G4+B4:2 E4+G4+C5:2" },
                     { Voice::strings, "C3:1 E3:1 F3:1 A3:1 G3:1 B2:1 C3:1 G2:1" } }),
        makeScore ("two voices in counterpoint, eighths at 72", 72.0,
                   { { Voice::organ, "D4:0.5 A4:0.5 F4:0.5 D4:0.5 C#4:0.5 D4:0.5 E4:0.5 F4:0.5 G4:0.5 F4:0.5 E4:0.5 D4:0.5 C#4:1 A3:1" },
                     { Voice::organ, "D3:1 D3:1 A2:1 A2:1 Bb2:1 G2:1 A2:2" } }),
        makeScore ("a tune with chords at 112", 112.0,
                   { { Voice::piano, "G4:1 G4:0.5 A4:0.5 B4:1 G4:1 C5:1.5 B4:0.5 A4:2 B4:1 A4:0.5 G4:0.5 F#4:1 D4:1 G4:3 r:1" },
                     { Voice::organ, "G3+B3+D4:4 C4+E4+G4:2 D4+F#4+A4:2 D4+F#4+A4:4 G3+B3+D4:4" } }),
        pumping,
    };

    for (const auto& s : cases)
        expectTempo (s);
}

TEST (TrackAnalysisScores, SlowPiecesAreNotDoubled)
{
    const Score cases[] = {
        makeScore ("piano ballad, eighth-note arpeggios at 86", 86.0,
                   { { Voice::piano, "C3:0.5 G3:0.5 C4:0.5 E4:0.5 A2:0.5 E3:0.5 A3:0.5 C4:0.5 F2:0.5 C3:0.5 F3:0.5 A3:0.5 "
                                     "G2:0.5 D3:0.5 G3:0.5 B3:0.5" },
                     { Voice::strings, "E5:2 C5:2 A4:2 B4:2" } }),
        makeScore ("slow groove at 84, backbeat and eighth hats", 84.0, { { Voice::bass, "F2:1.5 F2:0.5 r:1 C2:1" } },
                   "x......x..x.....", "....x.......x...", "x.x.x.x.x.x.x.x."),
        makeScore ("hymn in quarter-note chords at 70", 70.0,
                   { { Voice::organ, "D4+F#4+A4:1 D4+G4+B4:1 E4+A4+C#5:1 D4+F#4+A4:1 D4+G4+B4:1 D4+F#4+A4:1 C#4+E4+A4:2" },
                     { Voice::organ, "D3:1 G2:1 A2:1 F#2:1 G2:1 D3:1 A2:2" } }),
    };

    for (const auto& s : cases)
        expectTempo (s);
}

TEST (TrackAnalysisScores, ThreePlusThreePlusTwoKeepsTheQuarterNote)
{
    // Accents every three sixteenths, then two: the beat stays the quarter
    // note under them.
    const Score cases[] = {
        makeScore ("tresillo kick and bass at 100", 100.0, { { Voice::bass, "A1:0.75 A1:0.75 A1:0.5 G1:0.75 G1:0.75 G1:0.5" } },
                   "x..x..x.x..x..x.", "....x.......x...", "x.x.x.x.x.x.x.x."),
        makeScore ("3+3+2 piano comping at 120", 120.0,
                   { { Voice::piano, "C4+E4+G4:0.75 C4+E4+G4:0.75 C4+E4+G4:0.5 F4+A4+C5:0.75 F4+A4+C5:0.75 F4+A4+C5:0.5" },
                     { Voice::bass, "C2:1 C2:1 F2:1 F2:1" } }),
        makeScore ("3+3+3+3+2+2 drums at 96", 96.0, { { Voice::bass, "D2:0.75 D2:0.75 D2:0.75 D2:0.75 D2:0.5 D2:0.5" } },
                   "x..x..x..x..x.x.", "....x.......x...", "xxxxxxxxxxxxxxxx"),
    };

    for (const auto& s : cases)
        expectTempo (s);
}

TEST (TrackAnalysisScores, KeyHoldsOnRealHarmony)
{
    // The tonic, not its fifth, relative or parallel: cadences on the tonic,
    // the bass on the chords' roots, dominants leading home; and a tune
    // played alone has the key of its notes.
    struct Case
    {
        Score score;
        int key;
        bool minor;
    };

    const Case cases[] = {
        { makeScore ("march in Bb: I IV V7 I", 112.0,
                     { { Voice::organ, "D4+F4+Bb4:2 D4+F4+Bb4:2 Eb4+G4+Bb4:2 Eb4+G4+C5:2 C4+Eb4+F4+A4:2 C4+Eb4+F4+A4:2 D4+F4+Bb4:4" },
                       { Voice::bass, "Bb2:1 F2:1 Bb2:1 F2:1 Eb2:1 Bb2:1 Eb2:1 C2:1 F2:1 C2:1 F2:1 A1:1 Bb1:2 F2:2" } },
                     "x.......x.......", "....x.......x..."),
          10, false },
        { makeScore ("tune with chords in G", 100.0,
                     { { Voice::piano, "B4:1 A4:0.5 G4:0.5 A4:1 B4:1 C5:1 B4:1 A4:2 B4:1 D5:1 C5:1 A4:1 G4:4" },
                       { Voice::piano, "G3+B3+D4:4 C4+E4+G4:2 D4+F#4+A4:2 C4+E4+G4:2 D4+F#4+A4:2 G3+B3+D4:4" },
                       { Voice::bass, "G2:2 D2:2 C2:2 D2:2 C2:2 D2:2 G2:4" } }),
          7, false },
        { makeScore ("A minor: i iv V i", 90.0,
                     { { Voice::strings, "A3+C4+E4:4 A3+D4+F4:4 G#3+B3+E4:4 A3+C4+E4:4" },
                       { Voice::bass, "A2:2 E2:2 D2:2 A2:2 E2:2 B1:2 A2:4" } }),
          9, true },
        { makeScore ("E minor with its major dominant", 96.0,
                     { { Voice::piano, "E4+G4+B4:2 E4+G4+B4:2 C4+E4+A4:2 D#4+F#4+B4:2 E4+G4+B4:2 A3+C4+E4:2 F#3+B3+D#4:2 G3+B3+E4:2" },
                       { Voice::bass, "E2:2 E2:2 A2:2 B1:2 E2:2 A2:2 B1:2 E2:2" } },
                     "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x."),
          4, true },
        { makeScore ("D major, V7 to I cadences", 120.0,
                     { { Voice::organ, "D4+F#4+A4:4 C#4+E4+G4+A4:4 D4+F#4+A4:4 G3+B3+D4:2 C#4+E4+G4+A4:2" },
                       { Voice::bass, "D2:2 A2:2 A1:2 E2:2 D2:2 F#2:2 G2:2 A2:2" } }),
          2, false },
        { makeScore ("march in Db that opens on its subdominant", 104.0,
                     { { Voice::organ, "Gb3+Bb3+Db4:4 F3+Ab3+Db4:4 F3+Ab3+Db4:4 F3+Ab3+Db4:4 Gb3+Bb3+Db4:2 F3+Ab3+Db4:2" },
                       { Voice::bass, "Gb2:2 Db2:2 Db2:2 Ab1:2 Db2:2 Ab1:2 Db2:2 Ab1:2 Gb2:2 Db2:2" } },
                     "x.......x.......", "....x.......x..."),
          1, false },
        { makeScore ("a tune alone, without chords, in F", 108.0,
                     { { Voice::piano, "F4:1 A4:1 C5:1 A4:1 Bb4:1 G4:1 E4:1 C4:1 F4:1 A4:0.5 G4:0.5 F4:1 E4:1 D4:1 E4:1 F4:2" } }),
          5, false },
    };

    for (const auto& c : cases)
    {
        const auto a = TrackAnalyzer::analyze (ScoreSignals::render (c.score), c.score.sampleRate);
        EXPECT_EQ (std::string (keyName (a.key, a.minor)), std::string (keyName (c.key, c.minor))) << c.score.name;
    }
}

TEST (TrackAnalysisScores, ChordsUnderTheKitAfterADrumIntroGiveTheKey)
{
    // Dance tracks open on the kit alone for longer than the first stretch
    // the key is read from; the chords that come in under the full kit then
    // give the key, where the first stretch alone gave none. A kit alone
    // gives none however long it plays.
    struct Case
    {
        const char* what;
        double bpm;
        std::vector<Part> parts;
        const char *kick, *snare, *hats;
        int key; // -1: no key
        bool minor;
    };

    const Case cases[] = {
        { "funk stabs and a staccato bass in A minor", 100.0,
          { { Voice::piano, "r:0.5 A3+C4+E4:0.25 r:0.75 A3+C4+E4:0.25 r:0.25 A3+C4+E4:0.25 r:1.75 "
                            "r:0.5 D4+F4+A4:0.25 r:0.75 D4+F4+A4:0.25 r:0.25 D4+F4+A4:0.25 r:1.75", 0.4 },
            { Voice::bass, "A1:0.25 r:0.5 A2:0.25 r:0.5 A1:0.25 r:0.25 G2:0.25 r:0.5 E2:0.25 r:0.25 "
                           "D2:0.25 r:0.5 D3:0.25 r:0.5 D2:0.25 r:0.25 C3:0.25 r:0.5 A1:0.25 r:0.25", 0.4 } },
          "x..x..x...x..x..", "....x..g.g..x..g", "xgxgxgxgxgxgxgxg", 9, true },
        { "organ chords over four on the floor in Eb major", 126.0,
          { { Voice::organ, "Eb4+G4+Bb4:4 Ab3+C4+Eb4:4 Bb3+D4+F4:4 Eb4+G4+Bb4:4", 0.3 },
            { Voice::bass, "Eb2:4 Ab1:4 Bb1:4 Eb2:4", 0.3 } },
          "x...x...x...x...", "....x.......x...", "..x...x...x...x.", 3, false },
        { "stabs and a pad under a techno kit in C# major", 138.0,
          { { Voice::piano, "C#4+F4+Ab4:0.25 r:0.5 C#4+F4+Ab4:0.25 r:0.5 C#4+F4+Ab4:0.25 r:2.25 r:4 "
                            "F#3+Bb3+C#4:0.25 r:0.5 F#3+Bb3+C#4:0.25 r:0.5 F#3+Bb3+C#4:0.25 r:2.25 r:4", 0.4 },
            { Voice::pad, "C#4+F4+Ab4:8 F#3+Bb3+C#4:8", 0.4 } },
          "x...x...x...x...", "....x.......x...", "gxgxgxgxgxgxgxgx", 1, false },
        { "the funk kit alone", 100.0, {}, "x..x..x...x..x..", "....x..g.g..x..g", "xgxgxgxgxgxgxgxg", -1, false },
        { "the techno kit alone", 138.0, {}, "x...x...x...x...", "....x.......x...", "gxgxgxgxgxgxgxgx", -1, false },
    };

    for (const auto& c : cases)
    {
        // 30 s of the kit alone, then 20 s of the music (96 s of the kit
        // alone: as long as the key is looked for).
        auto intro = makeScore ("intro", c.bpm, {}, c.kick, c.snare, c.hats);
        intro.seconds = c.key < 0 ? 96.0 : 30.0;
        auto music = makeScore (c.what, c.bpm, c.parts, c.kick, c.snare, c.hats);
        music.seconds = 20.0;

        auto audio = ScoreSignals::render (intro);

        if (c.key >= 0)
        {
            const auto rest = ScoreSignals::render (music);
            const auto start = audio.getNumSamples();
            audio.setSize (audio.getNumChannels(), start + rest.getNumSamples(), true, true);

            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                audio.copyFrom (ch, start, rest, ch, 0, rest.getNumSamples());
        }

        const auto a = TrackAnalyzer::analyze (audio, intro.sampleRate);
        EXPECT_EQ (std::string (keyName (a.key, a.minor)), std::string (keyName (c.key, c.minor))) << c.what;
        EXPECT_EQ (a.keyConfidence > 0.0f, c.key >= 0) << c.what;
    }
}
