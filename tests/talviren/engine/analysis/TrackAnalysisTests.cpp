/*
 * Checks TrackAnalyzer::analyze against synthetic buffers whose right answers are known: silence,
 * clicks at chosen samples, click tracks and drum patterns at set tempos, chord progressions given
 * as MIDI note numbers, and noise. Helpers build the buffers, and each test reads one part of the
 * returned TrackAnalysis: level, onsets, tempo and beat grid, key and confidence, or how the
 * optional stop callback is honoured. Onset and beat positions are compared in samples, and their
 * tolerances follow from analysis frames of 512 samples.
 */
#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/MusicSignals.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using MusicSignals::Chord;

// Fields of the record returned when the input cannot be measured; sampleRate is still 44100 when
// the caller passed 0 or a negative rate, so the record does not echo the given rate.
void expectDefaultRecord (const TrackAnalysis& a, const std::string& what)
{
    EXPECT_DOUBLE_EQ (a.sampleRate, 44100.0) << what;
    EXPECT_DOUBLE_EQ (a.durationSeconds, 0.0) << what;
    EXPECT_FLOAT_EQ (a.rmsDb, -100.0f) << what;
    EXPECT_FLOAT_EQ (a.bpm, 0.0f) << what;
    EXPECT_DOUBLE_EQ (a.firstOnsetSample, 0.0) << what;
    EXPECT_TRUE (a.beats.empty()) << what;
    EXPECT_TRUE (a.onsets.empty()) << what;
    EXPECT_EQ (a.key, -1) << what;
    EXPECT_FALSE (a.minor) << what;
    EXPECT_FLOAT_EQ (a.keyConfidence, 0.0f) << what;
}

// A juce::AudioBuffer's contents are undefined after construction, so clear() is what makes this
// silence.
juce::AudioBuffer<float> silence (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    return b;
}

/** Puts a click at each of @p positions (in samples). */
juce::AudioBuffer<float> clicksAt (int samples, double sampleRate, const std::vector<juce::int64>& positions)
{
    // Mono, so every click lands in the one channel the analysis reads.
    auto b = silence (1, samples);

    for (auto p : positions)
        MusicSignals::addAt (b, MusicSignals::click (sampleRate), p);

    return b;
}

// Chords voiced with a bass note, in the usual cadences of each key.
const std::vector<Chord> cMajorCadence { { 48, 60, 64, 67 }, { 53, 60, 65, 69 }, { 55, 59, 62, 67 }, { 48, 60, 64, 67 } };
// F# is a tritone from C and shares few notes with it, so a switch between these two cadences
// cannot be read as the same key.
const std::vector<Chord> fSharpMajorCadence { { 42, 61, 66, 70 }, { 47, 59, 63, 66 }, { 49, 61, 65, 68 }, { 42, 61, 66, 70 } };
} // namespace

// Four different reasons for nothing to measure: no samples, a zero rate, a negative rate and no
// channels. Each must give exactly the default record.
TEST (TrackAnalysis, UnmeasurableInputGivesTheDefaultRecord)
{
    const auto stereoSecond = TestSignals::noise (2, 44100, 0.5f, 1);

    expectDefaultRecord (TrackAnalyzer::analyze (silence (2, 0), 44100.0), "no samples");
    expectDefaultRecord (TrackAnalyzer::analyze (stereoSecond, 0.0), "rate 0");
    expectDefaultRecord (TrackAnalyzer::analyze (stereoSecond, -48000.0), "negative rate");
    expectDefaultRecord (TrackAnalyzer::analyze (juce::AudioBuffer<float> (0, 4096), 44100.0), "no channels");
}

// Unlike unmeasurable input, silence keeps the rate it was given and a real duration of 5 s, yet
// has no level, tempo, onsets or key.
TEST (TrackAnalysis, SilenceHasNoLevelTempoOnsetsOrKey)
{
    const auto a = TrackAnalyzer::analyze (silence (2, 5 * 48000), 48000.0);

    EXPECT_DOUBLE_EQ (a.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ (a.durationSeconds, 5.0);
    EXPECT_FLOAT_EQ (a.rmsDb, -100.0f);
    EXPECT_FLOAT_EQ (a.bpm, 0.0f);
    EXPECT_TRUE (a.onsets.empty());
    EXPECT_TRUE (a.beats.empty());
    EXPECT_EQ (a.key, -1);
    EXPECT_FLOAT_EQ (a.keyConfidence, 0.0f);
}

// 20 · log10 (0.25) is about −12.04 dB, so averaging the channels' mean squares, rather than
// taking the louder channel, is what passes.
TEST (TrackAnalysis, LevelIsTheRmsOfEveryChannel)
{
    // 0.5 on one channel and silence on the other: RMS 0.5 / 2.
    juce::AudioBuffer<float> b (2, 44100);
    b.clear();
    TestSignals::fillSine (b, 440.0, 44100.0, 0.5f);
    // fillSine wrote both channels; clearing channel 1 leaves the tone on channel 0 only.
    b.clear (1, 0, b.getNumSamples());

    EXPECT_NEAR (TrackAnalyzer::analyze (b, 44100.0).rmsDb, 20.0 * std::log10 (0.25), 0.01);
}

// Both clips are far below any tempo: 512 samples give no frame at all, while 7680 samples give 15
// frames of 512.
TEST (TrackAnalysis, ShortBuffersHaveNoTempo)
{
    // 512 samples: no onset envelope at all.
    const auto tiny = TrackAnalyzer::analyze (clicksAt (512, 44100.0, { 0 }), 44100.0);
    EXPECT_TRUE (tiny.onsets.empty());
    EXPECT_FLOAT_EQ (tiny.bpm, 0.0f);
    EXPECT_EQ (tiny.key, -1);

    // 15 frames: onsets, but too few frames for a tempo, so no beats.
    const auto shortClip = TrackAnalyzer::analyze (clicksAt (7680, 44100.0, { 1024, 6144 }), 44100.0);
    // The clicks sit at frame starts 2 and 12, so their onsets come back exactly, not rounded to a
    // neighbouring frame.
    EXPECT_EQ (shortClip.onsets, (std::vector<double> { 1024.0, 6144.0 }));
    EXPECT_DOUBLE_EQ (shortClip.firstOnsetSample, 1024.0);
    EXPECT_FLOAT_EQ (shortClip.bpm, 0.0f);
    EXPECT_TRUE (shortClip.beats.empty());
}

// At 44.1 kHz a 128 BPM beat is 20671.875 samples, about 40.37 frames. Rounding to 40 frames gives
// 20480 samples, or 129.2 BPM, so passing within 0.05 BPM needs lags finer than a frame.
TEST (TrackAnalysis, SteadyTempoReadsWithinFiftiethsOfABeat)
{
    // Whole-frame lags alone would read 128 BPM at 44.1 kHz as 129.2.
    struct Case { double bpm; double rate; bool drums; };
    // Tempos that are not whole numbers, at both rates, with clicks and with drums, so no single
    // lag happens to fit.
    const Case cases[] = {
        { 70.0, 44100.0, false },   { 84.3, 48000.0, false },  { 97.7, 44100.0, false },
        { 112.35, 48000.0, false }, { 128.0, 44100.0, false }, { 139.9, 48000.0, false },
        { 150.5, 44100.0, false },  { 163.3, 48000.0, false }, { 174.0, 44100.0, false },
        { 180.0, 48000.0, false },  { 92.5, 48000.0, true },   { 124.0, 44100.0, true },
        { 128.0, 44100.0, true },   { 133.33, 48000.0, true },
    };

    for (const auto& c : cases)
    {
        // Two seconds of silence before the first beat.
        const auto audio = c.drums ? MusicSignals::drumPattern (c.bpm, c.rate, 30.0, 2.0)
                                   : MusicSignals::clickTrack (c.bpm, c.rate, 30.0, 2.0);
        const auto a = TrackAnalyzer::analyze (audio, c.rate);

        EXPECT_NEAR (a.bpm, c.bpm, 0.05) << c.bpm << " BPM at " << c.rate << (c.drums ? " (drums)" : " (clicks)");
    }
}

// The answer is exactly half, 100 BPM, not a nearby value or zero.
TEST (TrackAnalysis, TempoOutsideTheSearchRangeReadsAsAMultipleInside)
{
    // 200 BPM is faster than the search allows: its half-time beat is found.
    EXPECT_NEAR (TrackAnalyzer::analyze (MusicSignals::clickTrack (200.0, 44100.0, 20.0), 44100.0).bpm, 100.0f, 0.05);
}

TEST (TrackAnalysis, BeatsRunAtTheTempoThroughTheFirstDownbeat)
{
    const double rate = 44100.0;
    const auto audio = MusicSignals::drumPattern (120.0, rate, 20.0, 1.5);
    const auto a = TrackAnalyzer::analyze (audio, rate);

    ASSERT_FALSE (a.onsets.empty());
    // The tolerance is two 512-sample frames either side of the 1.5 s pre-roll.
    EXPECT_NEAR (a.firstOnsetSample, 1.5 * rate, 1024.0); // frame resolution
    // firstOnsetSample is the same value as the first entry of onsets.
    EXPECT_DOUBLE_EQ (a.firstOnsetSample, a.onsets.front());

    // 20 s at 120 BPM holds 40 beats, so more than 35 means the grid covers nearly the whole
    // buffer, the silent pre-roll included.
    ASSERT_GT (a.beats.size(), 35u);
    const auto samplesPerBeat = rate * 60.0 / a.bpm;
    // The grid is extended back towards the start: its first beat falls within one beat period of
    // sample 0, and its last beat falls before the end.
    EXPECT_GE (a.beats.front(), 0.0);
    EXPECT_LT (a.beats.front(), samplesPerBeat);
    EXPECT_LT (a.beats.back(), (double) audio.getNumSamples());

    bool downbeatIsABeat = false;

    for (size_t i = 0; i < a.beats.size(); ++i)
    {
        if (i > 0)
        {
            // Spacing equal to within 1e-6 samples means the beats form one fixed grid at the
            // tempo, not positions snapped to detected onsets.
            EXPECT_NEAR (a.beats[i] - a.beats[i - 1], samplesPerBeat, 1.0e-6);
        }

        // The grid's phase fits all the kicks, to within a frame.
        downbeatIsABeat |= std::abs (a.beats[i] - 1.5 * rate) < 512.0;
    }

    EXPECT_TRUE (downbeatIsABeat);
}

TEST (TrackAnalysis, OnsetsAreSpacedAndCapped)
{
    const double rate = 44100.0;

    // Pairs of clicks 50 ms apart, every half second: only the first of each pair.
    std::vector<juce::int64> pairs;

    for (int i = 0; i < 10; ++i)
    {
        // The second click of each pair comes 2205 samples later, about four frames, which is too
        // close to count as an onset of its own.
        pairs.push_back ((juce::int64) ((0.3 + 0.5 * i) * rate));
        pairs.push_back ((juce::int64) ((0.35 + 0.5 * i) * rate));
    }

    const auto spaced = TrackAnalyzer::analyze (clicksAt ((int) (5.5 * rate), rate, pairs), rate);
    ASSERT_EQ (spaced.onsets.size(), 10u);

    for (size_t i = 0; i < spaced.onsets.size(); ++i)
        EXPECT_NEAR (spaced.onsets[i], (double) pairs[2 * i], 512.0);

    // 344 equal clicks, each at the start of a frame, every 116 ms: the scan
    // stops at the 256th.
    std::vector<juce::int64> many;

    // 5120 samples is exactly ten frames, so each click starts a frame.
    for (juce::int64 p = 5120; p < (juce::int64) (40.0 * rate); p += 5120)
        many.push_back (p);

    const auto capped = TrackAnalyzer::analyze (clicksAt ((int) (40.0 * rate), rate, many), rate);
    ASSERT_EQ (capped.onsets.size(), 256u);
    EXPECT_TRUE (std::is_sorted (capped.onsets.begin(), capped.onsets.end()));
    // many[255] is sample 1310720; ending there means the cap keeps the earliest 256 onsets in
    // time.
    EXPECT_DOUBLE_EQ (capped.onsets.back(), (double) many[255]);
}

// The expected key is the tonic's MIDI note modulo 12, with C as 0; for example, 42 for F# gives
// 6.
TEST (TrackAnalysis, ChordsAndProgressionsGiveTheirKey)
{
    struct Case { const char* name; std::vector<Chord> chords; int key; bool minor; int harmonics; };
    const Case cases[] = {
        { "C-E-G in the fourth octave", { { 60, 64, 67 } }, 0, false, 1 },
        { "C-E-G with overtones", { { 60, 64, 67 } }, 0, false, 6 },
        { "D major triad", { { 62, 66, 69 } }, 2, false, 4 },
        { "E minor triad", { { 64, 67, 71 } }, 4, true, 4 },
        { "C I-IV-V-I", cMajorCadence, 0, false, 5 },
        { "G I-IV-V-I", { { 43, 55, 59, 62 }, { 48, 60, 64, 67 }, { 50, 62, 66, 69 }, { 43, 55, 59, 62 } }, 7, false, 5 },
        { "F# I-IV-V-I", fSharpMajorCadence, 6, false, 5 },
        { "Bb I-vi-IV-V", { { 46, 58, 62, 65 }, { 55, 58, 62, 67 }, { 51, 58, 63, 67 }, { 53, 57, 60, 65 } }, 10, false, 5 },
        { "A minor i-iv-V-i", { { 45, 57, 60, 64 }, { 50, 57, 62, 65 }, { 52, 56, 59, 64 }, { 45, 57, 60, 64 } }, 9, true, 5 },
        { "C# minor i-iv-V-i", { { 49, 61, 64, 68 }, { 54, 61, 66, 69 }, { 56, 60, 63, 68 }, { 49, 61, 64, 68 } }, 1, true, 5 },
        { "F minor i-VI-iv-V", { { 41, 60, 65, 68 }, { 49, 61, 65, 68 }, { 46, 61, 65, 70 }, { 48, 60, 64, 67 } }, 5, true, 5 },
    };

    // The same cases at both rates catch pitch errors that would come from assuming a single rate.
    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            const auto a = TrackAnalyzer::analyze (MusicSignals::progression (c.chords, 2.0, rate, 8.0, c.harmonics), rate);

            EXPECT_EQ (a.key, c.key) << c.name << " at " << rate;
            EXPECT_EQ (a.minor, c.minor) << c.name << " at " << rate;
            // For these plain progressions the confidence must reach at least 0.3 and must never
            // exceed 1.
            EXPECT_GE (a.keyConfidence, 0.3f) << c.name << " at " << rate;
            EXPECT_LE (a.keyConfidence, 1.0f) << c.name << " at " << rate;
        }
    }
}

TEST (TrackAnalysis, KeySurvivesDrumsAndNoiseOverTheMusic)
{
    const double rate = 44100.0;
    // At 128 BPM a beat is 60 / 128 = 0.46875 s, and 1.875 s is exactly four of them.
    auto music = MusicSignals::progression ({ { 45, 57, 60, 64 }, { 50, 57, 62, 65 }, { 52, 56, 59, 64 }, { 45, 57, 60, 64 } },
                                           1.875, rate, 24.0, 6);
    MusicSignals::mixInto (music, MusicSignals::drumPattern (128.0, rate, 24.0));
    // Noise and drums are mixed in over the A minor cadence, and both the key and the 128 BPM
    // tempo must still be read.
    MusicSignals::mixInto (music, TestSignals::noise (2, music.getNumSamples(), 0.1f, 3));

    const auto a = TrackAnalyzer::analyze (music, rate);
    EXPECT_EQ (a.key, 9);
    EXPECT_TRUE (a.minor);
    EXPECT_NEAR (a.bpm, 128.0f, 0.05f);
}

TEST (TrackAnalysis, MaterialWithoutTonesHasNoKey)
{
    struct Case { std::string name; juce::AudioBuffer<float> audio; };
    std::vector<Case> cases;

    // 441000 samples is 10 s at 44.1 kHz.
    for (int seed = 1; seed <= 3; ++seed)
        cases.push_back ({ "white noise " + std::to_string (seed), TestSignals::noise (2, 441000, 0.5f, seed) });

    auto red = TestSignals::noise (1, 441000, 0.5f, 9);
    float y = 0.0f;

    for (int i = 0; i < red.getNumSamples(); ++i)
        red.setSample (0, i, y = 0.99f * y + 0.1f * red.getSample (0, i));

    cases.push_back ({ "red noise", std::move (red) });
    // Three 4096-sample blocks of noise test whether a very short clip is still refused a key.
    cases.push_back ({ "a short burst of noise", TestSignals::noise (1, 3 * 4096, 0.5f, 4) });
    cases.push_back ({ "unpitched drums", MusicSignals::drumPattern (110.0, 44100.0, 24.0) });
    // Long enough for every stretch the key is looked for in.
    cases.push_back ({ "white noise for a minute and a half", TestSignals::noise (1, 96 * 44100, 0.5f, 5) });
    // Drums lasting the whole 96 s search must still produce no key, however many stretches are
    // examined.
    cases.push_back ({ "unpitched drums for a minute and a half", MusicSignals::drumPattern (126.0, 44100.0, 96.0) });

    for (const auto& c : cases)
    {
        const auto a = TrackAnalyzer::analyze (c.audio, 44100.0);
        EXPECT_EQ (a.key, -1) << c.name;
        EXPECT_FALSE (a.minor) << c.name;
        EXPECT_FLOAT_EQ (a.keyConfidence, 0.0f) << c.name;
    }
}

TEST (TrackAnalysis, KeyComesFromTheFirst24Seconds)
{
    const double rate = 44100.0;
    auto audio = MusicSignals::progression (cMajorCadence, 2.0, rate, 40.0, 4);
    const auto later = MusicSignals::progression (fSharpMajorCadence, 2.0, rate, 16.0, 4);
    // The C cadence is silenced from 24 s on, and the F# cadence is added in its place for the
    // last 16 s.
    audio.clear ((int) (24 * rate), audio.getNumSamples() - (int) (24 * rate));

    for (int ch = 0; ch < 2; ++ch)
        audio.addFrom (ch, (int) (24 * rate), later, ch, 0, later.getNumSamples());

    const auto a = TrackAnalyzer::analyze (audio, rate);
    // Reading C rather than F# shows that material after 24 s plays no part in the key.
    EXPECT_EQ (a.key, 0);
    EXPECT_FALSE (a.minor);
}

TEST (TrackAnalysis, StopRequestEndsTheAnalysisEarly)
{
    const auto audio = MusicSignals::clickTrack (120.0, 44100.0, 30.0);
    int polls = 0;

    // When the callback never asks to stop, it is polled many times and the tempo is read
    // normally.
    const auto keepGoing = TrackAnalyzer::analyze (audio, 44100.0, [&polls] { ++polls; return false; });
    EXPECT_GT (polls, 10);
    EXPECT_NEAR (keepGoing.bpm, 120.0f, 0.05f);

    polls = 0;
    const auto stopped = TrackAnalyzer::analyze (audio, 44100.0, [&polls] { ++polls; return true; });
    // When the first poll returns true, the analysis stops at once and returns no tempo.
    EXPECT_EQ (polls, 1); // asked once, then never again
    EXPECT_FLOAT_EQ (stopped.bpm, 0.0f);
}
