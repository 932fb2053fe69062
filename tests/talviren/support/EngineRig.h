#pragma once

// A prepared processor that renders generated input block by block, and
// generated deck and pad records, for the block-processing tests.

#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "shared/AudioMath.h"

#include <gtest/gtest.h>

#include <functional>

namespace EngineRig
{

/** A stereo record holding @p left and @p right on every sample. */
inline LoadedAudio::Ptr dcRecord (float left, float right, int length, double sampleRate = 44100.0)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, length);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, length);
    return DeckTestSupport::makeLane (std::move (buffer), sampleRate);
}

/** A stereo record of silence with a pulse of @p width samples at every
    beat of @p bpm (the first at sample 0). */
inline LoadedAudio::Ptr pulseRecord (double bpm, double sampleRate, double seconds, int width = 64, float amplitude = 0.5f)
{
    const auto length = (int) std::lround (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();
    const auto spacing = sampleRate * 60.0 / bpm;

    for (double beat = 0.0; beat < length; beat += spacing)
        for (int c = 0; c < 2; ++c)
            for (int i = (int) beat; i < juce::jmin (length, (int) beat + width); ++i)
                buffer.setSample (c, i, amplitude);

    return DeckTestSupport::makeLane (std::move (buffer), sampleRate);
}

/** A mono record whose sample i holds (i + 1) * step: every sample tells
    where it came from. */
inline LoadedAudio::Ptr rampRecord (int length, double sampleRate, float step = 0.001f)
{
    juce::AudioBuffer<float> buffer (1, length);

    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, (float) (i + 1) * step);

    return DeckTestSupport::makeLane (std::move (buffer), sampleRate);
}

/** Fills the input channels of one block; @p start is the block's first
    sample counted from the start of the render. */
using InputFill = std::function<void (juce::AudioBuffer<float>& block, juce::int64 start)>;

/** Called before each block with the block's first sample. */
using BeforeBlock = std::function<void (juce::int64 start)>;

/** A processor prepared for a device, rendering block by block. */
struct Engine
{
    explicit Engine (double rate = 44100.0, int blockSize = 512) : sampleRate (rate), block (blockSize)
    {
        processor.prepareToPlay (rate, blockSize);
    }

    /** Switches the processor to another bus layout and prepares it again. */
    void useLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.prepareToPlay (sampleRate, block);
    }

    void set (const juce::String& id, float value) { TalvirenTest::setPlain (processor, id, value); }

    /** Renders @p numSamples samples in blocks of the prepared size (the
        last may be shorter) and returns the output channels joined. */
    juce::AudioBuffer<float> render (juce::int64 numSamples, const InputFill& input = {}, const BeforeBlock& before = {},
                                     int blockSize = -1)
    {
        blockSize = blockSize > 0 ? blockSize : block;
        const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        const auto outs = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> joined (outs, (int) numSamples);
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 start = 0; start < numSamples; start += blockSize)
        {
            const auto n = (int) juce::jmin ((juce::int64) blockSize, numSamples - start);

            if (before)
                before (rendered + start);

            buffer.setSize (channels, n, false, false, true);
            buffer.clear();

            if (input)
                input (buffer, rendered + start);

            processor.processBlock (buffer, midi);

            for (int c = 0; c < outs; ++c)
                joined.copyFrom (c, (int) start, buffer, c, 0, n);
        }

        rendered += numSamples;
        return joined;
    }

    double sampleRate;
    int block;
    juce::int64 rendered = 0;
    MainPluginProcessor processor;
};

/** Index of the first sample at or after @p from whose magnitude exceeds
    @p threshold on @p channel; -1 when none does. */
inline int firstAbove (const juce::AudioBuffer<float>& buffer, int channel, float threshold, int from = 0)
{
    for (int i = juce::jmax (from, 0); i < buffer.getNumSamples(); ++i)
        if (std::abs (buffer.getSample (channel, i)) > threshold)
            return i;

    return -1;
}

/** Largest sample-to-sample step of one channel over [from, to) (to the end by default). */
inline float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int from, int to = -1)
{
    to = to < 0 ? buffer.getNumSamples() : to;
    const auto* x = buffer.getReadPointer (channel);
    auto largest = 0.0f;

    for (int i = juce::jmax (from, 1); i < to; ++i)
        largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));

    return largest;
}

/** Two renders joined end to end, one channel: the seam between them is measured like any other step. */
inline juce::AudioBuffer<float> endToEnd (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                                        int channel = 0)
{
    juce::AudioBuffer<float> both (1, first.getNumSamples() + second.getNumSamples());
    both.copyFrom (0, 0, first, channel, 0, first.getNumSamples());
    both.copyFrom (0, first.getNumSamples(), second, channel, 0, second.getNumSamples());
    return both;
}

/** Mean of one channel over [start, start + num). */
inline double mean (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    double sum = 0.0;

    for (int i = start; i < start + num; ++i)
        sum += buffer.getSample (channel, i);

    return sum / num;
}

/** A track whose every sample tells where it lies within a period of 4321
    samples (no whole number of them fits in a second): sample i holds
    (i mod 4321 + 1) * 1e-4. */
struct PositionSaw
{
    static constexpr int period = 4321;
    static constexpr float step = 1.0e-4f;

    /** @p seconds of the saw at @p rate, one channel. */
    static juce::AudioBuffer<float> make (double rate, int seconds)
    {
        juce::AudioBuffer<float> saw (1, (int) rate * seconds);

        for (int i = 0; i < saw.getNumSamples(); ++i)
            saw.setSample (0, i, (float) (i % period + 1) * step);

        return saw;
    }

    /** Where the track is, less where the clock is (the sample index of
        @p out's first sample), within a period; read well away from the
        saw's returns. -1 when no sample is in reading range. */
    static double offsetOf (const juce::AudioBuffer<float>& out, juce::int64 clock)
    {
        for (int i = 1000; i < out.getNumSamples(); ++i)
            if (out.getSample (0, i) > 0.15f && out.getSample (0, i) < 0.35f)
                return kelvora::wrap (out.getSample (0, i) / step - (double) (clock + i), (double) period);

        return -1.0;
    }
};
} // namespace EngineRig
