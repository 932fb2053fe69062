#pragma once

#include "PluginProcessor.h"

#include "common/TestSignals.h"

#include <cmath>
#include <functional>

/** Renders generated signals through a prepared BrumoraAudioProcessor the
    way a host does: block by block, with per-block MIDI. */
struct BrumoraTestRig
{
    /** Called before each block with the block's index, its first sample and
        the (empty) MIDI buffer to fill. */
    using MidiSource = std::function<void (int blockIndex, int firstSample, juce::MidiBuffer&)>;

    BrumoraTestRig (double rate = 48000.0, int block = 512)
        : sampleRate (rate), blockSize (block)
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Sets a parameter from its plain value (an index for a choice). */
    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Sets the sub-only switch, zero harmonics and a given tuning, so the
        output is a clean sine at the oscillator's frequency. */
    void cleanSub (int tuning)
    {
        set ("subonly", 1.0f);
        set ("richness", 0.0f);
        set ("tuning", (float) tuning);
    }

    /** Processes @p input (any channel count) and returns the output. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, const MidiSource& midi = {})
    {
        juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
        juce::AudioBuffer<float> block (input.getNumChannels(), blockSize);
        juce::MidiBuffer events;
        int index = 0;

        for (int start = 0; start < input.getNumSamples(); start += blockSize, ++index)
        {
            const auto length = std::min (blockSize, input.getNumSamples() - start);
            block.setSize (input.getNumChannels(), length, false, false, true);

            for (int c = 0; c < input.getNumChannels(); ++c)
                block.copyFrom (c, 0, input, c, start, length);

            events.clear();

            if (midi)
                midi (index, start, events);

            processor.processBlock (block, events);

            for (int c = 0; c < input.getNumChannels(); ++c)
                output.copyFrom (c, start, block, c, 0, length);
        }

        return output;
    }

    /** @p seconds of a constant level on two channels: a steady envelope
        that carries no pitch of its own below 160 Hz. */
    juce::AudioBuffer<float> constant (double seconds, float level = 0.25f) const
    {
        juce::AudioBuffer<float> buffer (2, samples (seconds));
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), level, buffer.getNumSamples());
        return buffer;
    }

    /** @p seconds of a bass tone with four harmonics (falling 6 dB each) on
        two channels. */
    juce::AudioBuffer<float> bassTone (double seconds, double frequency, float level = 0.5f) const
    {
        juce::AudioBuffer<float> buffer (2, samples (seconds));

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto t = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
            const auto v = std::sin (t) + 0.5 * std::sin (2 * t) + 0.25 * std::sin (3 * t) + 0.125 * std::sin (4 * t);
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, level * (float) (v / 1.875));
        }

        return buffer;
    }

    int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }

    /** Frequency of the output's left channel over its last @p seconds. */
    double tailFrequency (const juce::AudioBuffer<float>& output, double seconds = 0.5) const
    {
        const auto num = std::min (samples (seconds), output.getNumSamples());
        return TestSignals::zeroCrossingFrequency (output, 0, sampleRate, output.getNumSamples() - num, num);
    }

    BrumoraAudioProcessor processor;
    double sampleRate;
    int blockSize;
};
