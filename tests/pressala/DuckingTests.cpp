#include "PressalaTestRig.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Set = juce::AudioChannelSet;

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

/** Output over input magnitude at the last sample of channel @p c. */
float finalGain (const juce::AudioBuffer<float>& out, float inputAmplitude, int c = 0)
{
    return std::abs (out.getSample (c, out.getNumSamples() - 1)) / inputAmplitude;
}
} // namespace

//==============================================================================
// Steady reduction. A Nyquist-rate square of amplitude A leaves the 65 Hz
// detector high-pass with a constant magnitude A * 2a / (1 + a), so the level
// and the reduction settle exactly. Expected values worked out by hand from
// threshold, ratio, depth and the mode adjustments.
TEST (PressalaDucking, SteadyReductionMatchesTheGainComputer)
{
    struct Row
    {
        const char* name;
        int mode;
        float threshold, ratio, depth, amplitude, makeup, mix;
        float expectedReductionDb;
    };

    const Row rows[] = {
        { "clean, slope 3/4", 0, -24, 4, 36, 0.25f, 0, 100, 8.9414f },
        { "pump lowers threshold by 3 dB", 1, -24, 6, 12, 0.5f, 0, 100, 17.4521f },
        { "pump depth is depth + 6", 1, -24, 6, 12, 0.9f, 0, 100, 18.0f },
        { "tight with makeup", 2, -30, 2, 10, 0.1f, 3, 100, 4.9816f },
        { "smooth depth is 3/4 of depth", 3, -40, 20, 20, 0.5f, 0, 100, 15.0f },
        { "creative, ratio 6: slope 0.9", 4, -20, 6, 10, 0.2f, 0, 100, 5.3854f },
        { "creative, ratio 12: slope 11/12", 4, -20, 12, 10, 0.2f, 0, 100, 5.4851f },
        { "depth caps the reduction", 0, -60, 20, 6, 0.5f, 0, 100, 6.0f },
        { "ratio 1 never reduces", 0, -24, 1, 36, 0.5f, -6, 100, 0.0f },
        { "half mix", 0, -24, 4, 36, 0.25f, 0, 50, 8.9414f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PressalaTestRig rig;
        rig.set ("mode", (float) row.mode);
        rig.set ("threshold", row.threshold);
        rig.set ("ratio", row.ratio);
        rig.set ("depth", row.depth);
        rig.set ("makeup", row.makeup);
        rig.set ("mix", row.mix);

        juce::AudioBuffer<float> buffer (2, 48000);
        fillNyquist (buffer, 0, 2, row.amplitude);
        rig.render (buffer);

        EXPECT_NEAR (rig.reduction(), row.expectedReductionDb, 0.01f);
        EXPECT_FALSE (rig.externalActive());

        // The measured output follows: wet part ducked and made up, dry part
        // untouched (Creative keeps 10 % dry at full mix).
        auto wet = row.mix * 0.01f * (row.mode == 4 ? 0.9f : 1.0f);
        const auto expectedGain = wet * dbToGain (row.makeup - row.expectedReductionDb) + (1.0f - wet);

        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (finalGain (buffer, row.amplitude, c), expectedGain, expectedGain * 0.002f);
    }
}

TEST (PressalaDucking, ModeValueRoundsHalfAwayFromZero)
{
    // The audio thread rounds whatever value it reads; a choice parameter
    // only ever holds whole numbers, so write the value it reads directly.
    // Threshold -24, ratio 4, depth 30, a 0.25 square (level -12.08 dB).
    struct Row { float modeValue; const char* mode; float expectedReductionDb; };
    const Row rows[] = {
        { 0.49f, "Clean", 8.9414f },
        { 0.5f, "Pump: threshold -27", 11.1914f },
        { 3.49f, "Smooth: same slope, depth 22.5", 8.9414f },
        { 3.5f, "Creative: slope 0.9", 10.7297f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.mode);
        PressalaTestRig rig;
        rig.set ("threshold", -24.0f);
        rig.set ("ratio", 4.0f);
        rig.set ("depth", 30.0f);
        rig.processor.parameters.getRawParameterValue ("mode")->store (row.modeValue);

        juce::AudioBuffer<float> buffer (2, 24000);
        fillNyquist (buffer, 0, 2, 0.25f);
        rig.render (buffer);
        EXPECT_NEAR (rig.reduction(), row.expectedReductionDb, 0.01f) << row.modeValue;
    }

    EXPECT_EQ (PressalaAudioProcessor::modeIndexFromValue (-0.5f), PressalaAudioProcessor::clean);
    EXPECT_EQ (PressalaAudioProcessor::modeIndexFromValue (9.0f), PressalaAudioProcessor::creative);
    EXPECT_EQ (PressalaAudioProcessor::modeIndexFromValue (std::nanf ("")), PressalaAudioProcessor::clean);
}

//==============================================================================
// Attack and release: the published reduction, read after every 16-sample
// block, rises towards a fixed depth and falls back to 0 as pure exponentials
// whose time constants are the mode-adjusted attack and release times.
TEST (PressalaDucking, AttackAndReleaseTimeConstants)
{
    struct Row { const char* name; int mode; double rate; double effectiveRate; float attackMs, releaseMs; };
    const Row rows[] = {
        { "clean", 0, 48000.0, 48000.0, 10.0f, 200.0f },
        { "pump: release x0.75", 1, 44100.0, 44100.0, 10.0f, 150.0f },
        { "tight: attack x0.45, release x0.55", 2, 96000.0, 96000.0, 4.5f, 110.0f },
        { "smooth: attack x1.8, release x1.7", 3, 22050.0, 22050.0, 18.0f, 340.0f },
        { "creative, rate 0 runs at 44100", 4, 0.0, 44100.0, 10.0f, 200.0f },
    };

    constexpr int step = 16;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PressalaTestRig rig (row.rate, step);
        rig.set ("mode", (float) row.mode);
        rig.set ("attack", 10.0f);
        rig.set ("release", 200.0f);
        rig.set ("threshold", -60.0f);
        rig.set ("ratio", 20.0f);

        const auto sr = row.effectiveRate;
        const auto attackSamples = row.attackMs * 0.001 * sr;
        const auto releaseSamples = row.releaseMs * 0.001 * sr;

        // Attack: far over the threshold the target is the depth from the
        // first samples on.
        std::vector<std::pair<int, float>> rise;
        juce::AudioBuffer<float> loud (2, (int) (attackSamples * 12));
        fillNyquist (loud, 0, 2, 0.5f);
        rig.render (loud, step, [&] (int n) { rise.emplace_back (n, rig.reduction()); });

        const auto depth = rig.reduction();
        ASSERT_GT (depth, 5.0f);

        auto remainingAt = [] (const std::vector<std::pair<int, float>>& curve, double sample, float offset)
        {
            for (auto& [n, value] : curve)
                if (n >= sample)
                    return std::pair<int, double> (n, std::abs (offset - value));
            return std::pair<int, double> (curve.back().first, std::abs (offset - curve.back().second));
        };

        const auto [a1, ra1] = remainingAt (rise, attackSamples * 0.5, depth);
        const auto [a2, ra2] = remainingAt (rise, attackSamples * 2.5, depth);
        EXPECT_NEAR ((a2 - a1) / std::log (ra1 / ra2), attackSamples, attackSamples * 0.01);

        // Release: a threshold above the level makes the target 0 at once.
        rig.set ("threshold", 0.0f);
        std::vector<std::pair<int, float>> fall;
        juce::AudioBuffer<float> after (2, (int) (releaseSamples * 3));
        fillNyquist (after, 0, 2, 0.5f);
        rig.render (after, step, [&] (int n) { fall.emplace_back (n, rig.reduction()); });

        const auto [r1, rr1] = remainingAt (fall, releaseSamples * 0.5, 0.0f);
        const auto [r2, rr2] = remainingAt (fall, releaseSamples * 2.0, 0.0f);
        EXPECT_NEAR ((r2 - r1) / std::log (rr1 / rr2), releaseSamples, releaseSamples * 0.01);
        EXPECT_LT (rig.reduction(), depth * 0.1f);
    }
}

TEST (PressalaDucking, SilenceReleasesToNoReduction)
{
    PressalaTestRig rig;
    juce::AudioBuffer<float> loud (2, 9600);
    fillNyquist (loud, 0, 2, 0.8f);
    rig.render (loud);
    EXPECT_NEAR (rig.reduction(), 18.0f, 0.01f); // Pump: depth 12 + 6

    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    rig.render (silence);
    EXPECT_LT (rig.reduction(), 0.01f);
    EXPECT_GE (rig.reduction(), 0.0f);
    EXPECT_EQ (TestSignals::peak (silence), 0.0f);
}

TEST (PressalaDucking, DirectCurrentOnlyDucksWhileTheHighPassSettles)
{
    PressalaTestRig rig;
    rig.set ("makeup", 3.0f);

    juce::AudioBuffer<float> dc (2, 96000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.5f, dc.getNumSamples());

    float largest = 0.0f;
    rig.render (dc, 480, [&] (int) { largest = juce::jmax (largest, rig.reduction()); });

    EXPECT_GT (largest, 3.0f);
    EXPECT_LT (rig.reduction(), 0.01f);
    EXPECT_NEAR (dc.getSample (0, dc.getNumSamples() - 1), 0.5f * dbToGain (3.0f), 1e-3f);
    EXPECT_NEAR (dc.getSample (1, dc.getNumSamples() - 1), 0.5f * dbToGain (3.0f), 1e-3f);
}

//==============================================================================
TEST (PressalaDucking, MixZeroPassesTheInputClamped)
{
    PressalaTestRig rig;
    rig.set ("mix", 0.0f);
    rig.set ("makeup", 12.0f);

    const auto input = TestSignals::noise (2, 20000, 1.3f, 3);
    auto output = input;
    rig.render (output);

    EXPECT_GT (rig.reduction(), 1.0f); // the detector still works
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), juce::jlimit (-0.995f, 0.995f, input.getSample (c, i))) << c << " " << i;
}

TEST (PressalaDucking, OutputCeilingAndGainCap)
{
    PressalaTestRig rig;
    rig.set ("threshold", 0.0f); // no reduction for these levels
    rig.set ("makeup", 12.0f);

    auto loud = TestSignals::sine (2, 9600, 1000.0, 48000.0, 0.5f);
    rig.render (loud);
    EXPECT_FLOAT_EQ (TestSignals::peak (loud), 0.995f);

    auto quiet = TestSignals::sine (2, 9600, 1000.0, 48000.0, 0.1f);
    rig.render (quiet);
    EXPECT_NEAR (TestSignals::peak (quiet), 0.1f * dbToGain (12.0f), 1e-3f);

    // No legal makeup reaches the cap of 4; a raw value past the range does.
    rig.processor.parameters.getRawParameterValue ("makeup")->store (20.0f);
    auto capped = TestSignals::sine (2, 9600, 1000.0, 48000.0, 0.1f);
    rig.render (capped);
    EXPECT_NEAR (TestSignals::peak (capped), 0.4f, 1e-3f);
}

TEST (PressalaDucking, ListenOutputsTheHighPassedDetector)
{
    // The detector is the mean of the channels; L and R differ, and a DC
    // offset rides on both. With the corner at 250 Hz a 5 kHz tone passes,
    // a 250 Hz tone loses about 3 dB, and the DC goes.
    struct Row { double frequency; double expectedGain; };
    const Row rows[] = { { 5000.0, 1.0 }, { 250.0, 0.7071 } };

    for (const auto& row : rows)
    {
        PressalaTestRig rig;
        rig.set ("listen", 1.0f);
        rig.set ("sidechainHpf", 250.0f);

        auto buffer = TestSignals::sine (2, 48000, row.frequency, 48000.0, 0.3f);
        buffer.applyGain (1, 0, buffer.getNumSamples(), 0.5f); // mean: 0.225 sine
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.addSample (c, i, 0.2f);

        rig.render (buffer);

        const int tail = 24000;
        const auto rmsL = TestSignals::rms (buffer, 0, tail, 24000);
        EXPECT_NEAR (rmsL / (0.225 / std::sqrt (2.0)), row.expectedGain, 0.03) << row.frequency;

        double mean = 0.0;
        for (int i = tail; i < 48000; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
            mean += buffer.getSample (0, i);
        }
        EXPECT_NEAR (mean / 24000.0, 0.0, 1e-3);
    }
}

//==============================================================================
// The sidechain path through the bus-layout API: channels 0-1 main, 2-3
// sidechain. The main signal is a quiet tone well under the threshold.
TEST (PressalaSidechain, ExternalBusDrivesTheDucking)
{
    PressalaTestRig rig;
    ASSERT_TRUE (rig.useLayout (Set::stereo(), Set::stereo()));
    rig.set ("mode", 0.0f);
    rig.set ("threshold", -24.0f);
    rig.set ("ratio", 4.0f);
    rig.set ("depth", 36.0f);

    // Two seconds per case, measured over the last half second, so what the
    // previous case left behind has been released.
    constexpr int length = 96000;
    constexpr int measureFrom = 72000;

    auto makeBuffer = [] (float sidechainAmplitude)
    {
        juce::AudioBuffer<float> b (4, length);
        b.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (c, i, 0.02f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0));
        fillNyquist (b, 2, 2, sidechainAmplitude);
        return b;
    };

    // Loud sidechain: the quiet main signal is ducked by what the sidechain's
    // level gives (8.94 dB for a 0.25 square, as on the main input).
    auto ducked = makeBuffer (0.25f);
    rig.render (ducked);
    EXPECT_TRUE (rig.externalActive());
    EXPECT_NEAR (rig.reduction(), 8.9414f, 0.01f);
    const auto inRms = 0.02 / std::sqrt (2.0);
    EXPECT_NEAR (TestSignals::rms (ducked, 0, measureFrom, length - measureFrom) / inRms, dbToGain (-8.9414f), 0.005);
    EXPECT_NEAR (TestSignals::rms (ducked, 1, measureFrom, length - measureFrom) / inRms, dbToGain (-8.9414f), 0.005);

    // External off: the detector listens to the quiet main input instead.
    rig.set ("external", 0.0f);
    auto internal = makeBuffer (0.25f);
    rig.render (internal);
    EXPECT_FALSE (rig.externalActive());
    EXPECT_LT (rig.reduction(), 0.01f);
    EXPECT_NEAR (TestSignals::rms (internal, 0, measureFrom, length - measureFrom) / inRms, 1.0, 0.002);

    // External on with a silent sidechain: a loud main input ducks nothing.
    rig.set ("external", 1.0f);
    auto loudMain = makeBuffer (0.0f);
    fillNyquist (loudMain, 0, 2, 0.5f);
    rig.render (loudMain);
    EXPECT_TRUE (rig.externalActive());
    EXPECT_LT (rig.reduction(), 0.01f);
    EXPECT_NEAR (finalGain (loudMain, 0.5f), 1.0f, 1e-3f);
}

TEST (PressalaSidechain, MonoAndStereoLayoutsUseTheSignedMean)
{
    struct Row { const char* name; Set main, sidechain; float left, right; float expectedReductionDb; };
    const Row rows[] = {
        { "mono main, stereo sidechain", Set::mono(), Set::stereo(), 0.25f, 0.25f, 8.9414f },
        { "mono main, opposite sidechain channels cancel", Set::mono(), Set::stereo(), 0.25f, -0.25f, 0.0f },
        { "stereo main, mono sidechain", Set::stereo(), Set::mono(), 0.25f, 0.0f, 8.9414f },
        { "stereo main, stereo sidechain mean 0.25", Set::stereo(), Set::stereo(), 0.4f, 0.1f, 8.9414f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PressalaTestRig rig;
        ASSERT_TRUE (rig.useLayout (row.main, row.sidechain));
        rig.set ("mode", 0.0f);
        rig.set ("ratio", 4.0f);
        rig.set ("depth", 36.0f);

        const auto mainChannels = row.main.size();
        const auto sidechainChannels = row.sidechain.size();
        juce::AudioBuffer<float> buffer (mainChannels + sidechainChannels, 48000);
        buffer.clear();
        fillNyquist (buffer, 0, mainChannels, 0.01f);
        fillNyquist (buffer, mainChannels, 1, row.left);
        if (sidechainChannels > 1)
            fillNyquist (buffer, mainChannels + 1, 1, row.right);

        rig.render (buffer);
        EXPECT_TRUE (rig.externalActive());
        EXPECT_NEAR (rig.reduction(), row.expectedReductionDb, 0.01f);

        for (int c = 0; c < mainChannels; ++c)
            EXPECT_NEAR (finalGain (buffer, 0.01f, c), dbToGain (-row.expectedReductionDb), 2e-3f);
    }
}

TEST (PressalaSidechain, ListenSolosTheHighPassedSidechain)
{
    PressalaTestRig rig;
    ASSERT_TRUE (rig.useLayout (Set::stereo(), Set::stereo()));
    rig.set ("listen", 1.0f);

    juce::AudioBuffer<float> buffer (4, 48000);
    buffer.clear();
    fillNyquist (buffer, 0, 2, 0.5f); // main: ignored while listening at full mix
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 3000.0 * i / 48000.0));

    rig.render (buffer);

    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (TestSignals::rms (buffer, c, 24000, 24000), 0.3 / std::sqrt (2.0), 0.005) << c;
    EXPECT_NEAR (TestSignals::zeroCrossingFrequency (buffer, 0, 48000.0, 24000, 24000), 3000.0, 5.0);
}

//==============================================================================
TEST (PressalaRealtime, BlockSizesDoNotChangeTheResult)
{
    // The detector and gain states carry over between blocks: any partition
    // of the stream, with empty and one-sample blocks, gives the same output.
    const auto input = TestSignals::noise (2, 6000, 0.7f, 11);

    PressalaTestRig reference;
    auto expected = input;
    reference.render (expected, 6000);

    const std::vector<int> partitions[] = { { 1 }, { 7, 0, 1, 512, 0, 3 }, { 64 }, { 4096, 0 } };

    for (const auto& pattern : partitions)
    {
        PressalaTestRig rig;
        auto output = input;
        int start = 0;

        for (size_t k = 0; start < output.getNumSamples(); ++k)
        {
            const auto n = juce::jmin (pattern[k % pattern.size()], output.getNumSamples() - start);
            juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, n);
            rig.processor.processBlock (view, rig.midi);
            start += n;
        }

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), expected.getSample (c, i)) << pattern.size() << " " << c << " " << i;

        EXPECT_EQ (rig.reduction(), reference.reduction());
    }

    // An empty block still publishes the (unchanged) reduction, never -0.
    PressalaTestRig fresh;
    juce::AudioBuffer<float> empty (2, 0);
    fresh.processor.processBlock (empty, fresh.midi);
    EXPECT_FALSE (std::signbit (fresh.reduction()));
}

TEST (PressalaRealtime, OddSampleRatesStayFiniteAndBounded)
{
    for (const double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               1000.0, 8000.0, 11025.0, 44100.0, 88200.0, 192000.0, 384000.0 })
    {
        PressalaTestRig rig (rate, 333);
        rig.set ("attack", 0.1f);
        rig.set ("mode", 2.0f); // Tight: the shortest attack
        auto buffer = TestSignals::noise (2, 20000, 1.5f, 5);
        rig.render (buffer, 333);

        EXPECT_TRUE (TestSignals::allFinite (buffer)) << rate;
        EXPECT_LE (TestSignals::peak (buffer), 0.995f) << rate;
        EXPECT_GE (rig.reduction(), 0.0f) << rate;
        EXPECT_LE (rig.reduction(), 14.001f) << rate; // Tight depth: 12 + 2
        EXPECT_GT (rig.reduction(), 0.5f) << rate;
    }
}

TEST (PressalaRealtime, NonFiniteInputCountsAsSilence)
{
    // Stray NaN and infinite samples on the main input or the sidechain must
    // neither reach the output nor leave the detector holding NaN: the rig
    // that saw them ducks the clean signal that follows exactly like one that
    // got silence in their place.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const bool sidechain : { false, true })
    {
        PressalaTestRig dirty, clean;

        if (sidechain)
        {
            ASSERT_TRUE (dirty.useLayout (Set::stereo(), Set::stereo()));
            ASSERT_TRUE (clean.useLayout (Set::stereo(), Set::stereo()));
        }

        const auto channels = sidechain ? 4 : 2;
        auto strays = TestSignals::noise (channels, 512, 0.5f, 3);
        auto silenced = strays;

        for (int c = 0; c < channels; ++c)
            for (int i = 7 * c; i < 512; i += 61)
            {
                strays.setSample (c, i, i % 2 == 0 ? nan : (i % 3 == 0 ? inf : -inf));
                silenced.setSample (c, i, 0.0f);
            }

        dirty.render (strays);
        clean.render (silenced);
        EXPECT_TRUE (TestSignals::allFinite (strays)) << sidechain;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (strays.getSample (c, i), silenced.getSample (c, i)) << sidechain << " " << c << " " << i;

        auto after = TestSignals::noise (channels, 4096, 0.8f, 4);
        auto reference = after;
        dirty.render (after);
        clean.render (reference);
        EXPECT_EQ (dirty.reduction(), clean.reduction()) << sidechain;
        EXPECT_GT (dirty.reduction(), 1.0f) << sidechain;
        EXPECT_EQ (after.getSample (0, 4095), reference.getSample (0, 4095)) << sidechain;
    }
}

TEST (PressalaRealtime, ProcessBlockNeverAllocates)
{
    struct Row { const char* name; bool sidechain; bool listen; };
    const Row rows[] = { { "main only", false, false }, { "external sidechain", true, false }, { "listen", true, true } };

    for (const auto& row : rows)
    {
        PressalaTestRig rig (44100.0, 256);
        if (row.sidechain)
        {
            ASSERT_TRUE (rig.useLayout (Set::stereo(), Set::stereo()));
        }
        rig.set ("listen", row.listen ? 1.0f : 0.0f);

        auto buffer = TestSignals::noise (row.sidechain ? 4 : 2, 256, 0.5f, 9);
        juce::AudioBuffer<float> empty (buffer.getNumChannels(), 0);

        AllocationCounter::Scope scope;
        for (int k = 0; k < 8; ++k)
            rig.processor.processBlock (buffer, rig.midi);
        rig.processor.processBlock (empty, rig.midi);
        EXPECT_EQ (scope.count(), 0u) << row.name;
    }
}

TEST (PressalaRealtime, TurnedMakeupAndMixGlideInsteadOfStepping)
{
    // A quiet tone below the threshold: no ducking, so the output is the
    // tone scaled by make-up and mix. A knob turned between two blocks must
    // move that scale across the next block, never in one step.
    struct Turn { const char* id; float from, to; };
    const Turn turns[] = { { "makeup", -12.0f, 12.0f }, { "mix", 0.0f, 100.0f }, { "mix", 100.0f, 0.0f } };
    constexpr int block = 512;

    for (const auto& turn : turns)
    {
        PressalaTestRig rig (48000.0, block);
        rig.set ("mode", 0.0f);
        rig.set ("threshold", 0.0f);
        rig.set ("makeup", 12.0f);
        rig.set (turn.id, turn.from);

        auto signal = TestSignals::sine (2, block * 40, 437.0, 48000.0, 0.05f);
        rig.render (signal, block, [&] (int next) { if (next == block * 20) rig.set (turn.id, turn.to); });

        const auto steady = juce::jmax (TestSignals::largestStep (signal, 0, block * 10, block * 10),
                                        TestSignals::largestStep (signal, 0, block * 25, block * 10));
        EXPECT_LT (TestSignals::largestStep (signal, 0, block * 20 - 1, block + 1), 1.1f * steady)
            << turn.id << " " << turn.from << " to " << turn.to;
    }
}
