// Kelvora Talviren's plug-in scanner: examines one plug-in candidate in a
// process of its own, so that a plug-in that crashes or hangs while it is
// being examined takes only this process with it. The application starts it
// per candidate and reads its answer (services/PluginScanProtocol.h).

#include "services/PluginScanProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace
{
/** Only the format asked for is made: making the LV2 format loads every
    installed LV2 bundle's description. */
std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
   #if JUCE_PLUGINHOST_VST3
    if (name == juce::VST3PluginFormat::getFormatName())
        return std::make_unique<juce::VST3PluginFormat>();
   #endif
   #if JUCE_PLUGINHOST_LV2
    if (name == juce::LV2PluginFormat::getFormatName())
        return std::make_unique<juce::LV2PluginFormat>();
   #endif
    juce::ignoreUnused (name);
    return {};
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        data += written;
        size -= (size_t) written;
    }

    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s <format name> <plug-in file or identifier>\n", argv[0]);
        return PluginScanProtocol::usageError;
    }

    // The answer goes to the real standard output; whatever the plug-in
    // prints goes to standard error, so it can never spoil the answer.
    const int answer = ::dup (STDOUT_FILENO);

    if (answer < 0 || ::dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        return EXIT_FAILURE;

    // The formats expect the message thread: this one is it.
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto formatName = juce::String::fromUTF8 (argv[1]);
    const auto candidate = juce::String::fromUTF8 (argv[2]);
    const auto format = makeFormat (formatName);

    if (format == nullptr || format->getName() != formatName)
    {
        std::fprintf (stderr, "no plug-in format named %s\n", argv[1]);
        std::fflush (nullptr);
        std::_Exit (PluginScanProtocol::unknownFormat);
    }

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, candidate);

    juce::XmlElement root (PluginScanProtocol::rootTag);

    for (auto* description : found)
        root.addChildElement (description->createXml().release());

    const auto text = root.toString();
    const auto ok = writeAll (answer, text.toRawUTF8(), text.getNumBytesAsUTF8());
    std::fflush (nullptr);

    // Unloading the plug-in is not part of examining it: a plug-in that
    // crashes on its way out must not count as one that failed to load.
    std::_Exit (ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
