/*
 * Owns the product's parameter tree and passes the host's state saving and loading through
 * ParameterStateBlob, with a subclass hook before each save and after each accepted restore.
 */
#include "shared/ParameterTreeProcessor.h"

#include "shared/ParameterStateBlob.h"

namespace kelvora
{
// The tree is built with no undo manager.
ParameterTreeProcessor::ParameterTreeProcessor (const juce::String& productName,
                                                const BusesProperties& buses,
                                                Traits productTraits,
                                                juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : SuiteAudioProcessor (buses, productTraits),
      parameters (*this, nullptr, "PARAMETERS", std::move (layout)),
      name (productName)
{
}

ParameterTreeProcessor::~ParameterTreeProcessor() = default;

const juce::String ParameterTreeProcessor::getName() const
{
    return name;
}

void ParameterTreeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The hook runs first, so whatever a subclass puts into the tree's state goes into the blob
    // written next.
    stateWillBeSaved();
    ParameterStateBlob::write (parameters, destData);
}

void ParameterTreeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A refused blob leaves the tree as it was, so stateWasRestored runs only when the state was
    // really replaced.
    if (ParameterStateBlob::read (parameters, data, sizeInBytes))
        stateWasRestored();
}
} // namespace kelvora
