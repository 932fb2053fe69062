#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

/** How a hosted plug-in's channels meet the channels of the chain it runs
    in (a deck's stereo, the microphone, the master).

    The plug-in always gets a buffer with every channel of its buses, also
    those it has beyond its main input (side-chain or modulation inputs,
    which get silence) and beyond its main output (dropped). Its main input
    gets the chain's audio: channel by channel when the widths match, the
    mean of the chain's channels when the plug-in is mono and the chain
    wider, the chain's one channel on each input when the chain is mono and
    the plug-in wider. Its main output goes back likewise: channel by
    channel, a mono output on every chain channel, the mean of a wider
    output into a mono chain; a chain channel left without an output keeps
    its own audio.

    Computed on the message thread when a plug-in is installed; the audio
    thread only reads it.
*/
class ChainChannelMap
{
public:
    /** Most channels a chain has. */
    static constexpr int maxChainChannels = 8;

    /** Most channels (all buses together, inputs or outputs) a plug-in may
        have to be served. */
    static constexpr int maxPluginChannels = 64;

    /** Sets @p plugin's buses up for a chain of @p chainChannels channels
        before it is prepared: its main buses enabled, and as wide as the
        chain when the plug-in supports that; other buses stay as the
        plug-in has them. Message thread, plug-in not prepared.
        @returns why the plug-in cannot be served (a text to follow its
                 name, e.g. " has no audio outputs"), else an empty text */
    static juce::String arrangeBuses (juce::AudioProcessor& plugin, int chainChannels);

    /** An empty map: no plug-in channels. */
    ChainChannelMap() = default;

    /** The map for @p plugin's current buses in a chain of @p chainChannels
        channels (clamped to 1..maxChainChannels). Message thread. */
    ChainChannelMap (const juce::AudioProcessor& plugin, int chainChannels);

    /** Channels of the buffer the plug-in is given (all its input and
        output channels), at least 1. */
    int getNumPluginChannels() const noexcept { return pluginChannels; }

    /** The plug-in's output channels over all its buses. */
    int getNumPluginOutputs() const noexcept { return pluginOutputs; }

    /** Fills @p n samples of @p work (the plug-in's buffer, at least
        getNumPluginChannels() channels) from @p chain at @p start: the main
        input from the chain, every other channel silent.
        @param chainChannels channels of @p chain the chain processes */
    void fillInputs (const juce::AudioBuffer<float>& chain, int chainChannels, int start, int n,
                     juce::AudioBuffer<float>& work) const noexcept;

    /** Whether chain channel @p c takes the plug-in's output; when false it
        keeps its own audio. */
    bool takesOutput (int c) const noexcept { return c >= 0 && c < maxChainChannels && outputFrom[(size_t) c] != keepOwn; }

    /** What the plug-in puts out for chain channel @p c at sample @p i of
        @p work (only for a channel that takesOutput). */
    float outputFor (const juce::AudioBuffer<float>& work, int c, int i) const noexcept;

    /** Copies the plug-in's output for the chain's channels into @p chain
        at @p start (channels that keep their own audio are not touched). */
    void writeOutputs (const juce::AudioBuffer<float>& work, float* const* chain, int chainChannels, int start,
                       int n) const noexcept;

private:
    static constexpr int silent = -1;    ///< input: silence
    static constexpr int keepOwn = -1;   ///< output: the chain channel keeps its audio
    static constexpr int meanOfAll = -2; ///< input: mean of the chain's channels; output: mean of the main outputs

    int pluginChannels = 1;
    int pluginOutputs = 0;
    int mainOutputs = 0;
    std::vector<int> inputFrom;          // per plug-in channel
    std::array<int, maxChainChannels> outputFrom = filledWithKeepOwn(); // per chain channel

    static std::array<int, maxChainChannels> filledWithKeepOwn() noexcept
    {
        std::array<int, maxChainChannels> a;
        a.fill (keepOwn);
        return a;
    }
};
