// The chain rendered through prepareToPlay/processBlock on generated
// signals, judged by what comes out.

#include "VirelChainTestHelpers.h"

#include "common/AllocationCounter.h"
#include "common/ProcessorChecks.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using namespace VirelTest;

namespace
{
// Every test prepares at this rate, so the Space taps below come to 5520 and 8304 samples.
constexpr double rate = 48000.0;
// Most renders run in blocks of this size; the knob-turn test also uses it to find the block where
// the knob moves.
constexpr int block = 512;

// Turns an amplitude ratio into decibels: 0.5 gives about -6.02 dB, and a zero ratio gives minus
// infinity.
double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

// Only channel 0, sample 0, carries the pulse; any other channel starts silent, so anything heard
// there was routed by the chain.
juce::AudioBuffer<float> impulse (int numChannels, int numSamples, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    buffer.setSample (0, 0, amplitude);
    return buffer;
}

// The comparison is exact, so even a denormal counts as sound; -1 means the whole channel is
// exactly zero.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (buffer.getSample (channel, i) != 0.0f)
            return i;

    return -1;
}
} // namespace

TEST (VirelChainAudio, SilenceInGivesExactSilenceOut)
{
    for (int channels : { 1, 2 })
    {
        for (bool extreme : { false, true })
        {
            VirelChainAudioProcessor p;
            prepare (p, rate, block, channels);

            // Eleven ids at their tops, and the output must still be bit-exact zero, so nothing in
            // the chain may add a floor or an offset to silence.
            if (extreme)
                for (auto* id : { "input", "output", "clean", "control", "tone", "air", "smooth",
                                  "glow", "width", "space", "virel" })
                    setParam (p, id, 100.0f); // lands on each range's top

            juce::AudioBuffer<float> silence (channels, (int) rate);
            silence.clear();
            const auto out = render (p, silence, block);

            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (firstNonZero (out, ch), -1) << channels << " channels, extreme " << extreme;
        }
    }
}

TEST (VirelChainAudio, FinishCeilingHoldsForFullScaleInputAtMaximumGains)
{
    // The loop takes nine values, 0 to 1 in eighths; 0.125 is exact in binary, so the loop ends on
    // exactly 1.0.
    for (float virel = 0.0f; virel <= 1.0f; virel += 0.125f)
    {
        VirelChainAudioProcessor p;
        prepare (p, rate, block);

        for (auto* id : { "clean", "control", "tone", "air", "smooth", "glow", "width", "space" })
            setParam (p, id, 1.0f);

        setParam (p, "input", 18.0f);
        setParam (p, "output", 12.0f);
        setParam (p, "virel", virel);

        // Seeded noise at full scale; the loop below replaces the second half with a square that
        // flips every 50 samples, a 480 Hz wave at 48 kHz.
        auto signal = TestSignals::noise (2, (int) rate, 1.0f, 11);
        // Half of it a full-scale square wave, the hardest case for a peak limiter.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = signal.getNumSamples() / 2; i < signal.getNumSamples(); ++i)
                signal.setSample (ch, i, (i / 50) % 2 == 0 ? 1.0f : -1.0f);

        const auto out = render (p, signal, block);

        // The limiter holds every sample's peak at the ceiling before the
        // soft clip, sustained peaks included; only float rounding is left.
        const auto ceiling = 0.94f - 0.04f * virel;
        // Worked bound: at virel 0 it is tanh(0.94), about 0.735; at virel 1 it is tanh(1.08 x
        // 0.90), about 0.750. The 1e-5 factor is the rounding margin.
        const auto drive = 1.0f + 0.08f * virel;
        const auto bound = std::tanh (drive * ceiling) * (1.0f + 1.0e-5f);

        EXPECT_TRUE (TestSignals::allFinite (out));
        EXPECT_LE (TestSignals::peak (out), bound) << "virel " << virel;
        // Checked from below as well, so a limiter that pulls the level too far down also fails.
        EXPECT_GT (TestSignals::peak (out), 0.99f * bound) << "the output reaches the ceiling";
        EXPECT_GT (p.meters.finishActivity.load(), 0.5f);
    }
}

TEST (VirelChainAudio, HighPassCutsLowsAndRisesWithClean)
{
    // One-pole high-pass at 60 + 70 x clean Hz: a 40 Hz tone is cut against
    // a 1 kHz tone by |H(40)| / |H(1000)|.
    auto response = [] (double f, double corner) { const auto x = f / corner; return x / std::sqrt (1.0 + x * x); };

    for (float clean : { 0.0f, 1.0f })
    {
        // The corner is 60 Hz at clean 0 and 130 Hz at clean 1. The expected 40 Hz cut against 1
        // kHz is then about -5.1 dB and about -10.6 dB.
        const auto corner = 60.0 + 70.0 * clean;
        double gain[2] {};
        int index = 0;

        for (double frequency : { 40.0, 1000.0 })
        {
            VirelChainAudioProcessor p;
            prepare (p, rate, block);
            neutralise (p, clean);

            const auto in = TestSignals::sine (2, (int) rate, frequency, rate, 0.05f);
            const auto out = render (p, in, block);
            // Only the second half-second is measured, so the filter's start-up transient stays
            // out of the reading.
            const auto settled = (int) rate / 2;
            gain[index++] = toneAmplitude (out, 0, frequency, rate, settled, (int) rate - settled) / 0.05;
        }

        const auto measured = gain[0] / gain[1];
        const auto expected = response (40.0, corner) / response (1000.0, corner);
        EXPECT_NEAR (decibels (measured), decibels (expected), 0.5) << "clean " << clean;
        // At the 130 Hz corner the 1 kHz tone still keeps 0.99 of its level, about 1.113 against
        // 1.122, well inside the 0.03 tolerance.
        EXPECT_NEAR (gain[1], std::pow (10.0, 1.0 / 20.0), 0.03) << "1 kHz passes (with the 1 dB make-up)";
    }
}

TEST (VirelChainAudio, DeEsserTurnsDownHighsAndLeavesLows)
{
    // Returns the rendered second and the de-esser's activity meter as it stands after the last
    // block.
    auto renderWithSmooth = [] (float smooth, bool withSibilance)
    {
        VirelChainAudioProcessor p;
        prepare (p, rate, block);
        neutralise (p);
        setParam (p, "smooth", smooth);
        setParam (p, "output", -12.0f); // keeps the soft clip out of the measurement

        auto signal = TestSignals::sine (2, (int) rate, 300.0, rate, 0.1f);

        if (withSibilance)
        {
            // The 8 kHz part is three times the 300 Hz tone, so the detector has a clear high band
            // to react to.
            const auto sibilance = TestSignals::sine (2, (int) rate, 8000.0, rate, 0.3f);

            for (int ch = 0; ch < 2; ++ch)
                signal.addFrom (ch, 0, sibilance, ch, 0, signal.getNumSamples());
        }

        const auto out = render (p, signal, block);
        return std::make_pair (out, p.meters.deEssActivity.load());
    };

    const auto start = (int) rate / 2, num = (int) rate / 2;
    // The level change of one tone between the two renders, in dB over the same window; negative
    // means the de-esser turned it down.
    auto change = [&] (const juce::AudioBuffer<float>& on, const juce::AudioBuffer<float>& off, double frequency)
    {
        return decibels (toneAmplitude (on, 0, frequency, rate, start, num)
                         / toneAmplitude (off, 0, frequency, rate, start, num));
    };

    // Fully triggered, the part above the 5800 Hz one-pole split is scaled by
    // 1 - depth (depth 0.52 at full Smooth): at 8 kHz the tone keeps
    // |g + (1 - g) L| of its level, L the low-pass response.
    const auto p = std::exp (-juce::MathConstants<double>::twoPi * 5800.0 / rate);
    // The angle of 8 kHz per sample: pi/3 at 48 kHz. With p about 0.468, the low-pass response
    // there is about 0.54 - 0.29i.
    const auto w = juce::MathConstants<double>::twoPi * 8000.0 / rate;
    const auto lowPass = (1.0 - p) / (1.0 - p * std::polar (1.0, -w));
    // The high part keeps 0.48 of its level; 0.48 + 0.52 L has a magnitude of about 0.777, so the
    // expected change is about -2.2 dB.
    const auto g = 1.0 - 0.52;
    const auto expectedHigh = decibels (std::abs (g + (1.0 - g) * lowPass));

    const auto [off, offActivity] = renderWithSmooth (0.0f, true);
    const auto [on, onActivity] = renderWithSmooth (1.0f, true);
    EXPECT_NEAR (change (on, off, 8000.0), expectedHigh, 0.3);
    // Requires the expected cut to be deep enough that the 0.3 dB tolerance still tells a working
    // de-esser from an idle one.
    EXPECT_LT (expectedHigh, -2.0);
    EXPECT_NEAR (change (on, off, 300.0), 0.0, 0.1);
    EXPECT_GT (onActivity, 0.9f);
    // Only the on-render's activity is checked; the off-render's binding is named just to unpack
    // the pair.
    juce::ignoreUnused (offActivity);

    // A low tone alone does not trigger it.
    const auto [lowOff, lowOffActivity] = renderWithSmooth (0.0f, false);
    const auto [lowOn, lowOnActivity] = renderWithSmooth (1.0f, false);
    EXPECT_NEAR (change (lowOn, lowOff, 300.0), 0.0, 0.05);
    // The meter must read exactly zero: a 0.1 tone at 300 Hz may not trip the detector at all.
    EXPECT_EQ (lowOnActivity, 0.0f);
    juce::ignoreUnused (lowOffActivity);
}

TEST (VirelChainAudio, ExpanderLowersQuietPassages)
{
    // Far below the gate threshold the gain floor is 0.25 + 0.3 x (1 - clean).
    for (float clean : { 0.55f, 1.0f })
    {
        double gain[2] {};
        int index = 0;

        // 1e-4 lies far below the threshold; 0.05 is the reference level. The floor is read from
        // the ratio of their gains.
        for (float amplitude : { 1.0e-4f, 0.05f })
        {
            VirelChainAudioProcessor p;
            prepare (p, rate, block);
            neutralise (p, clean);
            const auto out = render (p, TestSignals::sine (2, (int) rate, 1000.0, rate, amplitude), block);
            gain[index++] = toneAmplitude (out, 0, 1000.0, rate, (int) rate / 2, (int) rate / 2) / amplitude;
        }

        // Worked: clean 0.55 gives 0.25 + 0.3 x 0.45 = 0.385; clean 1 gives 0.25.
        EXPECT_NEAR (gain[0] / gain[1], 0.25 + 0.3 * (1.0 - clean), 0.02) << "clean " << clean;
    }
}

TEST (VirelChainAudio, MonoSkipsWidthAndMatchesACentredStereoStream)
{
    const auto mono = TestSignals::noise (1, (int) rate, 0.3f, 5);
    juce::AudioBuffer<float> centred (2, mono.getNumSamples());
    // Both channels get the same samples, so the stereo chain sees no side signal.
    centred.copyFrom (0, 0, mono, 0, 0, mono.getNumSamples());
    centred.copyFrom (1, 0, mono, 0, 0, mono.getNumSamples());

    VirelChainAudioProcessor monoChain, stereoChain;
    prepare (monoChain, rate, block, 1);
    prepare (stereoChain, rate, block, 2);

    for (auto* p : { &monoChain, &stereoChain })
        setParam (*p, "width", 1.0f);

    const auto monoOut = render (monoChain, mono, block);
    const auto stereoOut = render (stereoChain, centred, block);

    // Space runs in its mono form: the same as a centred stereo stream, whose
    // Width stage has no side signal to work on.
    for (int i = 0; i < mono.getNumSamples(); ++i)
        ASSERT_EQ (monoOut.getSample (0, i), stereoOut.getSample (0, i)) << i;

    // Exactly zero: in mono the Width stage never touches its meter.
    EXPECT_EQ (monoChain.meters.widthActivity.load(), 0.0f);

    // With the Width meter raised by a wide stereo stream, mono blocks leave
    // it where it is: the stage does not run.
    VirelChainAudioProcessor p;
    prepare (p, rate, block, 2);
    setParam (p, "width", 1.0f);
    // A quarter-second of uncorrelated stereo noise raises the Width meter before the layout
    // changes.
    render (p, TestSignals::noise (2, (int) rate / 4, 0.3f, 9), block);
    const auto raised = p.meters.widthActivity.load();
    ASSERT_GT (raised, 0.1f);

    p.setBusesLayout (layout ({ juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() }));
    render (p, TestSignals::noise (1, (int) rate / 4, 0.3f, 10), block);
    // Exact equality, not decay: an empty stereo block lowers the meters, but a mono block leaves
    // this one untouched.
    EXPECT_EQ (p.meters.widthActivity.load(), raised);
}

TEST (VirelChainAudio, StyleAndTuneChangeNothing)
{
    const auto signal = TestSignals::noise (2, (int) rate / 2, 0.4f, 3);

    VirelChainAudioProcessor plain, styled;
    prepare (plain, rate, block);
    prepare (styled, rate, block);
    // Both set far from their defaults, yet the audio and every meter must match bit for bit.
    setParam (styled, "style", 7.0f);
    setParam (styled, "tune", 1.0f);

    const auto a = render (plain, signal, block);
    const auto b = render (styled, signal, block);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << ", " << i;

    EXPECT_EQ (meterValues (plain), meterValues (styled));
}

TEST (VirelChainAudio, SpaceEchoesAtItsTapsToTheSample)
{
    const auto tapA = (int) (rate * 0.115); // 5520
    const auto tapB = (int) (rate * 0.173); // 8304
    // 14848 samples, long enough for the 13824-sample A-then-B echo plus 1024 samples of margin.
    const auto length = tapA + tapB + 1024;

    for (int channels : { 2, 1 })
    {
        VirelChainAudioProcessor p;
        prepare (p, rate, block, channels);
        neutralise (p);
        setParam (p, "space", 1.0f);

        const auto out = render (p, impulse (channels, length, 0.5f), block);
        const auto name = juce::String (channels) + " channels";

        // Channel 0: the direct sound has died away when line A's echo arrives.
        EXPECT_LT (std::abs (out.getSample (0, tapA - 1)), 1.0e-4f) << name;
        EXPECT_GT (std::abs (out.getSample (0, tapA)), 0.02f) << name;

        // Channel 1 hears nothing but line B, which line A feeds.
        if (channels == 2)
        {
            // Exact index: channel 1 stays bit-exact zero until line A's output has passed through
            // line B.
            EXPECT_EQ (firstNonZero (out, 1), tapA + tapB);
        }
    }

    // Before the first prepareToPlay the lines do not exist and nothing echoes.
    VirelChainAudioProcessor unprepared;
    neutralise (unprepared);
    setParam (unprepared, "space", 1.0f);
    const auto dry = render (unprepared, impulse (2, length, 0.5f), block);
    // Where line A would echo if the lines were sized for 44.1 kHz (5071 samples); nothing may
    // sound there either.
    const auto tapAt44k = (int) (44100.0 * 0.115);
    EXPECT_LT (std::abs (dry.getSample (0, tapAt44k)), 1.0e-4f);
    EXPECT_EQ (firstNonZero (dry, 1), -1);
}

TEST (VirelChainAudio, AnyBlockSizeChannelCountAndInputStaysFinite)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // Six poison values: NaN, both infinities, a huge value, the most negative float and the
    // smallest denormal.
    const float hostile[] { std::nanf (""), inf, -inf, 1.0e30f, -std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min() };

    for (bool prepared : { false, true })
    {
        for (int channels : { 0, 1, 2, 3 })
        {
            VirelChainAudioProcessor p;

            // Channels 0, 2 and 3 are prepared as stereo, so the chain also gets blocks whose
            // channel count differs from its preparation.
            if (prepared)
                prepare (p, rate, 64, channels == 1 ? 1 : 2);

            setParam (p, "virel", 1.0f);
            setParam (p, "input", 18.0f);

            for (int size : { 0, 1, 7, 64, 4096 })
            {
                // The seed is the block size, so each size gets its own noise.
                auto buffer = TestSignals::noise (channels, size, 1.0f, size);

                // Every third sample is poisoned. The (i / 3 + ch) % 6 index gives each channel a
                // different poison at the same position.
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < size; i += 3)
                        buffer.setSample (ch, i, hostile[(size_t) ((i / 3 + ch) % 6)]);

                juce::MidiBuffer midi;
                p.processBlock (buffer, midi);

                const auto name = juce::String (channels) + " ch, " + juce::String (size) + " samples, prepared "
                                  + juce::String ((int) prepared);
                EXPECT_TRUE (TestSignals::allFinite (buffer)) << name;
                // Even these inputs must come out under 0.98 peak.
                EXPECT_LE (TestSignals::peak (buffer), 0.98f) << name;

                for (auto v : meterValues (p))
                    EXPECT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << name;
            }

            // After the garbage (and the detectors' release from it), ordinary
            // audio comes out again.
            if (channels > 0)
            {
                // Two seconds of a 0.3 sine, whose RMS is about 0.21, so 0.05 only asks that the
                // chain has recovered from the garbage.
                const auto out = render (p, TestSignals::sine (channels, 2 * (int) rate, 1000.0, rate, 0.3f), 64);
                EXPECT_GT (TestSignals::rms (out, 0, (int) rate * 3 / 2), 0.05) << channels;
            }
        }
    }
}

TEST (VirelChainAudio, EmptyBlockLetsTheMetersFall)
{
    VirelChainAudioProcessor p;
    prepare (p, rate, block);
    setParam (p, "output", 12.0f);
    setParam (p, "width", 1.0f);
    // A loud, wide half-second raises every meter above zero before the empty block.
    render (p, TestSignals::noise (2, (int) rate / 2, 0.5f, 21), block);

    const auto before = meterValues (p);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_GT (before[i], 0.0f) << "meter " << i;
    // Index 3 is the control meter; kept below full scale, its decay by 0.9 stays measurable.
    ASSERT_LT (before[3], 1.0f) << "control reduction below 12 dB";

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);

    // input, output, tune, control, de-ess, width, finish
    const float keep[] { 0.92f, 0.92f, 0.98f, 0.9f, 0.88f, 0.92f, 0.9f };
    const auto after = meterValues (p);

    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_NEAR (after[i], before[i] * keep[i], 1.0e-6f) << "meter " << i;
}

TEST (VirelChainAudio, AudioThreadDoesNotAllocate)
{
    for (int channels : { 1, 2 })
    {
        VirelChainAudioProcessor p;
        prepare (p, rate, block, channels);

        auto signal = TestSignals::noise (channels, block, 0.5f, 1);
        juce::AudioBuffer<float> empty (channels, 0);
        juce::MidiBuffer midi;

        // Counts allocations for the scope's life, across 50 full blocks and one empty block.
        AllocationCounter::Scope scope;

        for (int n = 0; n < 50; ++n)
            p.processBlock (signal, midi);

        p.processBlock (empty, midi);
        EXPECT_EQ (scope.count(), 0u) << channels << " channels";
    }
}

TEST (VirelChainAudio, TurnedKnobsGlideInsteadOfStepping)
{
    // Each knob turned end to end between two blocks: the stages' gains,
    // blends and taps must move across the next block, so the output never
    // moves more steeply than the tone itself at either setting.
    struct Turn { const char* id; float from, to; };
    const Turn turns[] = {
        { "input", -18.0f, 18.0f }, { "output", 12.0f, -18.0f }, { "tone", 0.0f, 1.0f },
        { "glow", 0.0f, 1.0f },     { "width", 0.0f, 1.0f },     { "space", 1.0f, 0.0f }, { "virel", 0.0f, 1.0f },
    };

    for (const auto& turn : turns)
    {
        VirelChainAudioProcessor p;
        prepare (p, rate, block);
        neutralise (p);
        setParam (p, turn.id, turn.from);

        // Two channels a quarter period apart, so the width stage has a side signal.
        juce::AudioBuffer<float> signal (2, block * 60);
        for (int i = 0; i < signal.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                signal.setSample (c, i, 0.05f * (float) std::sin (juce::MathConstants<double>::twoPi * 437.0 * i / rate + c * 1.5708));

        // The lambda moves the knob to its end value; block 40 is where the check below looks for
        // a jump.
        ProcessorChecks::renderTurningAt (p, signal, block, 40, [&] { setParam (p, turn.id, turn.to); });

        for (int c = 0; c < 2; ++c)
        {
            // The steepest step of the tone at either setting: blocks 30 to 40 before the turn and
            // 45 to 60 after the glide.
            const auto steady = juce::jmax (TestSignals::largestStep (signal, c, block * 30, block * 10),
                                            TestSignals::largestStep (signal, c, block * 45, block * 15));
            // Starts one sample before block 40, so the step across the block boundary is measured
            // too; 10% headroom over the steady step.
            EXPECT_LT (TestSignals::largestStep (signal, c, block * 40 - 1, block + 1), 1.1f * steady)
                << turn.id << ", channel " << c;
        }
    }
}
