/*
 * Checks SubPitchDetector on generated blocks, each test building its own signal and running it
 * through a freshly prepared detector. The tests cover which pitches a given block length and
 * sample rate can yield, which inputs must give 0 (too short, too quiet, constant, noise), that
 * low bass tones are not reported an octave down, and that detect makes no heap allocation. The
 * expected pitches are the sample rate divided by a whole-sample lag, so they are compared with a
 * tight relative tolerance.
 */
#include "SubPitchDetector.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A zero-phase sine of the given amplitude, so its level alone decides the quiet case.
std::vector<float> sineBlock (double rate, int n, double frequency, float amplitude)
{
    std::vector<float> block ((size_t) n);
    for (int i = 0; i < n; ++i)
        block[(size_t) i] = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);
    return block;
}

// The fundamental plus second and third harmonics, peaking below 0.4 × 1.8 = 0.72; @p phase moves
// where in the cycle the block starts.
std::vector<float> bassBlock (double rate, int n, double frequency, double phase = 0.0)
{
    std::vector<float> block ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = juce::MathConstants<double>::twoPi * frequency * i / rate + phase;
        block[(size_t) i] = 0.4f * (float) (std::sin (t) + 0.5 * std::sin (2 * t) + 0.3 * std::sin (3 * t));
    }
    return block;
}

// A new detector per call, so no state from an earlier block can affect a case.
float detect (double rate, const std::vector<float>& block)
{
    SubPitchDetector detector;
    detector.prepare (rate);
    return detector.detect (block.data(), (int) block.size());
}
} // namespace

TEST (BrumoraDetector, FindsWhatItsLagRangeAllowsAndNothingElse)
{
    struct Case
    {
        const char* name;
        double rate;
        int n;
        double frequency;
        float amplitude;
        float expected; // 0: nothing detected
    };

    // A found pitch is expected as rate / whole lag. For example, 140 Hz at 48 kHz has a period of
    // 342.86 samples, so the expected value is 48000 / 343 ≈ 139.94 Hz. A period that is already a
    // whole number of samples, such as 1200 for 40 Hz, gives the exact frequency.
    const Case cases[] = {
        { "140 Hz at 48 kHz, 512 samples", 48000, 512, 140.0, 0.5f, 48000.0f / 343 },
        { "55 Hz in a 512-sample block: not a whole period", 48000, 512, 55.0, 0.5f, 0.0f },
        { "110 Hz in a 512-sample block: too little overlap", 48000, 512, 110.0, 0.5f, 0.0f },
        { "110 Hz at 48 kHz, 1024 samples", 48000, 1024, 110.0, 0.5f, 48000.0f / 436 },
        { "55 Hz at 48 kHz, 2048 samples", 48000, 2048, 55.0, 0.5f, 48000.0f / 873 },
        { "40 Hz at 48 kHz, 4096 samples", 48000, 4096, 40.0, 0.5f, 40.0f },
        { "30 Hz at 44.1 kHz, 4096 samples", 44100, 4096, 30.0, 0.5f, 30.0f },
        { "150 Hz at 22.05 kHz, 256 samples", 22050, 256, 150.0, 0.5f, 22050.0f / 147 },
        { "63 samples are too short", 48000, 63, 150.0, 0.5f, 0.0f },
        { "RMS below 0.004 is too quiet", 48000, 4096, 80.0, 0.005f, 0.0f },
        { "300 Hz is followed an octave down", 48000, 4096, 300.0, 0.5f, 150.0f },
        { "96 kHz is analysed at 48 kHz", 96000, 4096, 98.0, 0.5f, 48000.0f / 490 },
        { "192 kHz, 4096 samples", 192000, 4096, 82.0, 0.5f, 48000.0f / 585 },
        { "192 kHz, 16384 samples", 192000, 16384, 41.0, 0.5f, 48000.0f / 1171 },
    };

    for (const auto& c : cases)
    {
        const auto detected = detect (c.rate, sineBlock (c.rate, c.n, c.frequency, c.amplitude));

        // Rejection must be an exact 0; a hit must lie within 0.01 %, which is about ±0.014 Hz for
        // the 140 Hz case.
        if (c.expected == 0.0f)
            EXPECT_EQ (detected, 0.0f) << c.name;
        else
            EXPECT_NEAR (detected, c.expected, c.expected * 1.0e-4f) << c.name;
    }
}

TEST (BrumoraDetector, AConstantHasNoPitch)
{
    const std::vector<float> dc (2048, 0.3f);
    EXPECT_EQ (detect (48000, dc), 0.0f);
}

TEST (BrumoraDetector, TonesLongerThanTheBlockGiveNoFalsePitch)
{
    // A block holding less than a period looks alike at many lags (a slow
    // stretch on one side of zero, or two short ends of the block); the
    // detector must report the true pitch or nothing.
    juce::Random random (5);

    // Only wrong answers fail this test: 0 is accepted, and any other result must be within 2 % of
    // the true frequency. The loop runs about 46 frequencies, each with six start phases, for each
    // of the three block lengths.
    for (const auto n : { 256, 512, 1024 })
    {
        for (double f = 26.0; f < 159.0; f *= 1.04)
        {
            for (int k = 0; k < 6; ++k)
            {
                // The fixed seed makes the random phases the same on every run.
                const auto detected = detect (48000, bassBlock (48000, n, f, random.nextDouble() * 6.3));
                if (detected != 0.0f)
                {
                    EXPECT_NEAR (detected, f, f * 0.02) << n << " samples, " << f << " Hz";
                }
            }
        }
    }
}

TEST (BrumoraDetector, NoiseIsNotAPitch)
{
    const auto noise = TestSignals::noise (1, 4096, 0.5f, 7);
    // Copies the first channel into a plain vector, because detect takes a pointer and a count.
    std::vector<float> block (noise.getReadPointer (0), noise.getReadPointer (0) + 4096);
    EXPECT_EQ (detect (48000, block), 0.0f);
}

TEST (BrumoraDetector, BassTonesAcrossTheRangeGiveTheirFundamentalNotAnOctaveBelow)
{
    // Periods that are not whole samples make the correlation at two periods
    // compete with the one at a single period; the fundamental must win.
    struct Setup { double rate; int n; double lowest; };
    // Each block holds at least one whole period of the setup's lowest frequency.
    const Setup setups[] = { { 48000, 4096, 26.0 }, { 44100, 2048, 29.0 }, { 96000, 8192, 26.0 } };

    for (const auto& s : setups)
    {
        // Steps of 1.37 % give about 133 tones per setup. A 1 % tolerance would fail on an answer
        // at half the frequency.
        for (double f = s.lowest; f < 159.0; f *= 1.0137)
        {
            const auto detected = detect (s.rate, bassBlock (s.rate, s.n, f, 0.3));
            EXPECT_NEAR (detected, f, f * 0.01) << "rate " << s.rate << ", block " << s.n << ", " << f << " Hz";
        }
    }
}

TEST (BrumoraDetector, DetectDoesNotAllocate)
{
    SubPitchDetector detector;
    // The highest rate with the largest block is the heaviest call the test makes.
    detector.prepare (192000);
    const auto block = bassBlock (192000, 32768, 60.0);

    // The scope covers only the detect call, so allocations made by prepare and bassBlock are not
    // counted.
    AllocationCounter::Scope scope;
    detector.detect (block.data(), (int) block.size());
    EXPECT_EQ (scope.count(), 0u);
}
