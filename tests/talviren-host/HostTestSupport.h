#pragma once

// Helpers for the plug-in host tests: the suite's own VST3 bundles, Debian's
// LV2 effects (swh-lv2), synchronous loads and tone measurements.

#include "engine/MainPluginProcessor.h"
#include "services/plugins/HostGraph.h"
#include "services/MediaServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace HostTest
{
/** The plug-in host of the application's processor. */
inline HostGraph& hostOf (MainPluginProcessor& processor)
{
    return dynamic_cast<MediaServices&> (processor.getServices()).getHostGraph();
}

inline const juce::String brumoraBundle { KELVORA_BRUMORA_VST3 };
inline const juce::String arpBundle { KELVORA_KELVORAARP_VST3 };
inline const juce::String testEffectBundle { KELVORA_KELVORATESTEFFECT_VST3 }; ///< "Mode": 0 invert, 1 stray values, 2 half

/** The application's plug-in scanner program, built with the suite. */
inline const juce::File scanProgram { KELVORA_PLUGIN_SCAN_PROGRAM };

/** Folders holding one misbehaving VST3 bundle each. */
inline const juce::File crashingBundleFolder = juce::File (KELVORA_HOSTILE_VST3_DIR).getChildFile ("Crashing");
inline const juce::File hangingBundleFolder = juce::File (KELVORA_HOSTILE_VST3_DIR).getChildFile ("Hanging");

inline const juce::String amplifierUri { "http://plugin.org.uk/swh-plugins/amp" };        ///< mono, "Amps gain (dB)" -70..70
inline const juce::String inverterUri { "http://plugin.org.uk/swh-plugins/inv" };         ///< mono, no parameters
inline const juce::String filterUri { "http://plugin.org.uk/swh-plugins/svf" };           ///< mono state-variable filter
inline const juce::String stereoToMidSideUri { "http://plugin.org.uk/swh-plugins/matrixStMS" }; ///< stereo: mid, side

/** Runs the message loop until @p done holds or @p limitMs pass (a guard
    against a hang, not a timing check). */
inline bool pumpUntil (const std::function<bool()>& done, int limitMs = 30000)
{
    for (int waited = 0; ! done(); waited += 5)
    {
        if (waited > limitMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop for a while, for "nothing arrives" checks. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

inline juce::AudioPluginFormat* findFormat (HostGraph& host, const juce::String& name)
{
    for (auto* format : host.pluginFormatManager.getFormats())
        if (format->getName() == name)
            return format;

    return nullptr;
}

/** The description the host's format gives for a file or identifier. */
inline std::optional<juce::PluginDescription> describe (HostGraph& host, const juce::String& formatName,
                                                        const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> found;

    if (auto* format = findFormat (host, formatName))
        format->findAllTypesForFile (found, fileOrIdentifier);

    if (found.isEmpty())
        return std::nullopt;

    return *found.getFirst();
}

/** Skips the calling test when Debian's swh-lv2 effects are missing. */
#define HOST_TEST_REQUIRE_LV2(host)                                                          \
    if (! HostTest::describe (host, "LV2", HostTest::amplifierUri).has_value())              \
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/install-deps.sh installs it)";

struct LoadOutcome
{
    bool called = false;
    bool ok = false;
    juce::String message;
    int calls = 0;
};

/** Loads @p description into @p chain and waits for the host's answer. */
inline LoadOutcome load (HostGraph& host, int chain, const juce::PluginDescription& description)
{
    LoadOutcome outcome;
    host.loadPluginToChainAsync (chain, description, [&outcome] (bool ok, const juce::String& message)
    {
        outcome.called = true;
        outcome.ok = ok;
        outcome.message = message;
        ++outcome.calls;
    });
    pumpUntil ([&] { return outcome.called; });
    return outcome;
}

/** The processor hosted in @p chain, or nullptr. */
inline juce::AudioProcessor* hosted (HostGraph& host, int chain)
{
    auto& nodes = host.chains[(size_t) chain].pluginNodes;
    return nodes.isEmpty() ? nullptr : nodes.getFirst()->getProcessor();
}

/** Sets a hosted parameter, found by name, to the plain value @p value of
    its range [@p minimum, @p maximum]. */
inline bool setParameter (juce::AudioProcessor& plugin, const juce::String& name, float value, float minimum, float maximum)
{
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName (256) == name)
        {
            parameter->setValue ((value - minimum) / (maximum - minimum));
            return true;
        }
    }

    return false;
}

/** Amplitude of the component at @p frequency on one channel (a single-bin
    Fourier correlation over a whole number of periods where possible). */
inline double toneAmplitude (const juce::AudioBuffer<float>& buffer, int channel, double frequency, double sampleRate,
                             int start = 0, int num = -1)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    const auto* x = buffer.getReadPointer (channel, start);
    double re = 0.0, im = 0.0;

    for (int i = 0; i < num; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * (start + i) / sampleRate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }

    return 2.0 * std::sqrt (re * re + im * im) / num;
}

inline double gainDb (double out, double in)
{
    return 20.0 * std::log10 (out / in);
}

/** Processes @p signal through @p chain in blocks of @p blockSize. */
inline void runChain (HostGraph& host, int chain, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        host.processChain (chain, block, midi);
    }
}
/** A test that gives the plug-in host its own data folder (cache and
    dead-man's-pedal files), removed afterwards. */
class DataFolderTest : public ::testing::Test
{
protected:
    void TearDown() override { dataFolder.deleteRecursively(); }

    juce::File dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("kelvora-host", "");
};
} // namespace HostTest
