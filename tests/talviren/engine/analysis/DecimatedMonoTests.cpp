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

TEST (DecimatedMono, FedInBlocksOfAnyLengthIsTheSameSignal)
{
    AnalysisStop neverStop (nullptr);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        const auto audio = tonesAt (rate);
        const auto whole = DecimatedMono::measure (audio, rate, neverStop);

        // Mono as the channels' mean, handed over in lengths that cut the
        // reduced samples' spans anywhere (the onset frames at 48 kHz are
        // 557 or 558 samples long).
        const auto n = audio.getNumSamples();
        std::vector<float> mono ((size_t) n);

        for (int i = 0; i < n; ++i)
            mono[(size_t) i] = (audio.getSample (0, i) + audio.getSample (1, i)) / 2.0f;

        DecimatedMono::Builder builder (n, rate);
        const int lengths[] { 1, 7, 557, 3, 558, 4096, 9 };
        int start = 0;

        for (size_t k = 0; start < n; ++k)
        {
            const auto count = std::min (lengths[k % std::size (lengths)], n - start);
            builder.add (mono.data() + start, count);
            start += count;
        }

        const auto fed = builder.finish();
        ASSERT_EQ (fed.size(), whole.size());
        EXPECT_EQ (fed.samples(), whole.samples()); // bit for bit
        EXPECT_DOUBLE_EQ (fed.inputSamplesPerSample(), whole.inputSamplesPerSample());
        EXPECT_EQ (fed.inputLength(), whole.inputLength());

        // Left before the end of its input (a stopped pass), it gives nothing.
        DecimatedMono::Builder partial (n, rate);
        partial.add (mono.data(), n / 2);
        EXPECT_TRUE (partial.finish().empty());
    }
}
