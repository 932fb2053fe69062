#include "services/plugins/ChainChannelMap.h"

namespace
{
/** Asks for @p layout when it differs from @p plugin's and the plug-in
    supports it. */
bool tryLayout (juce::AudioProcessor& plugin, const juce::AudioProcessor::BusesLayout& layout)
{
    return layout != plugin.getBusesLayout() && plugin.checkBusesLayoutSupported (layout) && plugin.setBusesLayout (layout);
}
} // namespace

juce::String ChainChannelMap::arrangeBuses (juce::AudioProcessor& plugin, int chainChannels)
{
    const auto width = juce::jlimit (1, maxChainChannels, chainChannels);

    // A plug-in may come with its main buses off (an LV2 plug-in whose audio
    // ports are all optional): they are what the chain feeds and hears.
    for (const auto isInput : { true, false })
        if (auto* bus = plugin.getBus (isInput, 0); bus != nullptr && ! bus->isEnabled())
            bus->enable();

    // As wide as the chain when the plug-in can be; else as it comes (the
    // map mixes or spreads). Both main buses, else the output, else the input.
    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (width);
    const auto current = plugin.getBusesLayout();
    auto both = current, outputOnly = current, inputOnly = current;

    if (! current.inputBuses.isEmpty())
        both.inputBuses.getReference (0) = inputOnly.inputBuses.getReference (0) = wanted;

    if (! current.outputBuses.isEmpty())
        both.outputBuses.getReference (0) = outputOnly.outputBuses.getReference (0) = wanted;

    if (! tryLayout (plugin, both) && ! tryLayout (plugin, outputOnly))
        tryLayout (plugin, inputOnly);

    const auto mainInputs = plugin.getChannelCountOfBus (true, 0);
    const auto mainOutputs = plugin.getChannelCountOfBus (false, 0);
    const auto widest = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());

    if (mainOutputs == 0)
        return " has no audio outputs";

    if (mainInputs == 0)
        return " takes no audio input, so it has nothing to process in a chain";

    if (widest > maxPluginChannels)
        return " has " + juce::String (widest) + " audio channels; a chain serves at most " + juce::String (maxPluginChannels);

    return {};
}

ChainChannelMap::ChainChannelMap (const juce::AudioProcessor& plugin, int chainChannels)
{
    const auto width = juce::jlimit (1, maxChainChannels, chainChannels);
    const auto totalInputs = plugin.getTotalNumInputChannels();
    const auto mainInputs = juce::jmin (plugin.getChannelCountOfBus (true, 0), totalInputs);

    pluginOutputs = plugin.getTotalNumOutputChannels();
    mainOutputs = juce::jmin (plugin.getChannelCountOfBus (false, 0), pluginOutputs);
    pluginChannels = juce::jmax (1, totalInputs, pluginOutputs);

    // The main input comes first in the plug-in's buffer; side-chain and
    // modulation inputs follow it and stay silent.
    inputFrom.assign ((size_t) pluginChannels, silent);

    for (int c = 0; c < mainInputs; ++c)
    {
        if (mainInputs == 1 && width > 1)
            inputFrom[(size_t) c] = meanOfAll;
        else if (width == 1)
            inputFrom[(size_t) c] = 0;
        else
            inputFrom[(size_t) c] = c < width ? c : silent;
    }

    for (int k = 0; k < width; ++k)
    {
        if (mainOutputs == 0)
            outputFrom[(size_t) k] = keepOwn;
        else if (mainOutputs == 1)
            outputFrom[(size_t) k] = 0;
        else if (width == 1)
            outputFrom[(size_t) k] = meanOfAll;
        else
            outputFrom[(size_t) k] = k < mainOutputs ? k : keepOwn;
    }
}

void ChainChannelMap::fillInputs (const juce::AudioBuffer<float>& chain, int chainChannels, int start, int n,
                                  juce::AudioBuffer<float>& work) const noexcept
{
    // Raw pointers throughout: a buffer's "is clear" flag is not to be
    // trusted once a plug-in has written into it.
    const auto channels = juce::jmin (chainChannels, chain.getNumChannels());

    for (int c = 0; c < juce::jmin (pluginChannels, work.getNumChannels()); ++c)
    {
        auto* to = work.getWritePointer (c);
        const auto from = inputFrom[(size_t) c];

        if (from >= 0 && from < channels)
        {
            juce::FloatVectorOperations::copy (to, chain.getReadPointer (from, start), n);
        }
        else if (from == meanOfAll && channels > 0)
        {
            const auto share = 1.0f / (float) channels;
            juce::FloatVectorOperations::copyWithMultiply (to, chain.getReadPointer (0, start), share, n);

            for (int k = 1; k < channels; ++k)
                juce::FloatVectorOperations::addWithMultiply (to, chain.getReadPointer (k, start), share, n);
        }
        else
        {
            juce::FloatVectorOperations::clear (to, n);
        }
    }
}

float ChainChannelMap::outputFor (const juce::AudioBuffer<float>& work, int c, int i) const noexcept
{
    const auto from = outputFrom[(size_t) c];

    if (from >= 0)
        return work.getReadPointer (from)[i];

    auto sum = 0.0f;

    for (int k = 0; k < mainOutputs; ++k)
        sum += work.getReadPointer (k)[i];

    return mainOutputs > 0 ? sum / (float) mainOutputs : 0.0f;
}

void ChainChannelMap::writeOutputs (const juce::AudioBuffer<float>& work, float* const* chain, int chainChannels, int start,
                                    int n) const noexcept
{
    for (int c = 0; c < juce::jmin (chainChannels, maxChainChannels); ++c)
    {
        const auto from = outputFrom[(size_t) c];
        auto* to = chain[c] + start;

        if (from >= 0)
        {
            juce::FloatVectorOperations::copy (to, work.getReadPointer (from), n);
        }
        else if (from == meanOfAll && mainOutputs > 0)
        {
            const auto share = 1.0f / (float) mainOutputs;
            juce::FloatVectorOperations::copyWithMultiply (to, work.getReadPointer (0), share, n);

            for (int k = 1; k < mainOutputs; ++k)
                juce::FloatVectorOperations::addWithMultiply (to, work.getReadPointer (k), share, n);
        }
    }
}
