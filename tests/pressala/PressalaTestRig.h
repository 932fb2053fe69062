#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** A prepared Pressala processor with helpers to set parameters and to render
    generated signals through processBlock in blocks of a chosen size. */
struct PressalaTestRig
{
    using Set = juce::AudioChannelSet;

    explicit PressalaTestRig (double sampleRate = 48000.0, int blockSize = 512)
        : rate (sampleRate), block (blockSize)
    {
        processor.prepareToPlay (sampleRate, blockSize);
    }

    /** Sets a parameter from its plain value, as a host or the editor would. */
    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Enables the sidechain bus with the given sets through the bus-layout
        API and prepares again, as a host does after a layout change. */
    bool useLayout (const Set& main, const Set& sidechain)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (main);
        layout.inputBuses.add (sidechain);
        layout.outputBuses.add (main);

        if (! processor.setBusesLayout (layout))
            return false;

        processor.prepareToPlay (rate, block);
        return true;
    }

    /** Renders @p buffer in place in blocks of @p blockSize samples; after each
        block @p afterBlock (when given) receives the index of the next sample. */
    void render (juce::AudioBuffer<float>& buffer, int blockSize = 0,
                 const std::function<void (int)>& afterBlock = {})
    {
        const auto size = blockSize > 0 ? blockSize : block;

        for (int start = 0; start < buffer.getNumSamples(); start += size)
        {
            const auto n = juce::jmin (size, buffer.getNumSamples() - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processor.processBlock (view, midi);

            if (afterBlock)
                afterBlock (start + n);
        }
    }

    float reduction() const { return processor.gainReductionDb.load (std::memory_order_acquire); }
    bool externalActive() const { return processor.externalSidechainActive.load (std::memory_order_acquire); }

    double rate;
    int block;
    PressalaAudioProcessor processor;
    juce::MidiBuffer midi;
};

/** A signal alternating +amplitude, -amplitude at the Nyquist rate: after the
    detector's high-pass settles its magnitude is constant, so the envelope,
    the level and the reduction settle to exact values. */
inline void fillNyquist (juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels, float amplitude,
                         int start = 0, int num = -1)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    for (int c = firstChannel; c < firstChannel + numChannels; ++c)
        for (int i = start; i < start + num; ++i)
            buffer.setSample (c, i, (i % 2 == 0) ? amplitude : -amplitude);
}
