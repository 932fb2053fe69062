// The eight one-shot pads played through prepareToPlay and processBlock.

#include "talviren/support/EngineRig.h"

#include <gtest/gtest.h>

using namespace EngineRig;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 64;

/** Samples [start, start + num) of channel 0 of @p out. */
std::vector<float> samples (const juce::AudioBuffer<float>& out, int start, int num, int channel = 0)
{
    return { out.getReadPointer (channel) + start, out.getReadPointer (channel) + start + num };
}

/** Equal within the rounding of a 0 dB parameter (its raw value sits a
    step's fraction off 0). */
void expectSamples (const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], std::abs (expected[i]) * 1e-5f + 1e-9f) << "sample " << i;
}

/** The first @p num samples of a ramp record of @p step, each repeated @p times. */
std::vector<float> rampValues (int num, float step, int times = 1, int from = 0)
{
    std::vector<float> values;

    for (int i = from; (int) values.size() < num; ++i)
        for (int r = 0; r < times && (int) values.size() < num; ++r)
            values.push_back ((float) (i + 1) * step);

    return values;
}
} // namespace

TEST (TalvirenPads, HalfRateSamplePlaysEverySampleTwiceThenStops)
{
    Engine e (rate, block);
    e.processor.publishPadAudio (2, rampRecord (100, 22050.0, 0.004f));

    e.processor.triggerPad (2);
    const auto out = e.render (300);

    expectSamples (samples (out, 0, 200), rampValues (200, 0.004f, 2));
    EXPECT_EQ (e.render (block).getMagnitude (0, block), 0.0f);
    EXPECT_FALSE (e.processor.pads[2].playing.load());

    for (int i = 200; i < 300; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
}

TEST (TalvirenPads, GainRangeAndStereoSampleIntoMonoOutput)
{
    // A stereo sample (left 0.2, right -0.1) on a one-channel output is
    // mixed as the mean of its sides, times the pad's gain.
    Engine e (rate, block);
    e.useLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono());
    e.processor.publishPadAudio (0, dcRecord (0.2f, -0.1f, 1000));

    struct Case { float gainDb; float factor; };
    const Case cases[] = { { 0.0f, 1.0f }, { 6.0f, 1.9953f }, { -60.0f, 0.001f }, { 12.0f, 1.9953f } /* clamped to +6 */ };

    for (const auto& c : cases)
    {
        // The voice of the case before fades out first.
        e.processor.pads[0].requestStop();
        e.render (block * 8);
        e.set ("pad1Gain", c.gainDb);
        e.processor.triggerPad (0);
        const auto out = e.render (block);
        ASSERT_EQ (out.getNumChannels(), 1);
        EXPECT_NEAR (out.getSample (0, 10), 0.05f * c.factor, 0.05f * c.factor * 1e-3f) << c.gainDb;
    }
}

TEST (TalvirenPads, StereoSampleKeepsItsSidesOnAStereoOutput)
{
    Engine e (rate, block);
    e.processor.publishPadAudio (7, dcRecord (0.2f, -0.1f, 1000));
    e.processor.triggerPad (7);
    const auto out = e.render (block);
    EXPECT_NEAR (out.getSample (0, 5), 0.2f, 1e-5f);
    EXPECT_NEAR (out.getSample (1, 5), -0.1f, 1e-5f);
}

TEST (TalvirenPads, TriggersRestartFromTheStartAtTheNextBlock)
{
    Engine e (rate, block);
    e.processor.publishPadAudio (2, rampRecord (1000, rate));

    // Twice before one block: it starts once, from 0.
    e.processor.triggerPad (2);
    e.processor.triggerPad (2);
    expectSamples (samples (e.render (block), 0, block), rampValues (block, 0.001f));

    // It plays on in the next block...
    expectSamples (samples (e.render (block), 0, block), rampValues (block, 0.001f, 1, block));

    // ...and a trigger during playback starts it over, the voice it
    // replaces fading out under it for the length of a fade.
    e.processor.triggerPad (2);
    const auto fade = (int) std::lround (SamplePad::fadeSeconds * rate);
    const auto restarted = e.render (block * 8);
    expectSamples (samples (restarted, fade, block * 8 - fade), rampValues (block * 8 - fade, 0.001f, 1, fade));
    EXPECT_GT (restarted.getSample (0, 0), rampValues (1, 0.001f)[0] + 0.1f) << "the old voice was cut";

    // Indices outside 0..7 start nothing.
    for (int p = 0; p < 8; ++p)
        e.processor.pads[(size_t) p].requestStop();

    e.render (block * 8);
    e.processor.triggerPad (8);
    e.processor.triggerPad (-1);
    EXPECT_EQ (e.render (block).getMagnitude (0, block), 0.0f);
}

TEST (TalvirenPads, TooShortOrMissingSampleLeavesThePadIdle)
{
    Engine e (rate, block);
    e.processor.publishPadAudio (4, rampRecord (1, rate));
    e.processor.triggerPad (4);
    e.processor.triggerPad (5); // no sample at all

    EXPECT_EQ (e.render (block).getMagnitude (0, block), 0.0f);
    EXPECT_FALSE (e.processor.pads[4].playing.load());
    EXPECT_FALSE (e.processor.pads[5].playing.load());
}

TEST (TalvirenPads, LoadingANewSampleStopsThePadAndTheNextTriggerPlaysIt)
{
    TalvirenTest::ScratchFolder scratch;
    const auto first = scratch.file ("first.wav");
    const auto second = scratch.file ("second.wav");
    ASSERT_TRUE (TestSignals::writeAudioFile (first, TestSignals::sine (1, 44100, 220.0, rate, 0.4f), rate));
    ASSERT_TRUE (TestSignals::writeAudioFile (second, TestSignals::sine (2, 44100, 880.0, rate, 0.2f), rate));

    Engine e (rate, block);
    e.processor.loadPadFileAsync (1, first);
    ASSERT_TRUE (TalvirenTest::settleLoads (e.processor));
    e.processor.triggerPad (1);
    EXPECT_GT (e.render (4 * block).getMagnitude (0, 4 * block), 0.3f);

    e.processor.loadPadFileAsync (1, second);
    ASSERT_TRUE (TalvirenTest::settleLoads (e.processor));

    // The voice fades out, then nothing plays.
    const auto fade = (int) std::lround (SamplePad::fadeSeconds * rate);
    const auto stopping = e.render (4 * block);
    EXPECT_GT (stopping.getMagnitude (0, 0, 16), 0.0f);
    EXPECT_EQ (stopping.getMagnitude (0, fade + 1, 4 * block - fade - 1), 0.0f);
    EXPECT_FALSE (e.processor.pads[1].playing.load());

    e.processor.triggerPad (1);
    const auto out = e.render (4096);
    const auto loaded = e.processor.pads[1].loadSample();
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->path, second.getFullPathName());

    for (int i = 0; i < 4096; i += 37)
        ASSERT_NEAR (out.getSample (1, i), loaded->buffer.getSample (1, i), 1e-5f) << i;

    EXPECT_NEAR (TestSignals::zeroCrossingFrequency (out, 0, rate), 880.0, 1.0);
}

TEST (TalvirenPads, PrepareToPlayRewindsAndStopsEveryPad)
{
    Engine e (rate, block);
    e.processor.publishPadAudio (0, rampRecord (1000, rate));
    e.processor.publishPadAudio (1, rampRecord (1000, rate));
    e.processor.triggerPad (0);
    e.render (block);
    e.processor.triggerPad (1); // pending when the device is prepared again

    e.processor.prepareToPlay (48000.0, block);
    EXPECT_EQ (e.render (block).getMagnitude (0, block), 0.0f);
    EXPECT_DOUBLE_EQ (e.processor.pads[0].sampleRate, 48000.0);
}
