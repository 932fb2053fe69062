#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace kelvora
{
/** Makes a float parameter the way every Kelvora product does: a linear range
    with a step of 0.001 in the parameter's own unit, parameter version 1.

    @param id            the parameter ID (also the state key)
    @param name          the display name
    @param minValue      the lowest plain value
    @param maxValue      the highest plain value
    @param defaultValue  the plain default value
    @param label         the unit label shown after the value; may be empty
*/
std::unique_ptr<juce::AudioParameterFloat> floatParam (const juce::String& id,
                                                       const juce::String& name,
                                                       float minValue,
                                                       float maxValue,
                                                       float defaultValue,
                                                       const juce::String& label);

/** Where parameter @p id of @p tree keeps its plain value, looked up once so
    that the audio thread reads it without searching by ID. The parameter
    must exist (asserted). */
std::atomic<float>* rawParameterValue (juce::AudioProcessorValueTreeState& tree, const juce::String& id);
} // namespace kelvora
