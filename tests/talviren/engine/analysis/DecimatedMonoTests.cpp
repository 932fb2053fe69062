// The shared low-rate mono signal: the same signal, sample for sample, from
// a file at any rate, so what is measured on it means the same at 22.05,
// 44.1, 48 and 96 kHz.

#include "engine/analysis/DecimatedMono.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Two seconds of a level offset of 0.1 and two tones (220 Hz, 1.5 kHz) at
    @p rate: the offset in both channels, the tones at twice their level in
    the left one only, so the channels' mean holds them once. */
juce::AudioBuffer<float> tonesAt (double rate)
{
    const auto n = (int) std::lround (2.0 * rate);
    juce::AudioBuffer<float> audio (2, n);

    for (int i = 0; i < n; ++i)
    {
        // Sample i holds the signal's mean over its span [i, i + 1).
        const auto t = (i + 0.5) / rate;
        const auto tones = 0.4 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                           + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 1500.0 * t);
        audio.setSample (0, i, (float) (0.1 + 2.0 * tones));
        audio.setSample (1, i, 0.1f);
    }

    return audio;
}
} // namespace

TEST (DecimatedMono, IsTheSameSignalAtEveryRate)
{
    AnalysisStop neverStop (nullptr);
    const auto reference = DecimatedMono::measure (tonesAt (44100.0), 44100.0, neverStop);

    ASSERT_EQ (reference.size(), 11025);
    EXPECT_DOUBLE_EQ (reference.inputSamplesPerSample(), 8.0);

    for (const auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto reduced = DecimatedMono::measure (tonesAt (rate), rate, neverStop);

        ASSERT_NEAR (reduced.size(), reference.size(), 1);
        EXPECT_DOUBLE_EQ (reduced.inputRate(), rate);

        // Each sample the mean over the same 181 us: the offset kept exactly
        // (a sample's parts weigh what they cover, no more), the tones with
        // the same phase and the same loss to the averaging.
        double offset = 0.0, largestError = 0.0;
        const auto count = std::min (reduced.size(), reference.size());

        for (int j = 0; j < count; ++j)
        {
            offset += reduced.samples()[(size_t) j];
            largestError = std::max (largestError, (double) std::abs (reduced.samples()[(size_t) j] - reference.samples()[(size_t) j]));
        }

        EXPECT_NEAR (offset / count, 0.1, 2.0e-4);
        EXPECT_LT (largestError, 0.01); // of tones 0.6 at their peak
    }
}

TEST (DecimatedMono, NothingFromNothing)
{
    AnalysisStop neverStop (nullptr);
    EXPECT_TRUE (DecimatedMono::measure (juce::AudioBuffer<float> (2, 0), 44100.0, neverStop).empty());
    EXPECT_TRUE (DecimatedMono::measure (juce::AudioBuffer<float> (0, 100), 44100.0, neverStop).empty());
    EXPECT_TRUE (DecimatedMono::measure (juce::AudioBuffer<float> (1, 100), 0.0, neverStop).empty());

    // A stop request ends the work with nothing half made.
    const std::function<bool()> request = [] { return true; };
    AnalysisStop stopNow (&request);
    EXPECT_TRUE (DecimatedMono::measure (tonesAt (44100.0), 44100.0, stopNow).empty());
}
