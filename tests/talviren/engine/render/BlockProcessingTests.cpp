// The engine's audio path rendered through prepareToPlay and processBlock:
// crossfader, deck gains, key matching, transport, microphone and limiter.

#include "talviren/support/EngineRig.h"
#include "shared/AudioMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineRig;

namespace
{
constexpr double rate = 44100.0;

/** A host play head that reports whatever the test sets. */
struct HostPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    PositionInfo info;
};

void fillSine (juce::AudioBuffer<float>& block, int channel, juce::int64 start, double frequency, float amplitude)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
        block.setSample (channel, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency
                                                                   * (double) (start + i) / rate));
}

/** A 440 Hz stereo sine of ten seconds whose analysis names @p key. */
LoadedAudio::Ptr sineWithKey (int key, float confidence)
{
    TrackAnalysis analysis;
    analysis.key = key;
    analysis.keyConfidence = confidence;
    return DeckTestSupport::makeLane (TestSignals::sine (2, (int) rate * 10, 440.0, rate, 0.3f), rate, analysis);
}
} // namespace

TEST (TalvirenBlock, CrossfaderIsEqualPowerBetweenDecksACAndBD)
{
    // DC lanes pass the EQ unchanged once it has settled: A and B on the
    // left, C and D on the right, each with its own level.
    Engine e;
    const float levels[4][2] = { { 0.1f, 0.0f }, { 0.2f, 0.0f }, { 0.0f, 0.1f }, { 0.0f, 0.3f } };

    for (int d = 0; d < 4; ++d)
    {
        e.processor.publishDeckAudio (d, 0, dcRecord (levels[d][0], levels[d][1], (int) rate));
        e.set ("deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
    }

    const auto half = std::cos (juce::MathConstants<double>::halfPi * 0.5);
    struct Case { float crossfader; double left, right; };
    const Case cases[] = {
        { 0.0f, 0.1, 0.1 },                 // A and C alone
        { 0.5f, 0.3 * half, 0.4 * half },   // all four at cos(pi/4)
        { 1.0f, 0.2, 0.3 },                 // B and D alone
    };

    for (const auto& c : cases)
    {
        e.set ("crossfader", c.crossfader);
        const auto out = e.render (4096);
        EXPECT_NEAR (mean (out, 0, 3072, 1024), c.left, 1e-5) << "crossfader " << c.crossfader;
        EXPECT_NEAR (mean (out, 1, 3072, 1024), c.right, 1e-5) << "crossfader " << c.crossfader;
    }

    // Channel fader and gain multiply: A at half the fader and -6 dB.
    e.set ("crossfader", 0.0f);
    e.set ("deckAFader", 0.5f);
    e.set ("deckAVolume", -6.0f);
    const auto out = e.render (4096);
    EXPECT_NEAR (mean (out, 0, 3072, 1024), 0.1 * 0.5 * std::pow (10.0, -6.0 / 20.0), 1e-5);

    // A stopped deck adds nothing.
    e.set ("deckCPlay", 0.0f);
    EXPECT_NEAR (mean (e.render (4096), 1, 3072, 1024), 0.0, 1e-7);
}

TEST (TalvirenBlock, KeyShiftTakesTheShorterWayToTheTarget)
{
    struct Case { int keyTarget; int key; float confidence; int shift; };
    const Case cases[] = {
        { 1, 6, 0.8f, -6 },  // target C on F#: the tritone goes down (target below)
        { 7, 0, 0.8f, 6 },   // target F# on C: up (target above)
        { 1, 11, 0.8f, 1 },  // target C on B
        { 12, 0, 0.8f, -1 }, // target B on C
        { 8, 0, 0.8f, -5 },  // target G on C: down a fourth, not up a fifth
        { 6, 0, 0.8f, 5 },   // target F on C
        { 3, 2, 0.8f, 0 },   // already there
        { 0, 5, 0.8f, 0 },   // target off
        { 5, -1, 0.8f, 0 },  // no key
        { 5, 3, 0.0f, 0 },   // no confidence
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainPluginProcessor::keyShiftFor (c.keyTarget, c.key, c.confidence), c.shift)
            << "target " << c.keyTarget << " key " << c.key;
}

TEST (TalvirenBlock, KeyTargetShiftsTheDeckFromItsAnalysisOrItsLiveKey)
{
    Engine e;
    e.set ("crossfader", 0.0f);
    e.set ("deckAPlay", 1.0f);
    e.processor.publishDeckAudio (0, 0, sineWithKey (0, 0.7f)); // C

    auto measured = [&]
    {
        e.render (8192);
        const auto out = e.render (16384);
        return TestSignals::zeroCrossingFrequency (out, 0, rate);
    };

    EXPECT_NEAR (measured(), 440.0, 0.5);

    e.set ("deckAKeyTarget", 7.0f); // F#: up a tritone
    EXPECT_NEAR (measured(), 440.0 * std::sqrt (2.0), 1.0);

    e.set ("deckAPitch", -1.0f); // the deck's own pitch adds to the shift
    EXPECT_NEAR (measured(), 440.0 * std::pow (2.0, 5.0 / 12.0), 1.0);
    e.set ("deckAPitch", 0.0f);

    // Live key F# in place of the analysis: target C is a tritone down.
    e.processor.liveKeyAnalysis.liveKey[0] = 6;
    e.processor.liveKeyAnalysis.liveKeyConfidence[0] = 0.9f;
    e.set ("deckALiveKey", 1.0f);
    e.set ("deckAKeyTarget", 1.0f);
    EXPECT_NEAR (measured(), 440.0 / std::sqrt (2.0), 1.0);

    // A live result without confidence falls back to the analysis (C: no shift).
    e.processor.liveKeyAnalysis.liveKeyConfidence[0] = 0.0f;
    EXPECT_NEAR (measured(), 440.0, 0.5);
}

TEST (TalvirenBlock, InternalTransportReachesFourBeatsAfterOneSecondAt240Bpm)
{
    // Deck A waits for one second, then starts beat-synced half a beat
    // behind its downbeat: its pulses (one per beat of its 120 BPM track)
    // then land where the transport's position says, to the sample.
    Engine e (rate, 441);
    e.set ("masterBpm", 240.0f);
    e.set ("beatSync", 1.0f);
    e.set ("crossfader", 0.0f);
    e.set ("deckADownbeat", -0.5f);
    e.processor.publishDeckAudio (0, 0, pulseRecord (120.0, rate, 10.0));

    const auto out = e.render (44100 + 30000, {}, [&] (juce::int64 start)
    {
        if (start == 44100)
            e.set ("deckAPlay", 1.0f);
    });

    // At sample 44100 the position is 4.0 beats: the deck starts at beat
    // 4.5 (source sample 99225) and plays at twice its speed, so the pulse
    // of beat 5 (source 110250) sounds 5513 samples later.
    EXPECT_EQ (firstAbove (out, 0, 0.1f), 44100 + 5513);
    EXPECT_EQ (firstAbove (out, 0, 0.1f, 44100 + 5513 + 200), 44100 + 5513 + 11025);
}

TEST (TalvirenBlock, MasterTempoChangeKeepsSyncedDecksInPlace)
{
    // A synced deck plays its pulse track from the start at 120 BPM; half a
    // beat after 2.25 s the master tempo goes to 180. The transport goes on
    // from where it was, faster: the next pulse (source 110250) comes after
    // 11025 / 1.5 samples, and then every 14700 samples, with no jump.
    Engine e (rate, 441);
    e.set ("beatSync", 1.0f);
    e.set ("crossfader", 0.0f);
    e.set ("deckAPlay", 1.0f);
    e.processor.publishDeckAudio (0, 0, pulseRecord (120.0, rate, 10.0));

    constexpr int change = 99225; // 4.5 beats
    const auto out = e.render (change + 40000, {}, [&] (juce::int64 start)
    {
        if (start == change)
            e.set ("masterBpm", 180.0f);
    });

    EXPECT_EQ (firstAbove (out, 0, 0.1f, 88200 + 200), change + 7350);
    EXPECT_EQ (firstAbove (out, 0, 0.1f, change + 7350 + 200), change + 7350 + 14700);

    // The transport counts every block; the recording timeline stands still
    // while nothing records.
    EXPECT_EQ (e.processor.status().transportSamples(), change + 40000);
    EXPECT_EQ (e.processor.status().timelineSamples(), 0);
}

TEST (TalvirenBlock, HostTransportLeadsWhilePlayingAndKeepsWhatItLeavesOut)
{
    Engine e;
    HostPlayHead host;
    e.processor.setPlayHead (&host);
    e.set ("crossfader", 0.0f);
    e.set ("deckAPlay", 1.0f);
    e.processor.publishDeckAudio (0, 0, DeckTestSupport::sineLane (1000.0, rate, 10.0, 0.3f));

    auto frequency = [&]
    {
        e.render (4096);
        return TestSignals::zeroCrossingFrequency (e.render (16384), 0, rate);
    };

    // The host plays at 90 BPM: the 120 BPM track plays at 0.75 speed.
    host.info.setBpm (90.0);
    host.info.setPpqPosition (0.0);
    host.info.setIsPlaying (true);
    EXPECT_NEAR (frequency(), 750.0, 1.0);
    EXPECT_DOUBLE_EQ (e.processor.status().hostTransport().bpm, 90.0);
    EXPECT_TRUE (e.processor.status().hostTransport().playing);
    EXPECT_DOUBLE_EQ (e.processor.status().blockTransport().bpm, 90.0);
    EXPECT_TRUE (e.processor.status().blockTransport().playing);

    // Stopped, and without a tempo: the snapshot keeps 90 BPM, and the
    // internal transport at the master tempo (150) takes over.
    host.info = {};
    host.info.setIsPlaying (false);
    e.set ("masterBpm", 150.0f);
    EXPECT_NEAR (frequency(), 1250.0, 1.5);
    EXPECT_DOUBLE_EQ (e.processor.status().hostTransport().bpm, 90.0);
    EXPECT_FALSE (e.processor.status().hostTransport().playing);

    // What the blocks played to: the master tempo, running while a deck plays.
    EXPECT_DOUBLE_EQ (e.processor.status().blockTransport().bpm, 150.0);
    EXPECT_TRUE (e.processor.status().blockTransport().playing);

    e.processor.setPlayHead (nullptr);
}

TEST (TalvirenBlock, MicrophoneRule)
{
    using Route = MainPluginProcessor::MicRoute;
    struct Case { bool monitor; bool recording; int inputs; Route route; };
    const Case cases[] = {
        { false, false, 2, Route::none },      // neither heard nor copied
        { true, false, 2, Route::copyInput },  // monitored
        { false, true, 1, Route::copyInput },  // recording: heard even with the monitor off
        { true, true, 2, Route::copyInput },
        { true, false, 0, Route::none },       // nothing to monitor
        { false, true, 0, Route::silentCopy }, // the microphone recording gets silence
    };

    for (const auto& c : cases)
        EXPECT_EQ (MainPluginProcessor::micRouteFor (c.monitor, c.recording, c.inputs), c.route)
            << "monitor " << c.monitor << " recording " << c.recording << " inputs " << c.inputs;
}

TEST (TalvirenBlock, MicrophoneIsHeardWhileMonitoredAtItsGain)
{
    auto stereoInput = [] (juce::AudioBuffer<float>& block, juce::int64 start)
    {
        fillSine (block, 0, start, 440.0, 0.5f);
        fillSine (block, 1, start, 660.0, 0.25f);
    };

    Engine e;
    EXPECT_EQ (TestSignals::peak (e.render (2048, stereoInput)), 0.0f); // monitor off

    e.set ("micMonitor", 1.0f);
    e.set ("micGain", 0.0f);
    const auto out = e.render (2048, stereoInput);
    juce::AudioBuffer<float> expected (2, 2048);
    stereoInput (expected, e.rendered - 2048);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; i += 97)
            EXPECT_NEAR (out.getSample (c, i), expected.getSample (c, i), 1e-6f) << c << ":" << i;

    e.set ("micGain", -12.0f);
    e.render (512, stereoInput); // the gain glides to its new value over one block
    EXPECT_NEAR (TestSignals::rms (e.render (2048, stereoInput), 0), 0.5 / std::sqrt (2.0) * std::pow (10.0, -0.6), 1e-3);
}

TEST (TalvirenBlock, MonoMicrophoneIsHeardOnBothSidesAndNoInputIsNeverHeard)
{
    // A one-channel input arrives in channel 0; channel 1 of the block is
    // the host's output space, whatever it holds.
    auto input = [] (juce::AudioBuffer<float>& block, juce::int64 start)
    {
        fillSine (block, 0, start, 440.0, 0.5f);
        juce::FloatVectorOperations::fill (block.getWritePointer (1), 0.3f, block.getNumSamples());
    };

    Engine e;
    e.useLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo());
    e.set ("micMonitor", 1.0f);
    e.set ("micGain", 0.0f);

    auto out = e.render (2048, input);

    for (int i = 0; i < 2048; i += 61)
    {
        EXPECT_NEAR (out.getSample (0, i), 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate), 1e-6f);
        EXPECT_FLOAT_EQ (out.getSample (1, i), out.getSample (0, i));
    }

    // Without an input channel the monitor has nothing to play.
    e.useLayout (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (e.processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (TestSignals::peak (e.render (2048, input)), 0.0f);
}

TEST (TalvirenBlock, LimiterHoldsTheCeilingAttacksAtOnceAndReleasesSlowly)
{
    // A full-scale sine through the microphone with the master at +6 dB,
    // against a -6 dB ceiling; then a small probe shows the gain recover.
    Engine e;
    e.set ("micMonitor", 1.0f);
    e.set ("micGain", 0.0f);
    e.set ("master", 6.0f);
    e.set ("limiterCeiling", -6.0f);

    // 44 periods of 100 samples (441 Hz), a crest at sample 25 of each: the
    // flat top is where a released gain could outrun the gain the next
    // sample allows.
    constexpr int period = 100;
    constexpr int loud = 44 * period;
    constexpr float probe = 0.005f;
    const auto out = e.render (loud + 3000, [&] (juce::AudioBuffer<float>& block, juce::int64 start)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto k = start + i;
                block.setSample (c, i, k < loud ? (float) std::sin (juce::MathConstants<double>::twoPi * (double) k / period) : probe);
            }
    });

    // The gains the processor reads (a parameter stores its value to its step).
    const auto ceiling = kelvora::decibelsToGain (TalvirenTest::plain (e.processor, "limiterCeiling"));
    const auto master = kelvora::decibelsToGain (TalvirenTest::plain (e.processor, "master"));

    // Never above the ceiling, and the first crest is already held.
    float loudPeak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud; ++i)
            loudPeak = juce::jmax (loudPeak, std::abs (out.getSample (c, i)));

    EXPECT_LE (loudPeak, ceiling);
    EXPECT_NEAR (out.getSample (0, 25), ceiling, 1e-6f);
    EXPECT_NEAR (out.getSample (0, 1), master * (float) std::sin (juce::MathConstants<double>::twoPi / period), 1e-6f); // below: untouched

    // After the signal: the gain climbs back by 0.2 % of the rest per sample.
    const auto g0 = out.getSample (0, loud) / (probe * master);
    ASSERT_LT (g0, 0.7f);

    for (const int t : { 500, 1500, 2999 })
    {
        const auto expected = 1.0 - (1.0 - g0) * std::pow (0.998, t);
        EXPECT_NEAR (out.getSample (0, loud + t) / (probe * master), expected, 2e-4) << t;
    }
}

TEST (TalvirenBlock, BlockLongerThanAnnouncedRendersInPreparedSlices)
{
    // Key lock renders at most the prepared block per call; a longer block
    // is rendered as consecutive slices and sounds the same as those slices
    // rendered one by one.
    auto setUp = [] (Engine& e)
    {
        e.set ("crossfader", 0.0f);
        e.set ("deckAPlay", 1.0f);
        e.set ("deckAKeyLock", 1.0f);
        e.set ("deckABpm", 100.0f);
        e.processor.publishDeckAudio (0, 0, DeckTestSupport::sineLane (440.0, rate, 10.0, 0.3f));
    };

    Engine longBlocks (rate, 256), slices (rate, 256);
    setUp (longBlocks);
    setUp (slices);

    const auto a = longBlocks.render (1000 * 12, {}, {}, 1000);
    juce::AudioBuffer<float> b (2, 1000 * 12);

    const std::pair<int, int> parts[] = { { 0, 256 }, { 256, 256 }, { 512, 256 }, { 768, 232 } };

    for (int block = 0; block < 12; ++block)
        for (const auto& [offset, length] : parts)
        {
            const auto part = slices.render (length, {}, {}, length);
            b.copyFrom (0, block * 1000 + offset, part, 0, 0, length);
            b.copyFrom (1, block * 1000 + offset, part, 1, 0, length);
        }

    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;

    // Once the stretcher delivers, no part of a long block is silent.
    for (int start = 6000; start + 256 <= a.getNumSamples(); start += 256)
        EXPECT_GT (TestSignals::rms (a, 0, start, 256), 0.05) << start;
}
