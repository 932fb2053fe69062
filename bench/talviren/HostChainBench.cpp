// Cost of the plug-in host's insert chains per block, as a ratio to real
// time (0.001 = 0.1 % of the audio's own duration), stereo at 48 kHz in
// blocks of 512 and 128 samples: an empty chain, one chain running an LV2
// gain effect (Debian's swh-lv2 "Simple amplifier"), all six chains running
// one each, and the same effect called directly without the host, so the
// chain's own share is the difference. The LV2 cases report an error and
// are skipped when swh-lv2 is not installed.

#include "services/plugins/HostGraph.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
const juce::String gainUri { "http://plugin.org.uk/swh-plugins/amp" };

using Clock = std::chrono::steady_clock;

/** A host with its own data folder (the user's plug-in cache stays untouched). */
struct ScratchHost
{
    explicit ScratchHost (int blockSize)
    {
        host.prepare (rate, blockSize, 2);
    }

    ~ScratchHost() { folder.deleteRecursively(); }

    /** The gain effect's description, when the LV2 effects are installed. */
    std::optional<juce::PluginDescription> gain()
    {
        juce::OwnedArray<juce::PluginDescription> found;

        for (auto* format : host.pluginFormatManager.getFormats())
            if (format->getName() == "LV2")
                format->findAllTypesForFile (found, gainUri);

        if (found.isEmpty())
            return std::nullopt;

        return *found.getFirst();
    }

    /** Loads @p description into @p chain and waits for the answer. */
    bool load (int chain, const juce::PluginDescription& description)
    {
        bool called = false, loaded = false;
        host.loadPluginToChainAsync (chain, description, [&] (bool ok, const juce::String&) { called = true; loaded = ok; });

        for (int i = 0; i < 2000 && ! called; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return loaded;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-host-bench", "");
    HostGraph host { folder };
};

juce::AudioBuffer<float> tone (int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (0.05 * i + c));

    return buffer;
}

/** Times @p processOneBlock over the benchmark's iterations and reports the
    cost as a ratio to the audio's duration. */
template <typename Fn>
void runTimed (benchmark::State& state, int blockSize, Fn&& processOneBlock)
{
    const auto start = Clock::now();

    for (auto _ : state)
        processOneBlock();

    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    state.counters["realtime_ratio"] = seconds / ((double) state.iterations() * blockSize / rate);
}

/** Runs chains 0 .. @p numChains - 1, each with the gain when @p withGain. */
void chains (benchmark::State& state, int numChains, bool withGain)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);
    ScratchHost scratch (blockSize);

    if (withGain)
    {
        const auto gain = scratch.gain();

        if (! gain.has_value())
            return state.SkipWithError ("swh-lv2 is not installed");

        for (int chain = 0; chain < numChains; ++chain)
            if (! scratch.load (chain, *gain))
                return state.SkipWithError ("the LV2 gain effect did not load");
    }

    auto buffer = tone (blockSize);
    juce::MidiBuffer midi;

    runTimed (state, blockSize, [&]
    {
        for (int chain = 0; chain < numChains; ++chain)
            scratch.host.processChain (chain, buffer, midi);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    });
}
} // namespace

static void HostChainEmpty (benchmark::State& state) { chains (state, 1, false); }
static void HostChainOneGain (benchmark::State& state) { chains (state, 1, true); }
static void HostChainSixGains (benchmark::State& state) { chains (state, HostGraph::numChains, true); }

/** The gain effect's own processing, without the host: one instance, mono
    (as the chain runs it), in place. */
static void HostGainCalledDirectly (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);
    ScratchHost scratch (blockSize);
    const auto gain = scratch.gain();

    if (! gain.has_value())
        return state.SkipWithError ("swh-lv2 is not installed");

    juce::String error;
    auto plugin = scratch.host.pluginFormatManager.createPluginInstance (*gain, rate, blockSize, error);

    if (plugin == nullptr)
        return state.SkipWithError (error.toRawUTF8());

    plugin->prepareToPlay (rate, blockSize);
    auto buffer = tone (blockSize);
    juce::AudioBuffer<float> mono (buffer.getArrayOfWritePointers(), 1, blockSize);
    juce::MidiBuffer midi;

    runTimed (state, blockSize, [&]
    {
        plugin->processBlock (mono, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    });

    plugin->releaseResources();
}

BENCHMARK (HostChainEmpty)->ArgName ("block")->Arg (512)->Arg (128);
BENCHMARK (HostChainOneGain)->ArgName ("block")->Arg (512)->Arg (128);
BENCHMARK (HostChainSixGains)->ArgName ("block")->Arg (512)->Arg (128);
BENCHMARK (HostGainCalledDirectly)->ArgName ("block")->Arg (512)->Arg (128);
