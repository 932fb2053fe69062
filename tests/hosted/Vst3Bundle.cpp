#include "hosted/Vst3Bundle.h"

#include <csignal>

namespace kelvora::hosted
{
namespace
{
juce::uint32 fourCharCode (const char* code)
{
    juce::uint32 value = 0;

    for (int i = 0; i < 4 && code[i] != 0; ++i)
        value = (value << 8) | (juce::uint8) code[i];

    return value;
}
} // namespace

juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::String& bundlePath)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error)
{
    if (! juce::File (bundlePath).exists())
    {
        error = "No bundle at " + bundlePath;
        return {};
    }

    // Like a real host: a write into a socket whose other end is gone
    // (the plug-in's own X connection or message queue, for instance while
    // its JUCE hands its message thread over to the host's run loop) must
    // fail with EPIPE rather than end the whole host process.
    std::signal (SIGPIPE, SIG_IGN);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundlePath);

    if (types.isEmpty())
    {
        error = "No VST3 plug-in class found in " + bundlePath;
        return {};
    }

    return format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
}

int juceAudioModuleUniqueId (const char* manufacturerCode, const char* pluginCode)
{
    // JUCE hashes the class ID read as four 32-bit words.
    const juce::uint32 words[] = { 0xABCDEF01u, 0x9182FAEBu, fourCharCode (manufacturerCode), fourCharCode (pluginCode) };
    juce::uint32 hash = 0;

    for (const auto word : words)
        hash = hash * 31u + word;

    return (int) hash;
}
} // namespace kelvora::hosted
