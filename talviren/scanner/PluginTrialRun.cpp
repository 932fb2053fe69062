/*
 * Feeds a freshly created plug-in silence and a 440 Hz tone at many block lengths and at two
 * sample rates, and reports whether it ever hands back a value that is not a finite number. run
 * creates the instance and arranges its buses through ChainChannelMap. For each rate it then
 * prepares the plug-in and drives a Feeder through sweeps, half a second of play, a reset, and a
 * release followed by a new prepare. Feeder writes each block into a buffer with one channel per
 * chain channel, and maps it into a second buffer laid out for the plug-in's channels.
 */
#include "scanner/PluginTrialRun.h"

#include "services/plugins/ChainChannelMap.h"

#include <cmath>

namespace
{
/** Feeds the plug-in blocks of silence or of a tone and checks what it hands back. */
class Feeder
{
public:
    // work has room for maxBlock samples, and every length from blockLengths is at most maxBlock.
    Feeder (juce::AudioPluginInstance& pluginToRun, const ChainChannelMap& channelMap, int chainChannelsToUse, int maxBlock)
        : plugin (pluginToRun),
          map (channelMap),
          chainChannels (chainChannelsToUse),
          chain (chainChannelsToUse, maxBlock),
          work (channelMap.getNumPluginChannels(), maxBlock)
    {
    }

    void setRate (double rate) { sampleRate = rate; }

    /** Runs one block of @p n samples (tone or silence).
        @returns false when the plug-in handed back a value that is not a number */
    bool block (int n, bool tone)
    {
        chain.clear();

        if (tone)
        {
            // toneSample keeps counting across blocks and rates, so the tone continues through
            // block-length changes instead of restarting.
            for (int i = 0; i < n; ++i, ++toneSample)
            {
                const auto value = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) toneSample / sampleRate);

                for (int c = 0; c < chainChannels; ++c)
                    chain.setSample (c, i, value);
            }
        }

        map.fillInputs (chain, chainChannels, 0, n, work);

        // The view wraps work's own channel pointers with exactly n samples, so the plug-in sees
        // the block length under test rather than maxBlock.
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), n);
        midi.clear();
        plugin.processBlock (view, midi);

        // The output is read back from the same buffer, and the first non-finite sample on any
        // channel ends the check.
        for (int c = 0; c < view.getNumChannels(); ++c)
        {
            const auto* x = view.getReadPointer (c);

            for (int i = 0; i < n; ++i)
                if (! std::isfinite (x[i]))
                    return false;
        }

        return true;
    }

    /** Runs every block length of @p lengths once. */
    bool sweep (const juce::Array<int>& lengths, bool tone)
    {
        for (auto n : lengths)
            if (! block (n, tone))
                return false;

        return true;
    }

    /** Runs @p seconds of tone in blocks of @p lengths, taken in turn. */
    bool play (double seconds, const juce::Array<int>& lengths)
    {
        const auto total = (juce::int64) (seconds * sampleRate);
        juce::int64 done = 0;

        for (int i = 0; done < total; ++i)
        {
            // Block lengths repeat in turn. The loop tests done before each block, so play can run
            // past the total by up to one block less one sample.
            const auto n = lengths[i % lengths.size()];

            if (! block (n, true))
                return false;

            done += n;
        }

        return true;
    }

private:
    juce::AudioPluginInstance& plugin;
    const ChainChannelMap& map;
    const int chainChannels;
    juce::AudioBuffer<float> chain, work;
    juce::MidiBuffer midi;
    double sampleRate = 44100.0;
    juce::int64 toneSample = 0;
};

/** Prepares @p plugin the way a chain's graph does. */
void prepare (juce::AudioPluginInstance& plugin, double sampleRate, int maxBlock)
{
    // The rate and block size are set before prepareToPlay, as a chain's graph does.
    plugin.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    plugin.prepareToPlay (sampleRate, maxBlock);
}
} // namespace

juce::Array<int> PluginTrialRun::blockLengths (int maxBlock)
{
    // For 100 this yields 1 to 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 99 and 100. The SortedSet
    // drops repeats, so a maxBlock of 1 gives just {1}.
    maxBlock = juce::jmax (1, maxBlock);
    juce::SortedSet<int> lengths;

    for (int n = 1; n <= juce::jmin (8, maxBlock); ++n)
        lengths.add (n);

    for (int p = 16; p <= maxBlock; p *= 2)
        for (auto n : { p - 1, p, p + 1 })
            if (n <= maxBlock)
                lengths.add (n);

    lengths.add (juce::jmax (1, maxBlock - 1));
    lengths.add (maxBlock);

    juce::Array<int> result;

    for (auto n : lengths)
        result.add (n);

    return result;
}

double PluginTrialRun::otherSampleRate (double sampleRate)
{
    // Returns 44100 for 48000 and 48000 for anything else, so the second pass always uses a rate
    // different from the first.
    return juce::approximatelyEqual (sampleRate, 48000.0) ? 44100.0 : 48000.0;
}

PluginTrialRun::Outcome PluginTrialRun::run (juce::AudioPluginFormat& format, const juce::PluginDescription& description,
                                             double sampleRate, int maxBlock, int chainChannels, juce::String& error)
{
    // A rate at or below 0 becomes 44100, and the channel count is held to 1..8.
    sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    maxBlock = juce::jmax (1, maxBlock);
    chainChannels = juce::jlimit (1, 8, chainChannels);

    auto plugin = format.createInstanceFromDescription (description, sampleRate, maxBlock, error);

    if (plugin == nullptr)
        return Outcome::notCreated;

    const juce::ScopedNoDenormals noDenormals;
    const auto lengths = blockLengths (maxBlock);
    // Served as a chain serves it; one a chain refuses is not run here.
    if (const auto refusal = ChainChannelMap::arrangeBuses (*plugin, chainChannels); refusal.isNotEmpty())
    {
        error = description.name + refusal;
        return Outcome::notCreated;
    }

    const ChainChannelMap map (*plugin, chainChannels);
    Feeder feeder (*plugin, map, chainChannels, maxBlock);

    for (auto rate : { sampleRate, otherSampleRate (sampleRate) })
    {
        feeder.setRate (rate);
        prepare (*plugin, rate, maxBlock);

        // Silence runs first, so a plug-in that fails on silent input is caught before any tone
        // reaches it.
        if (! feeder.sweep (lengths, false) || ! feeder.sweep (lengths, true) || ! feeder.play (0.5, lengths))
            return Outcome::nonNumbers;

        // After reset the tone runs again, to check that the plug-in still returns finite values
        // once its state is cleared.
        plugin->reset();

        if (! feeder.sweep (lengths, true))
            return Outcome::nonNumbers;

        // A release followed by a new prepare at the same rate checks that the plug-in survives
        // being prepared a second time.
        plugin->releaseResources();
        prepare (*plugin, rate, maxBlock);

        if (! feeder.sweep (lengths, true))
            return Outcome::nonNumbers;

        plugin->releaseResources();
    }

    // The instance is destroyed inside run, so a crash in its destructor happens before any passed
    // answer can be written.
    plugin.reset();
    return Outcome::passed;
}
