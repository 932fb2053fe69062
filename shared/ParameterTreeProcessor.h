#pragma once

#include "shared/SuiteAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvora
{
/** A product whose saved state is its parameter tree: it owns the tree
    (state type "PARAMETERS"), answers getName() with its product name, and
    saves and restores the tree as a ParameterStateBlob.

    A product that keeps something beside its parameters puts it into the
    tree's state before saving (stateWillBeSaved) and takes it out after a
    restore (stateWasRestored). */
class ParameterTreeProcessor : public SuiteAudioProcessor
{
public:
    /** @param productName    what getName() returns
        @param buses          the product's buses
        @param productTraits  the product's tail and MIDI traits
        @param layout         the product's parameters, in the order hosts list them */
    ParameterTreeProcessor (const juce::String& productName,
                            const BusesProperties& buses,
                            Traits productTraits,
                            juce::AudioProcessorValueTreeState::ParameterLayout layout);

    ~ParameterTreeProcessor() override;

    /** The product name given at construction. */
    const juce::String getName() const final;

    /** Calls stateWillBeSaved, then writes the tree's ParameterStateBlob. */
    void getStateInformation (juce::MemoryBlock& destData) final;

    /** Restores the tree from a ParameterStateBlob; when the blob was
        accepted, calls stateWasRestored. A refused blob changes nothing. */
    void setStateInformation (const void* data, int sizeInBytes) final;

    /** The parameter tree (state type "PARAMETERS"). */
    juce::AudioProcessorValueTreeState parameters;

protected:
    /** Called on the thread that asks for the state, just before the tree is
        written: the place to put what travels beside the parameters into the
        tree's state. Does nothing by default. */
    virtual void stateWillBeSaved() {}

    /** Called after a blob replaced the tree's state: the place to take back
        what travelled beside the parameters. Does nothing by default. */
    virtual void stateWasRestored() {}

private:
    const juce::String name;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterTreeProcessor)
};
} // namespace kelvora
