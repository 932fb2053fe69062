#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** How a hosted plug-in is served its channels: every bus it has is
    enabled as its format reports it, its main buses carry the chain's
    channels where it supports that, and the buffer it is handed holds
    as many channels as the larger of its total inputs and outputs. The
    chain's audio goes into the first channels; inputs beyond the chain's
    (side-chain or modulation inputs) get silence, so a plug-in never runs
    on a port it was given no buffer for.

    The test before first use (PluginTrial) runs a plug-in this way, so that
    it meets the plug-in as a chain will. */
struct PluginChannels
{
    /** Enables every bus of @p plugin and asks for main buses of
        @p chainChannels channels when the plug-in supports them (otherwise
        they keep the layout they came with). Message thread, before the
        plug-in is prepared.
        @returns the channels of the buffer the plug-in needs, at least 1 */
    static int serveAllBuses (juce::AudioPluginInstance& plugin, int chainChannels);

    /** Fills @p numSamples samples of @p work from @p chain: channel c of the
        chain into channel c of @p work, silence in every channel of @p work
        beyond the chain's. Allocates nothing. */
    static void feed (juce::AudioBuffer<float>& work, const juce::AudioBuffer<float>& chain,
                      int chainChannels, int numSamples) noexcept;
};
