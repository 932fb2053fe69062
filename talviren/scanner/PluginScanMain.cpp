// Kelvora Talviren's plug-in scanner: examines one plug-in candidate in a
// process of its own, so that a plug-in that crashes or hangs while it is
// being examined takes only this process with it. The application starts it
// per candidate and reads its answer (services/plugins/PluginScanProtocol.h). It
// also tests a plug-in before its first use in a chain (PluginTrialRun).

#include "scanner/PluginTrialRun.h"
#include "services/plugins/PluginScanProtocol.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void unknownFormatExit (const char* name)
{
    std::fprintf (stderr, "no plug-in format named %s\n", name);
    std::fflush (nullptr);
    std::_Exit (PluginScanProtocol::unknownFormat);
}

/** Tests one plug-in before its first use and exits with the answer line. */
[[noreturn]] void trial (int answer, char* argv[])
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (argv[2]));
    juce::PluginDescription description;

    if (xml == nullptr || ! description.loadFromXml (*xml))
    {
        std::fprintf (stderr, "not a plug-in description\n");
        std::fflush (nullptr);
        std::_Exit (PluginScanProtocol::usageError);
    }

    const auto format = makeFormat (description.pluginFormatName);

    if (format == nullptr || format->getName() != description.pluginFormatName)
        unknownFormatExit (description.pluginFormatName.toRawUTF8());

    juce::String error;
    const auto outcome = PluginTrialRun::run (*format, description, juce::String (argv[3]).getDoubleValue(),
                                              juce::String (argv[4]).getIntValue(), juce::String (argv[5]).getIntValue(), error);

    juce::String line;

    switch (outcome)
    {
        case PluginTrialRun::Outcome::passed:     line = PluginScanProtocol::trialPassed; break;
        case PluginTrialRun::Outcome::nonNumbers: line = PluginScanProtocol::trialNonNumbers; break;
        case PluginTrialRun::Outcome::notCreated:
            line = juce::String (PluginScanProtocol::trialNotCreated) + " "
                 + error.replaceCharacters ("\r\n", "  ").substring (0, 240);
            break;
    }

    line << "\n";
    const auto ok = writeAll (answer, line.toRawUTF8(), line.getNumBytesAsUTF8());
    std::fflush (nullptr);

    // Unloading the module is no part of the test: the plug-in itself has
    // been released and destroyed already.
    std::_Exit (ok ? EXIT_SUCCESS : EXIT_FAILURE);
}
} // namespace

int main (int argc, char* argv[])
{
    const bool isTrial = argc == 6 && std::strcmp (argv[1], PluginScanProtocol::trialOption) == 0;

    if (argc != 3 && ! isTrial)
    {
        std::fprintf (stderr, "usage: %s <format name> <plug-in file or identifier>\n"
                              "       %s %s <description XML> <sample rate> <block size> <channels>\n",
                      argv[0], argv[0], PluginScanProtocol::trialOption);
        return PluginScanProtocol::usageError;
    }

    // The answer goes to the real standard output; whatever the plug-in
    // prints goes to standard error, so it can never spoil the answer.
    const int answer = ::dup (STDOUT_FILENO);

    if (answer < 0 || ::dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        return EXIT_FAILURE;

    // The formats expect the message thread: this one is it.
    const juce::ScopedJuceInitialiser_GUI juce;

    if (isTrial)
        trial (answer, argv);

    const auto formatName = juce::String::fromUTF8 (argv[1]);
    const auto candidate = juce::String::fromUTF8 (argv[2]);
    const auto format = makeFormat (formatName);

    if (format == nullptr || format->getName() != formatName)
        unknownFormatExit (argv[1]);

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
