// The beat grid of the track analysis where a DJ syncs on it: the grid's
// phase, in milliseconds, on short scores of the kinds whose grid music
// people composed put half a beat off (a dembow over four kicks, a backbeat
// under an off-beat bass, off-beat open hats, four kicks under a held
// off-beat bass or under an oom-pah's off-beats), a quarter beat off (swung
// drums, strings alone, pads), or let drift (a five-minute steady track,
// half a minute of one note on every slow beat).
// Each score is written out note by note (ScoreSignals); its beats lie at
// whole beats from sample 0.

#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/ScoreSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
using ScoreSignals::makeScore;
using ScoreSignals::Part;
using ScoreSignals::Score;
using ScoreSignals::Voice;

/** Signed distance in milliseconds of each grid line to the nearest true
    beat (late is positive), for the grid lines between two seconds in and
    two seconds before the end. */
std::vector<double> gridOffsetsMs (const Score& s, const TrackAnalysis& a)
{
    const auto spb = 60.0 / s.bpm;
    std::vector<double> offsets;

    for (const auto b : a.beats)
    {
        const auto t = b / a.sampleRate;

        if (t < 2.0 || t > s.seconds - 2.0)
            continue;

        auto offset = std::fmod (t, spb);

        if (offset > 0.5 * spb)
            offset -= spb;

        offsets.push_back (1000.0 * offset);
    }

    return offsets;
}

double medianOf (std::vector<double> v)
{
    if (v.empty())
        return 1.0e9;

    std::nth_element (v.begin(), v.begin() + (long) v.size() / 2, v.end());
    return v[v.size() / 2];
}

/** The grid's phase at the start and at the end of a track: the median
    offset of the first and of the last 1/@p parts of its lines. */
struct GridEnds
{
    double first = 0.0, last = 0.0;
};

GridEnds gridEnds (const std::vector<double>& offsets, long parts)
{
    const auto part = (long) offsets.size() / parts;
    return { medianOf ({ offsets.begin(), offsets.begin() + part }), medianOf ({ offsets.end() - part, offsets.end() }) };
}

struct GridCase
{
    Score score;
    double toleranceMs; ///< the grid's phase within this of the beats
};

void expectGridOnTheBeats (const GridCase& c, const juce::AudioBuffer<float>& audio)
{
    const auto& s = c.score;
    const auto a = TrackAnalyzer::analyze (audio, s.sampleRate);

    ASSERT_NEAR (a.bpm, s.bpm, 0.01 * s.bpm) << s.name;

    const auto offsets = gridOffsetsMs (s, a);
    const auto phase = medianOf (offsets);
    EXPECT_LT (std::abs (phase), c.toleranceMs) << s.name << ": the grid sits " << phase << " ms off the beats";

    // Every line, not only the middle one: the grid runs at the beats' own tempo.
    for (const auto o : offsets)
        ASSERT_LT (std::abs (o), c.toleranceMs + 15.0) << s.name << ": a grid line " << o << " ms off the beats";
}

void expectGridOnTheBeats (const GridCase& c)
{
    expectGridOnTheBeats (c, ScoreSignals::render (c.score));
}
} // namespace

namespace
{
/** Grooves whose grid lies where a listener taps: on the kick, on the
    backbeat snare's 2 and 4, not on a dembow snare, a louder off-beat bass,
    off-beat open hats or off-beat chord stabs. */
std::vector<GridCase> busyOffBeatGrooves()
{
    return {
        { makeScore ("dembow over four kicks at 95", 95.0, { { Voice::bass, "G1:0.25 r:0.5 G1:0.25 r:1 G1:0.25 r:0.5 G1:0.25 r:1" } },
                     "x...x...x...x...", "...x..x....x..x.", "x.x.x.x.x.x.x.x."),
          15.0 },
        { makeScore ("backbeat under an off-beat bass at 124", 124.0, { { Voice::bass, "r:0.5 A1:0.5 r:0.5 A1:0.5 r:0.5 C2:0.5 r:0.5 G1:0.5", 1.6 } },
                     "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x."),
          15.0 },
        { makeScore ("off-beat open hats over four kicks at 126", 126.0, { { Voice::bass, "A1:0.25 r:0.75" } },
                     "x...x...x...x...", "....x.......x...", "..o...o...o...o."),
          15.0 },
        { makeScore ("off-beat chord stabs over a backbeat at 100", 100.0,
                     { { Voice::piano, "r:0.5 E4+G4+C5:0.5 r:0.5 E4+G4+C5:0.5 r:0.5 F4+A4+C5:0.5 r:0.5 D4+G4+B4:0.5" },
                       { Voice::bass, "C2:2 F2:1 G2:1" } },
                     "x.......x.......", "....x.......x...", ""),
          15.0 },
    };
}
} // namespace

TEST (TrackAnalysisGrid, LandsOnTheKickAndTheBackbeatNotOnBusierOffBeats)
{
    for (const auto& c : busyOffBeatGrooves())
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, HoldsAtEveryRate)
{
    // The onsets and the attacks are read over spans of the same duration
    // and bands of the same frequencies at every rate, so a file at 22.05,
    // 48 or 96 kHz gets the grid its 44.1 kHz copy gets (the off-beat chord
    // stabs put it half a beat off at 48 kHz when frames were a fixed count
    // of samples). At 96 kHz the noise of the hats and snares reaches
    // 48 kHz, beyond anything a 44.1 kHz copy holds.
    for (const auto rate : { 22050.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");

        for (auto c : busyOffBeatGrooves())
        {
            c.score.sampleRate = rate;
            expectGridOnTheBeats (c);
        }
    }
}

TEST (TrackAnalysisGrid, SoundsAbove20kHzDoNotMoveTheGrid)
{
    // A 96 kHz file may carry sounds no one hears (a synthesizer's aliasing,
    // ultrasonic noise), which its 44.1 kHz copy lacks: loud 30 kHz bursts
    // 40 ms before every beat, steeper than any hit, leave the grid on the
    // kicks.
    GridCase c { makeScore ("kicks and hats under ultrasonic bursts before the beats at 120", 120.0, { { Voice::organ, "C4+E4+G4:2 A3+C4+E4:2" } },
                            "x...x...x...x...", "", "x.x.x.x.x.x.x.x."),
                 15.0 };
    c.score.sampleRate = 96000.0;
    auto audio = ScoreSignals::render (c.score);
    const auto samplesPerBeat = c.score.sampleRate * 60.0 / c.score.bpm;
    const auto early = 0.04 * c.score.sampleRate;
    const auto burst = (int) (0.03 * c.score.sampleRate);

    for (auto beat = 1.0; (beat + 1.0) * samplesPerBeat < audio.getNumSamples(); beat += 1.0)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < burst; ++i)
                audio.getWritePointer (ch)[(int) (beat * samplesPerBeat - early) + i]
                    += 0.6f * (float) std::sin (juce::MathConstants<double>::twoPi * 30000.0 * i / c.score.sampleRate);

    expectGridOnTheBeats (c, audio);
}

TEST (TrackAnalysisGrid, ChordChangesShowTheBeatUnderABusierOffBeat)
{
    // Without drums, an accompaniment that strikes each chord twice, a
    // little harder off the beat, has its strongest onsets on the
    // off-beats; the chords change on the beat.
    const GridCase cases[] = {
        { makeScore ("chords struck on every eighth, harder off the beat, changing on the beat, at 100", 100.0,
                     { { Voice::piano, "C4+E4+G4:0.5 r:0.5 A3+C4+F4:0.5 r:0.5 B3+D4+G4:0.5 r:0.5 C4+E4+A4:0.5 r:0.5", 1.0 },
                       { Voice::piano, "r:0.5 C4+E4+G4:0.5 r:0.5 A3+C4+F4:0.5 r:0.5 B3+D4+G4:0.5 r:0.5 C4+E4+A4:0.5", 1.1 } }),
          15.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, TheKickNotAHeldOffBeatBassMarksTheBeat)
{
    // A kick on every beat and, between the kicks, a bass note held until
    // the next kick, far louder in the low band than the kick (as in trance
    // and house): the low band's strongest onsets are the bass's, on the
    // off-beat (the grid sat 234 ms, half a beat, off), but a listener taps
    // with the kick, whose low tone dies away while the bass note rings on.
    // The kick's falling tone peaks in the low band a little after its
    // click, hence the wider bound; half a beat is ten times as far.
    const GridCase cases[] = {
        { makeScore ("four kicks under a held off-beat bass and sixteenth hats at 128", 128.0,
                     { { Voice::organ, "r:0.5 F#2:0.5 r:0.5 F#2:0.5 r:0.5 A2:0.5 r:0.5 E2:0.5", 6.0 } },
                     "x...x...x...x...", "", "xxxxxxxxxxxxxxxx"),
          25.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, FourKicksOnTheBeatOutweighLouderOffBeats)
{
    // A kick on every beat and none between, under off-beats that together
    // strike harder than it: the "pah" chord and a snare on every off-beat
    // of an oom-pah, and a dembow snare over open hats and chord stabs on
    // the off-beats. Without a held bass to tell the kick by, the onsets
    // put the grid on the off-beats (271 and 304 ms, half a beat, off);
    // a listener taps with the kicks.
    const GridCase cases[] = {
        { makeScore ("oom-pah: four kicks under the pah chord and a snare on every off-beat at 110", 110.0,
                     { { Voice::piano, "r:0.5 C4+E4+G4:0.5 r:0.5 C4+E4+G4:0.5 r:0.5 B3+D4+G4:0.5 r:0.5 B3+D4+G4:0.5", 2.0 } },
                     "x...x...x...x...", "..x...x...x...x.", ""),
          15.0 },
        { makeScore ("four kicks under a dembow snare, off-beat open hats and stabs at 98", 98.0,
                     { { Voice::piano, "r:0.5 A3+C4+E4:0.5 r:0.5 A3+C4+E4:0.5 r:0.5 F3+A3+C4:0.5 r:0.5 G3+B3+D4:0.5", 1.5 } },
                     "x...x...x...x...", "...x..x....x..x.", "..o...o...o...o."),
          15.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, AHalfTimeReadingKeepsToTheFasterBeats)
{
    // Read at the slow one of two tempos a listener may count (the written
    // eighths at 90 are the beats at 180), a low stab struck just after
    // each slow beat outweighs the beat it follows: the grid sat on the
    // stabs, a quarter of the slow beat (161 ms) off. At 180 the stab is an
    // off-beat, every second one, while the bass plays every beat; the
    // slow grid keeps to those beats, on the one with the kick.
    const GridCase cases[] = {
        { makeScore ("a low stab after each beat over eighths of bass and a quiet kick at 90", 90.0,
                     { { Voice::bass, "r:0.25 E2+G2:0.25 r:0.5 r:0.25 E2+G2:0.25 r:0.5 r:0.25 F2+A2:0.25 r:0.5 r:0.25 D2+G2:0.25 r:0.5", 6.0 },
                       { Voice::bass, "C2:0.25 r:0.25 C2:0.25 r:0.25 C2:0.25 r:0.25 C2:0.25 r:0.25 F2:0.25 r:0.25 F2:0.25 r:0.25 G2:0.25 r:0.25 G2:0.25 r:0.25", 5.0 } },
                     "x...x...x...x...", "........x......."),
          15.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, StraightEighthsAreCountedInTwos)
{
    // Every eighth struck: a grid of three eighths lands on notes as often
    // as a grid of two, and the search read two thirds of the beat (100 for
    // 150, 114.7 for 172), its grid on the beats only every third beat.
    // Nothing groups these eighths in threes: two kick drums filling the
    // eighths, one of them in dotted quarters, under a side stick on every
    // eighth and a ride on the beat; a rock groove with kick, bass and
    // chords on every eighth under its backbeat.
    const std::string rockChords = "E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 E3+B3+E4:0.5 "
                                   "D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5 D3+A3+D4:0.5";
    const Score cases[] = {
        makeScore ("two kicks filling the eighths, one in dotted quarters, under a side stick on every eighth at 150", 150.0,
                   { { Voice::bass, "E2:0.5 E2:0.5 E2:0.5 G2:0.5 E2:0.5 E2:0.5 A2:0.5 G2:0.5" } },
                   "x.x...x...x.x...x.x.x...x.x...x...x.x...x.x.x.x...x...x.x...x.x.", "x.x.x.x.x.x.x.x.", "x...x...x...x..."),
        makeScore ("rock: kick, bass and chords on every eighth under a backbeat at 172", 172.0,
                   { { Voice::bass, "A1:0.5 A1:0.5 A1:0.5 A1:0.5 A1:0.5 A1:0.5 A1:0.5 A1:0.5 F1:0.5 F1:0.5 F1:0.5 F1:0.5 G1:0.5 G1:0.5 G1:0.5 G1:0.5" },
                     { Voice::piano, rockChords, 2.0 } },
                   "x.x.x.x.x.x.x.x.", "....x.......x...", "x.x.x.x.x.x.x.x."),
    };

    for (const auto& s : cases)
    {
        const auto a = TrackAnalyzer::analyze (ScoreSignals::render (s), s.sampleRate);

        // The beat or its half or double: which octave a DJ counts is theirs to choose.
        const auto octaves = std::log2 (a.bpm / s.bpm);
        ASSERT_NEAR (octaves, std::round (octaves), 0.015) << s.name << ": read at " << a.bpm << " BPM";
        ASSERT_LE (std::abs (std::round (octaves)), 1.0) << s.name << ": read at " << a.bpm << " BPM";

        const auto offsets = gridOffsetsMs (s, a);
        ASSERT_FALSE (offsets.empty()) << s.name;

        for (const auto o : offsets)
            ASSERT_LT (std::abs (o), 15.0) << s.name << ": a grid line " << o << " ms off the beats";
    }
}

TEST (TrackAnalysisGrid, SwungDrumsKeepTheGridOnTheBeat)
{
    // A swung or humanised groove still has its kick and snare on the beat:
    // the swung off-beats do not pull the grid a third of a beat late.
    auto swungBoomBap = makeScore ("swung boom bap at 92", 92.0, { { Voice::bass, "D2:0.75 r:0.75 D2:0.5 r:1 F2:0.5 r:0.5" } },
                                   "x.....x...x.....", "....x.......x...", "x.x.x.x.x.x.x.x.");
    swungBoomBap.swing = 1.0 / 3.0;
    swungBoomBap.jitterSeconds = 0.006;

    auto swungShuffle = makeScore ("triplet shuffle at 120", 120.0, { { Voice::bass, "E2:0.5 E2:0.5 G2:0.5 A2:0.5" } },
                                   "x.......x.......", "....x.......x...", "x.x.x.x.x.x.x.x.");
    swungShuffle.swing = 1.0 / 3.0;
    swungShuffle.jitterSeconds = 0.004;

    const GridCase cases[] = {
        { swungBoomBap, 15.0 },
        { swungShuffle, 15.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, TheLongNoteOfASwingStartsTheBeat)
{
    // Long-short pairs a third of a beat apart, both notes struck about as
    // hard: a snare on every swung eighth with the bass on the beat and the
    // comping on the skip notes; a boogie bass in swung eighths with chords
    // on the skip notes. The skip note follows the long note's decay and
    // the beat the short note's, so the skip note's onset rises more and
    // folded stronger: the grid sat on the skip notes, a third of a beat
    // early (169 and 134 ms).
    auto shuffle = makeScore ("shuffle with its snare on every swung eighth and the comping on the skip notes at 120", 120.0,
                              { { Voice::bass, "C2:1 E2:1 G2:1 A2:1", 0.8 },
                                { Voice::piano, "r:0.5 E4+G4+C5:0.5 r:0.5 E4+G4+C5:0.5 r:0.5 F4+A4+C5:0.5 r:0.5 D4+G4+B4:0.5", 0.8 } },
                              "", "x.x.x.x.x.x.x.x.", "x...x...x...x...");
    shuffle.swing = 1.0 / 3.0;

    auto boogie = makeScore ("boogie bass in swung eighths, chords on the skip notes at 150", 150.0,
                             { { Voice::bass, "C2:0.5 E2:0.5 G2:0.5 A2:0.5 Bb2:0.5 A2:0.5 G2:0.5 E2:0.5" },
                               { Voice::organ, "r:0.5 E4+G4+Bb4:0.5 r:0.5 E4+G4+Bb4:0.5", 0.2 } },
                             "", "", "x...x...x...x...");
    boogie.swing = 1.0 / 3.0;

    const GridCase cases[] = {
        { shuffle, 15.0 },
        { boogie, 15.0 },
    };

    for (const auto& c : cases)
        expectGridOnTheBeats (c);
}

TEST (TrackAnalysisGrid, AShuffleCountedAtTwiceItsBeatKeepsItsGridOnTheLongNotes)
{
    // A 12/8 shuffle blues: each beat of three eighths plays a long note on
    // its first eighth and a short one on its third (the kick on the first,
    // the snare on the third, hats on both). Counted at twice its beat, an
    // eighth and a half, the long notes fold on one place and the short
    // ones a third of a beat later with nothing after them, as a swing seen
    // from its short note does, and the grid moved onto the short notes, a
    // third of the counted beat late (122 ms at 80, 112 at 86, 131 at 75).
    // Each counted beat holds only one note of the pair, in turn; the grid
    // stays on the long notes. So too where the fold at two counted beats
    // shows neither holding the pair, yet the silences beside their notes
    // alike (humanised drums over a shuffle with ghost notes before its
    // snares and the kick on 1 and 3 only; a slow blues with brushes and
    // its chords on the short notes): 108 and 122 ms late before. Written
    // with the eighth as the score's beat, so twelve steps of a drum
    // pattern are a dotted quarter.
    struct ShuffleCase
    {
        Score score;
        double dottedQuarterBpm;
    };

    auto shuffle = [] (const char* name, double dottedQuarter, std::vector<Part> parts, std::string snare)
    {
        return ShuffleCase { makeScore (name, 3.0 * dottedQuarter, std::move (parts), "x...........", std::move (snare), "x.......x..."),
                             dottedQuarter };
    };

    const std::vector<Part> bass { { Voice::bass, "C2:3 E2:3 G2:3 A2:3" } };
    const std::vector<Part> bassAndComping { { Voice::bass, "C2:3 E2:3 G2:3 A2:3" }, { Voice::piano, "E4+G4+Bb4:2 E4+G4+Bb4:1", 0.6 } };
    const std::string everyShortNote = "........x...";
    const std::string bluesSnare = "........x...x.......x...........x.......x...x...";

    auto humanised = [] (const char* name, double dottedQuarter, std::vector<Part> parts, std::string kick, std::string snare)
    {
        auto score = makeScore (name, 3.0 * dottedQuarter, std::move (parts), std::move (kick), std::move (snare), "x.......x...");
        score.jitterSeconds = 0.005;
        return ShuffleCase { score, dottedQuarter };
    };

    const std::vector<Part> organ { { Voice::organ, "C4+E4+G4:6 F4+A4+C5:6", 0.4 } };
    const std::vector<Part> chordsOnShortNotes { { Voice::piano, "r:2 C4+E4+Bb4:1 r:2 C4+E4+Bb4:1 r:2 F4+A4+Eb5:1 r:2 F4+A4+Eb5:1", 0.6 } };
    const std::string kickOnOneAndThree = "x.......................x.......................";
    const std::string brushes = "g...g...g...x...g...g...g...g...g...x...g...g...";

    const ShuffleCase cases[] = {
        humanised ("12/8 shuffle with ghost notes before its snares, the kick on 1 and 3, an organ, at a dotted quarter of 88", 88.0, organ,
                   kickOnOneAndThree, "....g...x..."),
        humanised ("12/8 slow blues with brushes, chords on the short notes, at a dotted quarter of 79", 79.0, chordsOnShortNotes,
                   "x...................x...x.......................", brushes),
        shuffle ("12/8 shuffle, the snare on every short note, at a dotted quarter of 80", 80.0, bass, everyShortNote),
        shuffle ("12/8 shuffle, the snare on every short note, at a dotted quarter of 86", 86.0, bass, everyShortNote),
        shuffle ("12/8 shuffle, the snare on every short note, at a dotted quarter of 75", 75.0, bass, everyShortNote),
        shuffle ("12/8 shuffle blues with its snare on short notes and on 2 and 4, comping on the pairs, at 80", 80.0, bassAndComping,
                 bluesSnare),
    };

    for (const auto& c : cases)
    {
        const auto audio = ScoreSignals::render (c.score);
        const auto a = TrackAnalyzer::analyze (audio, c.score.sampleRate);
        const auto doubled = std::abs (a.bpm - 2.0 * c.dottedQuarterBpm) < 0.01 * c.dottedQuarterBpm;
        ASSERT_TRUE (doubled || std::abs (a.bpm - c.dottedQuarterBpm) < 0.01 * c.dottedQuarterBpm) << c.score.name << ": read " << a.bpm;

        // The beats at the level read: the dotted quarters, or their halves.
        auto counted = c.score;
        counted.bpm = (doubled ? 2.0 : 1.0) * c.dottedQuarterBpm;
        const auto offsets = gridOffsetsMs (counted, a);
        const auto phase = medianOf (offsets);
        EXPECT_LT (std::abs (phase), 15.0) << c.score.name << ": the grid sits " << phase << " ms off the beats";

        for (const auto o : offsets)
            ASSERT_LT (std::abs (o), 30.0) << c.score.name << ": a grid line " << o << " ms off the beats";
    }
}

TEST (TrackAnalysisGrid, SoftAttacksPutTheGridWhereTheNotesStart)
{
    // Bowed strings and pads reach their full level long after the note
    // starts, and the beat is where it starts: the sum of the fading chord
    // and the growing one bottoms out late (the two scores below put the
    // grid 55 and 92 ms late when the grid followed the summed level, the
    // pad chords 45 ms), and a repeated chord's shared partials cancel into
    // a dip half way through the swell. An organ's instant attack is where
    // the level says it is.
    //
    // Each at every rate: the onsets, the attacks and the spectra that find
    // the strings' note changes span the same time and frequencies as at
    // 44.1 kHz (the melody at 84 read no tempo at 48 kHz when the spectra
    // did not, and the organ's attacks were read every 1.3 ms at 96 kHz).
    //
    // The melody at 84 also at 44.1 kHz with its partials starting at
    // other angles (those a rendering at the given rate gives them): its
    // steady pulse of note changes is a tempo whatever the phases, yet
    // with those of 16 kHz it read no tempo, the note changes' period
    // losing to two thirds of it (which scores with the beat's bar as a
    // triple metre's without repeating itself).
    struct SoftCase
    {
        Score score;
        std::vector<double> rates;
        std::vector<double> phaseRates {};
    };

    const SoftCase cases[] = {
        { makeScore ("strings alone: chords on every beat and a bass line at 100", 100.0,
                     { { Voice::strings, "E4+G4+C5:1 E4+G4+C5:1 F4+A4+C5:1 F4+A4+C5:1 D4+G4+B4:1 D4+G4+B4:1 E4+G4+C5:2" },
                       { Voice::strings, "C3:1 E3:1 F3:1 A3:1 G3:1 B2:1 C3:1 G2:1" } }),
          { 44100.0, 22050.0, 48000.0, 96000.0 } },
        { makeScore ("strings alone: a melody in eighths over half-note chords at 84", 84.0,
                     { { Voice::strings, "A4:0.5 B4:0.5 C5:0.5 E5:0.5 D5:0.5 C5:0.5 B4:0.5 G4:0.5" },
                       { Voice::strings, "A3+C4+E4:2 G3+B3+D4:2" },
                       { Voice::strings, "A2:2 G2:2" } }),
          { 44100.0, 22050.0, 48000.0, 96000.0 },
          { 11025.0, 16000.0, 32000.0, 48000.0 } },
        { makeScore ("pad chords over a bowed bass at 96", 96.0,
                     { { Voice::pad, "C4+E4+G4:1 C4+E4+G4:1 A3+C4+E4:1 A3+C4+E4:1 F3+A3+C4:1 F3+A3+C4:1 G3+B3+D4:2" },
                       { Voice::strings, "C3:1 E3:1 A2:1 C3:1 F2:1 A2:1 G2:1 B2:1" } }),
          { 44100.0, 22050.0, 48000.0, 96000.0 } },
        { makeScore ("organ chords over an organ bass at 110", 110.0,
                     { { Voice::organ, "C4+E4+G4:1 C4+E4+G4:1 A3+C4+E4:1 A3+C4+E4:1 F3+A3+C4:1 F3+A3+C4:1 G3+B3+D4:2" },
                       { Voice::organ, "C2:2 A1:2 F1:2 G1:2" } }),
          { 44100.0, 22050.0, 48000.0, 96000.0 } },
    };

    for (const auto& c : cases)
    {
        for (const auto rate : c.rates)
        {
            auto score = c.score;
            score.sampleRate = rate;
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
            expectGridOnTheBeats ({ score, 15.0 });
        }

        for (const auto phaseRate : c.phaseRates)
        {
            auto score = c.score;
            score.phaseRate = phaseRate;
            SCOPED_TRACE ("partials starting as at " + std::to_string ((int) phaseRate) + " Hz");
            expectGridOnTheBeats ({ score, 15.0 });
        }
    }
}

TEST (TrackAnalysisGrid, AGridTheAttacksCannotPlaceStillStartsOnTheNotes)
{
    // A chord struck on each bar's downbeat, the other beats played softly
    // (a fifth or a tenth as loud): too few beats rise clearly for the
    // attacks to place the grid, and the tempo search's grid, marked where
    // the onsets rise most, came 5.8 ms after a piano's notes began and
    // 12 ms after an organ's (10 ms attack). A struck note's grid now lands
    // on its start, an organ's within the frame its attack spans.
    struct AccentCase
    {
        Voice voice;
        double bpm, softGain, toleranceMs, sampleRate;
    };

    const AccentCase cases[] = {
        { Voice::piano, 80.0, 0.1, 3.0, 44100.0 },  { Voice::piano, 96.0, 0.2, 3.0, 44100.0 },
        { Voice::piano, 96.0, 0.2, 3.0, 48000.0 },  { Voice::organ, 80.0, 0.2, 8.0, 44100.0 },
        { Voice::organ, 96.0, 0.1, 8.0, 44100.0 },  { Voice::organ, 128.0, 0.1, 8.0, 44100.0 },
    };

    for (const auto& c : cases)
    {
        auto score = makeScore ("a struck downbeat and soft beats between", c.bpm, { { c.voice, "C3+E3+G3+C4:1 r:3" }, { c.voice, "r:1 G4:1 E4:1 G4:1", c.softGain } });
        score.sampleRate = c.sampleRate;
        SCOPED_TRACE ((c.voice == Voice::piano ? std::string ("piano at ") : std::string ("organ at ")) + std::to_string ((int) c.bpm) + " BPM, "
                      + std::to_string ((int) c.sampleRate) + " Hz");
        expectGridOnTheBeats ({ score, c.toleranceMs });
    }
}

TEST (TrackAnalysisGrid, DoesNotDriftOverFiveMinutesOfSteadyMusic)
{
    // A tempo a fraction of a percent off walks a grid off the beats within
    // minutes; refined against the whole track, the grid placed at the start
    // still hits the last beats.
    // Humanised drums at 184.7 BPM: the correlation alone reads a tempo
    // that walks the grid over 130 ms off the beats in five minutes.
    auto s = makeScore ("five minutes of humanised drums at 184.7", 184.7,
                        { { Voice::bass, "r:0.5 A1:0.5 r:0.5 A1:0.5 r:0.5 C2:0.5 r:0.5 G1:0.5" } }, "x.......x.x.....",
                        "....x.......x..g", "x.x.x.x.x.x.x.x.");
    s.jitterSeconds = 0.008;
    s.seconds = 300.0;
    s.sampleRate = 22050.0; // half the memory to fill: rendering, not the analysis, takes the time here
    const auto a = TrackAnalyzer::analyze (ScoreSignals::render (s), s.sampleRate);

    ASSERT_NEAR (a.bpm, s.bpm, 0.01 * s.bpm);

    const auto offsets = gridOffsetsMs (s, a);
    ASSERT_GT (offsets.size(), 100u);

    const auto [first, last] = gridEnds (offsets, 10);

    EXPECT_LT (std::abs (first), 12.0) << "the grid starts " << first << " ms off the beats";
    EXPECT_LT (std::abs (last), 12.0) << "the grid ends " << last << " ms off the beats";
    EXPECT_LT (std::abs (last - first), 10.0) << "the grid drifts " << last - first << " ms in five minutes";
}

TEST (TrackAnalysisGrid, ALoudLowBassDoesNotWalkTheGridOffTheKicks)
{
    // Kicks and hats on every beat and, from the middle of a minute and a
    // half on, a loud organ bass at 92.5 Hz struck anew on every beat or
    // eighth, so its cycle starts in the same place each time. Read over a
    // few milliseconds, the bass's level ripples with its cycle by more
    // than the hits raise it, in the same place every beat: the grid
    // followed those ripples to a tempo a fraction of a percent off and
    // ended 130 to 165 ms off the kicks.
    struct Case
    {
        const char* name;
        const char* note; ///< the bass's note, struck over and over
        double beats;     ///< its length
        const char* hats;
        double gain;
    };

    const Case cases[] = {
        { "a bass struck on every beat under eighth hats", "F#2:1", 1.0, "x.x.x.x.x.x.x.x.", 8.0 },
        { "a bass struck on every eighth under sixteenth hats", "F#2:0.5", 0.5, "xxxxxxxxxxxxxxxx", 8.0 },
    };

    for (const auto& c : cases)
    {
        const auto seconds = 90.0, bpm = 128.0, half = 0.5 * seconds * bpm / 60.0;
        std::string bass = "r:" + std::to_string ((int) half);

        for (auto beat = 0.0; beat < half; beat += c.beats)
            bass += std::string (" ") + c.note;

        auto s = makeScore (c.name, bpm, { { Voice::organ, bass, c.gain } }, "x...x...x...x...", "", c.hats);
        s.seconds = seconds;
        const auto a = TrackAnalyzer::analyze (ScoreSignals::render (s), s.sampleRate);

        ASSERT_NEAR (a.bpm, s.bpm, 0.01 * s.bpm) << c.name;

        const auto offsets = gridOffsetsMs (s, a);
        ASSERT_GT (offsets.size(), 100u) << c.name;

        const auto [first, last] = gridEnds (offsets, 10);

        EXPECT_LT (std::abs (first), 12.0) << c.name << ": the grid starts " << first << " ms off the kicks";
        EXPECT_LT (std::abs (last), 12.0) << c.name << ": the grid ends " << last << " ms off the kicks";
        EXPECT_LT (std::abs (last - first), 10.0) << c.name << ": the grid drifts " << last - first << " ms";
    }
}

TEST (TrackAnalysisGrid, ASlowBeatOfSingleNotesKeepsItsGridToTheLastBeat)
{
    // Half a minute of a slow piece without drums, one note of a melody
    // and one of a bass on every beat and nothing between, read at twice
    // its tempo: the beat's own lag then has no correlation peak, and at
    // 44 BPM the tempo the peaks gave (88.34) walked the grid from 19 ms
    // late to 65 ms early over the clip.
    struct Case
    {
        const char* name;
        double bpm;
        Voice voice;
    };

    const Case cases[] = {
        { "single piano notes at 44", 44.0, Voice::piano },
        { "single piano notes at 40", 40.0, Voice::piano },
        { "single organ notes at 47", 47.0, Voice::organ },
    };

    std::string melody, bass;

    for (int bars = 0; bars < 3; ++bars)
    {
        melody += "C4+C5:1 A#5:1 C#4+C#5:1 G#5:1 D4+D5:1 F#5:1 D#4+D#5:1 G5:1 ";
        bass += "D3:1 A2:1 B2:1 F#2:1 G2:1 D2:1 G2:1 A2:1 ";
    }

    for (const auto& c : cases)
    {
        auto s = makeScore (c.name, c.bpm, { { c.voice, melody }, { Voice::bass, bass } });
        s.seconds = 30.0;
        const auto a = TrackAnalyzer::analyze (ScoreSignals::render (s), s.sampleRate);

        // The tempo counts up to the octave; the grid is checked on the
        // beats of the tempo read.
        const auto octave = a.bpm > 1.5 * s.bpm ? 2.0 : 1.0;
        ASSERT_NEAR (a.bpm, octave * s.bpm, 0.01 * s.bpm) << c.name;

        auto read = s;
        read.bpm = octave * s.bpm;
        const auto offsets = gridOffsetsMs (read, a);
        ASSERT_GT (offsets.size(), 20u) << c.name;

        const auto [first, last] = gridEnds (offsets, 5);

        EXPECT_LT (std::abs (first), 12.0) << c.name << ": the grid starts " << first << " ms off the notes";
        EXPECT_LT (std::abs (last), 12.0) << c.name << ": the grid ends " << last << " ms off the notes";
    }
}
