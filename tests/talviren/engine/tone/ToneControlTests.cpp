/*
 * Checks the deck tone controls against closed-form models. For the four-band EQ it checks the
 * smoothing coefficients and the measured band gains. For the sweep filter it checks the dead
 * zone, the corner frequencies and the high- and low-pass responses. onePole gives the complex
 * response of one smoothing stage, eqModel combines four of them into the EQ's expected magnitude,
 * and measuredGain runs a stereo sine through any per-sample processor and returns the
 * output-to-input level. Each processor is prepared at a sample rate before its gains or amount
 * are set, because its coefficients are checked against that rate.
 */
#include "engine/deck/DeckPlayer.h"
#include "engine/tone/EQProcessor.h"
#include "engine/tone/FilterProcessor.h"

#include "common/TestSignals.h"
#include "shared/AudioMath.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
using Complex = std::complex<double>;

/** Response of a one-pole low-pass y += (x - y) * alpha at @p frequency. */
Complex onePole (double alpha, double frequency, double sampleRate)
{
    // z is e^(-jω) with ω = 2π·f/fs, the unit-circle point for one sample of delay; for example f
    // = fs/4 gives z = -j.
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    // Taking the transform of y[n] = alpha·x[n] + (1 - alpha)·y[n-1] gives this ratio. At DC (z =
    // 1) it is 1 for any alpha, and with alpha = 1 it is 1 at every frequency.
    return alpha / (1.0 - (1.0 - alpha) * z);
}

/** Expected magnitude of the EQ at @p frequency from its coefficients. */
double eqModel (const EQProcessor& eq, double gLow, double gMid, double gHigh, double frequency, double sampleRate)
{
    // h[k] is the low-pass response at the EQ's k-th coefficient, indexed in the same corner order
    // that the coefficient test checks (220, 350, 3200, 6000 Hz).
    Complex h[4];
    for (int k = 0; k < 4; ++k)
        h[k] = onePole (eq.getCoefficient (k), frequency, sampleRate);

    // The mid band is a weighted sum of two differences of low-passes: the outer pair (corners 0
    // and 3) and the inner pair (corners 1 and 2). Because the weights are 0.35 and 0.65, low +
    // mid + high with all gains 1 does not add back to exactly 1.
    const auto mid = 0.35 * (h[3] - h[0]) + 0.65 * (h[2] - h[1]);
    // The low band is the lowest low-pass and the high band is the complement of the highest one.
    // Taking the magnitude of the complex sum keeps phase, so the bands can cancel one another as
    // well as add.
    return std::abs (gMid * mid + gLow * h[0] + gHigh * (1.0 - h[3]));
}

/** Gain a stereo processor applies to a steady sine, measured on its second half. */
template <typename Process>
double measuredGain (double frequency, double sampleRate, Process&& process)
{
    auto buffer = TestSignals::sine (2, (int) sampleRate, frequency, sampleRate, 0.5f);
    const auto inputRms = TestSignals::rms (buffer, 0, buffer.getNumSamples() / 2);

    // Samples are processed in place, in order, so the processor's state carries through the
    // buffer as it would in a live stream.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        auto l = buffer.getSample (0, i), r = buffer.getSample (1, i);
        process (l, r);
        buffer.setSample (0, i, l);
        buffer.setSample (1, i, r);
    }

    // The first half is left out of the measurement so that the processor's start-up transient has
    // settled.
    return TestSignals::rms (buffer, 0, buffer.getNumSamples() / 2) / inputRms;
}
} // namespace

TEST (ToneControls, EqCoefficients)
{
    // The check runs at three rates, so a coefficient fixed for one rate would fail.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        EQProcessor eq;
        eq.prepare (rate);
        const float corners[] = { 220.0f, 350.0f, 3200.0f, 6000.0f };

        for (int k = 0; k < 4; ++k)
        {
            // alpha = 1 - exp(-ω/fs). For 220 Hz at 44100 Hz: ω ≈ 1382.3, ω/fs ≈ 0.0313, so alpha
            // ≈ 0.0309.
            EXPECT_FLOAT_EQ (eq.getCoefficient (k), 1.0f - std::exp (-EQProcessor::angularCorners[(size_t) k] / (float) rate));
            // angularCorners hold rad/s, so each is compared to 2π times its corner in Hz.
            EXPECT_NEAR (EQProcessor::angularCorners[(size_t) k], 2.0 * juce::MathConstants<double>::pi * corners[k], 0.01);
        }
    }

    // The coefficients stay inside 0.001..0.999 at extreme rates.
    EQProcessor low, high;
    low.prepare (1000.0);
    high.prepare (1.0e9);
    // At 1000 Hz the 6000 Hz corner gives ω/fs ≈ 37.7 and an unclamped alpha of almost 1; at 1e9
    // Hz the 220 Hz corner gives about 1.4e-6. The two expectations show these are held to 0.999
    // and 0.001.
    EXPECT_FLOAT_EQ (low.getCoefficient (3), 0.999f);
    EXPECT_FLOAT_EQ (high.getCoefficient (0), 0.001f);
}

TEST (ToneControls, EqBandsMeasuredAgainstTheirModel)
{
    constexpr double rate = 44100.0;
    struct Case { const char* name; float lowDb, midDb, highDb; double frequency; };
    const Case cases[] = {
        { "flat is not an exact split", 0.0f, 0.0f, 0.0f, 5000.0 },
        { "flat at 1 kHz", 0.0f, 0.0f, 0.0f, 1000.0 },
        { "low cut at 60 Hz", -24.0f, 0.0f, 0.0f, 60.0 },
        { "low boost at 60 Hz", 12.0f, 0.0f, 0.0f, 60.0 },
        { "mid cut at 1 kHz", 0.0f, -24.0f, 0.0f, 1000.0 },
        { "high cut at 12 kHz", 0.0f, 0.0f, -24.0f, 12000.0 },
    };

    for (const auto& c : cases)
    {
        EQProcessor eq;
        eq.prepare (rate);
        const auto gl = kelvora::decibelsToGain (c.lowDb);
        const auto gm = kelvora::decibelsToGain (c.midDb);
        const auto gh = kelvora::decibelsToGain (c.highDb);
        eq.setGains (gl, gm, gh);

        // The expectation is built from the processor's own coefficients, so this checks how the
        // bands combine rather than where the corners lie.
        const auto expected = eqModel (eq, gl, gm, gh, c.frequency, rate);
        const auto measured = measuredGain (c.frequency, rate, [&] (float& l, float& r) { eq.process (l, r); });
        // The tolerance is 1% of the expected gain, which scales with deep cuts such as -24 dB.
        EXPECT_NEAR (measured, expected, 0.01 * expected) << c.name;
    }

    // The flat EQ colours the mid range: 5 kHz comes out about 2 dB down.
    EQProcessor flat;
    flat.prepare (rate);
    // The first case shows that the processor follows this non-unity model even with every gain at
    // 1.
    EXPECT_LT (eqModel (flat, 1, 1, 1, 5000.0, rate), 0.85);
}

TEST (ToneControls, SweepFilterCornersAndResponse)
{
    constexpr double rate = 44100.0;

    struct Corner { float amount; bool active; float cutoff; };
    // The table gives the rule by example. |amount| below 0.015 is inactive with a reported cutoff
    // of 0, and -0.0149 still falls inside. Negative amounts are high-pass, from 47.55 Hz at
    // -0.015 up to 1200 Hz at -1. Positive amounts are low-pass, from 17736.75 Hz at 0.015 down to
    // 450 Hz at 1. ±3 gives the same result as ±1.
    const Corner corners[] = { { 0.0f, false, 0.0f },      { 0.01f, false, 0.0f },     { -0.0149f, false, 0.0f },
                               { -0.015f, true, 47.55f },  { 0.015f, true, 17736.75f }, { -1.0f, true, 1200.0f },
                               { 1.0f, true, 450.0f },     { -3.0f, true, 1200.0f },    { 3.0f, true, 450.0f } };

    FilterProcessor filter;
    filter.prepare (rate);

    for (const auto& c : corners)
    {
        // One filter is reused across every row, so each setAmount must fully replace the earlier
        // activity and cutoff.
        filter.setAmount (c.amount);
        EXPECT_EQ (filter.isActive(), c.active) << c.amount;
        EXPECT_NEAR (filter.getCutoff(), c.cutoff, 0.01f) << c.amount;
    }

    // Inside the dead zone the signal passes untouched, sample for sample.
    filter.setAmount (0.01f);
    // A fixed seed (7) keeps the noise identical from run to run.
    auto signal = TestSignals::noise (2, 4096, 0.5f, 7);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        auto l = signal.getSample (0, i), r = signal.getSample (1, i);
        filter.process (l, r);
        // The comparison is exact float equality: while inactive, the filter must hand back each
        // sample unchanged, not merely close.
        ASSERT_EQ (l, signal.getSample (0, i));
        ASSERT_EQ (r, signal.getSample (1, i));
    }

    struct Response { const char* name; float amount; double frequency; };
    const Response responses[] = {
        { "high-pass at its corner", -1.0f, 1200.0 }, { "high-pass stop band", -1.0f, 100.0 },
        { "high-pass pass band", -1.0f, 10000.0 },    { "low-pass at its corner", 1.0f, 450.0 },
        { "low-pass stop band", 1.0f, 5000.0 },       { "low-pass pass band", 1.0f, 40.0 },
    };

    for (const auto& r : responses)
    {
        FilterProcessor f;
        f.prepare (rate);
        f.setAmount (r.amount);
        // Alpha is derived from the cutoff the filter reports, using the same one-pole formula as
        // the EQ.
        const auto alpha = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * f.getCutoff() / rate);
        const auto lowPass = onePole (alpha, r.frequency, rate);
        // A negative amount is modelled as the complement of the one-pole low-pass, which makes it
        // a high-pass. At the corner frequency either shape gives a magnitude of about 0.7.
        const auto expected = std::abs (r.amount < 0 ? 1.0 - lowPass : lowPass);

        const auto measured = measuredGain (r.frequency, rate, [&] (float& left, float& right) { f.process (left, right); });
        // A small absolute floor is added because stop-band gains can be tiny, and 1% of them
        // would be below the noise of an RMS measurement.
        EXPECT_NEAR (measured, expected, 0.01 * expected + 1e-4) << r.name;
    }
}
