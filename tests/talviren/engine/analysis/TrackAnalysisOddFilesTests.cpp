// The track analysis on the files people have besides 22.05-96 kHz stereo
// of a few minutes: telephone and high-resolution rates, mono and
// multichannel, clips shorter than a beat, silence, a DC offset, a master
// clipped hard, a float file with samples that are no numbers, a header
// whose rate makes a few samples last a day. The music is the same score
// rendered at each rate (its beats at whole beats from sample 0); each
// reads the tempo, the grid's phase in milliseconds and the key its
// 44.1 kHz copy reads, or no tempo and no key where there is none to read.

#include "engine/analysis/TrackAnalysis.h"
#include "engine/loading/AudioFileLoader.h"

#include "talviren/signals/ScoreSignals.h"
#include "talviren/signals/SongSignals.h"
#include "talviren/support/LoadingFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using ScoreSignals::makeScore;
using ScoreSignals::Score;
using ScoreSignals::Voice;

constexpr double grooveBpm = 124.0;

/** Kick, backbeat snare and hats under A minor chords and their bass. */
Score groove (double rate, double seconds = 10.0)
{
    auto s = makeScore ("a minor groove at 124", grooveBpm,
                        { { Voice::piano, "A3+C4+E4:2 A3+C4+E4:2 D4+F4+A4:2 E4+G#4+B4:2" }, { Voice::bass, "A1:1 A1:1 D2:1 E2:1" } },
                        "x...x...x...x...", "....x.......x...", "x.x.x.x.x.x.x.x.");
    s.sampleRate = rate;
    s.seconds = seconds;
    return s;
}

/** The median distance in milliseconds of the grid lines to the nearest
    true beat (late is positive); a huge value without a grid. */
double gridPhaseMs (const TrackAnalysis& a)
{
    const auto secondsPerBeat = 60.0 / grooveBpm;
    std::vector<double> offsets;

    for (const auto b : a.beats)
    {
        auto offset = std::fmod (b / a.sampleRate, secondsPerBeat);
        offsets.push_back (1000.0 * (offset > 0.5 * secondsPerBeat ? offset - secondsPerBeat : offset));
    }

    if (offsets.empty())
        return 1.0e9;

    std::nth_element (offsets.begin(), offsets.begin() + (long) offsets.size() / 2, offsets.end());
    return offsets[offsets.size() / 2];
}

bool allFinite (const TrackAnalysis& a)
{
    auto finite = std::isfinite (a.rmsDb) && std::isfinite (a.bpm) && std::isfinite (a.keyConfidence) && std::isfinite (a.firstOnsetSample)
                  && std::isfinite (a.durationSeconds);

    for (const auto b : a.beats)
        finite = finite && std::isfinite (b);

    return finite;
}

/** The groove's tempo, its grid on the beats and its key, A minor. */
void expectTheGroove (const TrackAnalysis& a, const std::string& what)
{
    EXPECT_NEAR (a.bpm, grooveBpm, 0.05) << what;
    EXPECT_LT (std::abs (gridPhaseMs (a)), 10.0) << what << ": the grid sits " << gridPhaseMs (a) << " ms off the beats";
    EXPECT_EQ (a.key, 9) << what;
    EXPECT_TRUE (a.minor) << what;
    EXPECT_TRUE (allFinite (a)) << what;
}

/** No tempo, no grid and no key: nothing there to read. */
void expectNothingToRead (const TrackAnalysis& a, const std::string& what)
{
    EXPECT_FLOAT_EQ (a.bpm, 0.0f) << what;
    EXPECT_TRUE (a.beats.empty()) << what;
    EXPECT_EQ (a.key, -1) << what;
    EXPECT_FLOAT_EQ (a.keyConfidence, 0.0f) << what;
    EXPECT_TRUE (allFinite (a)) << what;
}

juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);

    return b;
}
} // namespace

TEST (TrackAnalysisOddFiles, TheSameMusicReadsAlikeFromTelephoneToHighResolutionRates)
{
    // Below 11.025 kHz the shared 5512.5 Hz signal takes fractions of input
    // samples (1.45 of them at 8 kHz) and the hats' band meets the band
    // edge; above 96 kHz the onsets are read through the 21 kHz low-pass
    // and the pitch classes decimated by up to 70.
    for (const auto rate : { 8000.0, 11025.0, 44100.0, 176400.0, 192000.0, 384000.0 })
    {
        const auto s = groove (rate);
        expectTheGroove (TrackAnalyzer::analyze (ScoreSignals::render (s), rate), std::to_string ((int) rate) + " Hz");
    }
}

TEST (TrackAnalysisOddFiles, ChannelsOffsetAndClippingLeaveTheReadingAlone)
{
    const double rate = 44100.0;
    const auto stereo = ScoreSignals::render (groove (rate));
    const auto n = stereo.getNumSamples();

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
    };

    std::vector<Case> cases;
    cases.push_back ({ "stereo", stereo });

    juce::AudioBuffer<float> mono (1, n);
    mono.copyFrom (0, 0, stereo, 0, 0, n);
    cases.push_back ({ "mono", std::move (mono) });

    // Six channels at six levels (a 5.1 stem handed over whole).
    juce::AudioBuffer<float> six (6, n);

    for (int ch = 0; ch < 6; ++ch)
        six.copyFromWithRamp (ch, 0, stereo.getReadPointer (ch % 2), n, 0.5f + 0.1f * (float) ch, 0.5f + 0.1f * (float) ch);

    cases.push_back ({ "six channels", std::move (six) });

    // A DC offset of 0.4 under the music.
    auto offset = stereo;

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::add (offset.getWritePointer (ch), 0.4f, n);

    cases.push_back ({ "a DC offset of 0.4", std::move (offset) });

    // Driven 26 dB into full-scale clipping: 1.5 dB below full scale on
    // average, every hit and most notes flattened at +-1.
    auto clipped = stereo;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            clipped.setSample (ch, i, juce::jlimit (-1.0f, 1.0f, 20.0f * clipped.getSample (ch, i)));

    cases.push_back ({ "clipped 26 dB over full scale", std::move (clipped) });

    for (const auto& c : cases)
        expectTheGroove (TrackAnalyzer::analyze (c.audio, rate), c.name);
}

TEST (TrackAnalysisOddFiles, ClipsShorterThanTwoBeatsAndSignalsWithoutMusicHaveNoTempoOrKey)
{
    // A clip shorter than two beats shows at most one interval between
    // them: half a second of the groove read 120.2 BPM, the clip's length,
    // and 0.9 s read 125.3. A constant (a DC offset, a stuck converter)
    // read as F major from the transform's rounding peaks.
    struct Case
    {
        std::string name;
        juce::AudioBuffer<float> audio;
        double rate;
    };

    std::vector<Case> cases;

    for (const auto rate : { 8000.0, 44100.0, 384000.0 })
        for (const auto seconds : { 0.3, 0.5, 0.9 })
            cases.push_back ({ std::to_string (seconds) + " s of the groove at " + std::to_string ((int) rate) + " Hz",
                               ScoreSignals::render (groove (rate, seconds)), rate });

    for (const auto level : { 0.01f, 0.5f, 1.0f, 8.0f })
        cases.push_back ({ "a constant " + std::to_string (level), constant (2, 441000, level), 44100.0 });

    cases.push_back ({ "silence", constant (2, 441000, 0.0f), 44100.0 });

    juce::AudioBuffer<float> nyquist (2, 441000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < nyquist.getNumSamples(); ++i)
            nyquist.setSample (ch, i, i % 2 == 0 ? 1.0f : -1.0f);

    cases.push_back ({ "full scale at half the rate", std::move (nyquist), 44100.0 });

    for (const auto& c : cases)
    {
        const auto a = TrackAnalyzer::analyze (c.audio, c.rate);

        // Only the groove's clips hold a key.
        if (c.name.find ("groove") != std::string::npos)
        {
            EXPECT_FLOAT_EQ (a.bpm, 0.0f) << c.name;
            EXPECT_TRUE (a.beats.empty()) << c.name;
            EXPECT_TRUE (allFinite (a)) << c.name;
            EXPECT_TRUE (a.key == -1 || (a.key == 9 && a.minor)) << c.name;
        }
        else
        {
            expectNothingToRead (a, c.name);
        }
    }

    // Two beats and more: the beat repeats, and reads.
    for (const auto rate : { 8000.0, 44100.0, 384000.0 })
    {
        const auto a = TrackAnalyzer::analyze (ScoreSignals::render (groove (rate, 3.0)), rate);
        EXPECT_NEAR (a.bpm, grooveBpm, 0.1) << "3 s at " << rate;
        EXPECT_LT (std::abs (gridPhaseMs (a)), 10.0) << "3 s at " << rate;
    }
}

TEST (TrackAnalysisOddFiles, ShortClipsOfNoiseHaveNoTempo)
{
    // Noise repeats nowhere, however short the clip: one to three seconds
    // of it read the tempo whose two or four beats filled the clip (1 s as
    // 120-132 BPM, 1.5 s as 80-90, 3 s as 80), from the correlation at lags
    // near the clip's length, where a few pairs of frames are left.
    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto seconds : { 1.0, 1.5, 2.0, 2.5, 3.0, 4.0 })
            for (int seed = 1; seed <= 6; ++seed)
            {
                SongSignals::Song s;
                s.style = SongSignals::Style::noise; // white for odd seeds, pink for even
                s.seed = seed;
                s.seconds = seconds;
                s.sampleRate = rate;
                const auto a = TrackAnalyzer::analyze (SongSignals::render (s), rate);
                const auto what = std::to_string (seconds) + " s of " + (seed % 2 != 0 ? "white" : "pink") + " noise, seed "
                                  + std::to_string (seed) + " at " + std::to_string ((int) rate) + " Hz";
                EXPECT_FLOAT_EQ (a.bpm, 0.0f) << what;
                EXPECT_TRUE (a.beats.empty()) << what;
            }
}

TEST (TrackAnalysisOddFiles, ARateTooLowForMusicGivesItsLevelOnly)
{
    // A million samples that a header says last 28 hours at 10 Hz: the
    // analysis's signals, a fixed number of values per second, took 2.6 GB
    // and 23 s, and read white noise as 120 BPM.
    auto noise = TestSignals::noise (1, 1000000, 0.5f, 3);
    const auto rms = TestSignals::rms (noise, 0, 0, noise.getNumSamples());

    for (const auto rate : { 10.0, 100.0, 999.0 })
    {
        const auto a = TrackAnalyzer::analyze (noise, rate);
        expectNothingToRead (a, std::to_string (rate) + " Hz");
        EXPECT_TRUE (a.onsets.empty());
        EXPECT_DOUBLE_EQ (a.durationSeconds, 1000000.0 / rate);
        EXPECT_NEAR (a.rmsDb, 20.0 * std::log10 (rms), 0.01);
    }

    // The lowest rate analysed still reads the groove.
    expectTheGroove (TrackAnalyzer::analyze (ScoreSignals::render (groove (1000.0)), 1000.0), "1 kHz");
}

namespace
{
struct OddFileLoad : LoadingFixtures::LoadingTest
{
    juce::AudioFormatManager formats;
    juce::ThreadPool pool { 1 };
    AudioFileLoader loader { formats, pool };

    OddFileLoad() { formats.registerBasicFormats(); }

    AudioFileLoader::Result load (const juce::File& file) { return loader.decodeFile (file, LoadingFixtures::neverExit); }
};
} // namespace

TEST_F (OddFileLoad, FilesAtOddRatesAndChannelCountsLoadWithTheirReading)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int bits;
    };

    const Case cases[] = {
        { "telephone.wav", 8000.0, 1, 16 },
        { "highres.wav", 384000.0, 2, 24 },
        { "surround.wav", 48000.0, 6, 24 },
        { "float.wav", 176400.0, 2, 32 },
    };

    for (const auto& c : cases)
    {
        const auto stereo = ScoreSignals::render (groove (c.rate));
        juce::AudioBuffer<float> audio (c.channels, stereo.getNumSamples());

        for (int ch = 0; ch < c.channels; ++ch)
            audio.copyFrom (ch, 0, stereo, ch % 2, 0, stereo.getNumSamples());

        juce::WavAudioFormat wav;
        const auto result = load (LoadingFixtures::writeWith (wav, scratch.file (c.name), audio, c.rate, c.bits));

        ASSERT_NE (result.audio, nullptr) << c.name << ": " << result.whyNothing;
        EXPECT_TRUE (result.whyNothing.isEmpty()) << c.name;
        EXPECT_FALSE (result.cutShort) << c.name;
        EXPECT_EQ (result.audio->buffer.getNumChannels(), std::min (c.channels, 2)) << c.name;
        EXPECT_DOUBLE_EQ (result.audio->sampleRate, c.rate) << c.name;
        expectTheGroove (result.audio->analysis, c.name);
    }
}

TEST_F (OddFileLoad, AFloatFileWithNonNumbersLoadsWithAFiniteReading)
{
    // NaN and infinities scattered through the groove and a stretch of
    // each: the loader makes them silence and +-8, and the analysis reads
    // the groove around them.
    auto audio = ScoreSignals::render (groove (rate));
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };

    for (int i = 1000; i < audio.getNumSamples(); i += 7919)
        audio.setSample (i % 2, i, poison[(size_t) (i / 7919) % std::size (poison)]);

    for (int i = 200000; i < 200400; ++i)
        audio.setSample (0, i, std::numeric_limits<float>::quiet_NaN());

    for (int i = 300000; i < 300010; ++i)
        audio.setSample (1, i, std::numeric_limits<float>::infinity());

    juce::WavAudioFormat wav;
    const auto result = load (LoadingFixtures::writeWith (wav, scratch.file ("poisoned.wav"), audio, rate, 32));

    ASSERT_NE (result.audio, nullptr) << result.whyNothing;
    EXPECT_TRUE (TestSignals::allFinite (result.audio->buffer));
    expectTheGroove (result.audio->analysis, "poisoned float file");
    EXPECT_GT (result.audio->analysis.rmsDb, -30.0f);
    EXPECT_LT (result.audio->analysis.rmsDb, 6.0f);
}

TEST_F (OddFileLoad, AHeaderRateOfAFewHertzLoadsWithoutAReading)
{
    // A damaged or hostile header: two seconds of the groove whose header
    // says 10 Hz (a day and a half). It loads, at that rate, with its level
    // and no tempo or key, at once.
    const auto audio = ScoreSignals::render (groove (44100.0, 2.0));
    juce::WavAudioFormat wav;
    const auto result = load (LoadingFixtures::writeWith (wav, scratch.file ("tenhertz.wav"), audio, 10.0, 16));

    ASSERT_NE (result.audio, nullptr) << result.whyNothing;
    EXPECT_DOUBLE_EQ (result.audio->sampleRate, 10.0);
    expectNothingToRead (result.audio->analysis, "a 10 Hz header");
    EXPECT_GT (result.audio->analysis.rmsDb, -30.0f);
}
