/*
 * Sets up a hosted plug-in's buses around the chain's channel count, then copies the chain's audio
 * into the plug-in's work buffer and clears any channels beyond it.
 */
#include "services/PluginChannels.h"

int PluginChannels::serveAllBuses (juce::AudioPluginInstance& plugin, int chainChannels)
{
    plugin.enableAllBuses();

    auto layout = plugin.getBusesLayout();
    // A chain of 0 channels is asked for as mono.
    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (juce::jmax (1, chainChannels));

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = wanted;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = wanted;

    // A layout the plug-in rejects is never applied.
    if (layout != plugin.getBusesLayout() && plugin.checkBusesLayoutSupported (layout))
        plugin.setBusesLayout (layout);

    // With 2 main and 2 side-chain inputs against 2 outputs, this gives 4.
    return juce::jmax (1, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}

void PluginChannels::feed (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& chain,
                           int chainChannels, int numSamples) noexcept
{
    // The shortest of the three lengths keeps every copy inside both buffers.
    const auto n = juce::jmin (numSamples, work.getNumSamples(), chain.getNumSamples());
    const auto fed = juce::jmin (chainChannels, chain.getNumChannels(), work.getNumChannels());

    for (int c = 0; c < work.getNumChannels(); ++c)
    {
        if (c < fed)
            work.copyFrom (c, 0, chain, c, 0, n);
        else
            work.clear (c, 0, n);
    }
}
