#pragma once

// The overrides every juce::AudioProcessor must have, with nothing in them,
// for the small processors and plug-ins the tests build: a test writes only
// what its processor is about.

#include <juce_audio_processors/juce_audio_processors.h>

namespace TestProcessors
{
/** @p Base (juce::AudioProcessor or a class derived from it) with every
    required override doing nothing: no name, no editor, no MIDI, no tail,
    one unnamed program and no state. */
template <typename Base>
struct PlainProcessor : Base
{
    using Base::Base;

    const juce::String getName() const override { return {}; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace TestProcessors
