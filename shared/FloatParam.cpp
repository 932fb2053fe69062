/*
 * Builds float parameters on the shared linear range and fetches a parameter's raw value pointer
 * for reads on the audio thread.
 */
#include "shared/FloatParam.h"

namespace kelvora
{
std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::String& id,
                                                       const juce::String& name,
                                                       float minValue,
                                                       float maxValue,
                                                       float defaultValue,
                                                       const juce::String& label)
{
    // A skew of 1.0 keeps the range linear, and the 0.001 interval snaps values to a grid, so a
    // range of 0 to 100 holds 100001 steps.
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 },
                                                        name,
                                                        juce::NormalisableRange<float> (minValue, maxValue, 0.001f, 1.0f),
                                                        defaultValue,
                                                        juce::AudioParameterFloatAttributes().withLabel (label));
}

std::atomic<float>* rawParameterValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* value = tree.getRawParameterValue (id);
    // The assertion fires only in debug builds; in release builds an unknown ID returns the null
    // pointer that getRawParameterValue gives.
    jassert (value != nullptr);
    return value;
}
} // namespace kelvora
