#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kelvora::hosted
{
/** Every plug-in class a bundle declares (empty when it cannot be loaded). */
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::String& bundlePath);

/** Loads the first plug-in class of a VST3 bundle.
    @returns the instance, or nullptr with the reason in @p error */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);

/** The uniqueId JUCE's VST3 host reports for a plug-in whose audio module
    class ID follows JUCE's scheme: ABCDEF01, 9182FAEB, then the four-letter
    manufacturer and plug-in codes (e.g. "Kelv", "Arp1"). */
int juceAudioModuleUniqueId (const char* manufacturerCode, const char* pluginCode);
} // namespace kelvora::hosted
