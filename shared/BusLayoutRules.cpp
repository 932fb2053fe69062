/*
 * Checks bus layouts: each rule takes the layout a host offers and reports whether one aspect of
 * it is acceptable, so that a processor's isBusesLayoutSupported can combine the rules.
 */
#include "shared/BusLayoutRules.h"

namespace kelvora::BusLayoutRules
{
bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

bool mainOutputMatchesInput (const juce::AudioProcessor::BusesLayout& layouts, MainWidth width)
{
    const auto output = layouts.getMainOutputChannelSet();

    if (layouts.getMainInputChannelSet() != output)
        return false;

    return width == MainWidth::monoOrStereo ? isMonoOrStereo (output) : ! output.isDisabled();
}

bool optionalInputIsMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts, int busIndex)
{
    jassert (busIndex >= 0);

    // An index past the listed buses, or a negative index in release builds, counts as an absent
    // bus and passes.
    if (busIndex < 0 || busIndex >= layouts.inputBuses.size())
        return true;

    const auto& set = layouts.inputBuses.getReference (busIndex);
    return set.isDisabled() || isMonoOrStereo (set);
}
} // namespace kelvora::BusLayoutRules
