#include "services/plugins/PluginScanChild.h"

#include "services/io/GroupedChildProcess.h"
#include "services/plugins/PluginScanProtocol.h"

#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

namespace
{
/** Longest wait between two looks at the running scanner program, in
    milliseconds. The waits start at 1 ms and double: a program that has
    closed its output is only slept on, and most end soon after their answer. */
constexpr int pollIntervalMs = 20;

/** A description that says what a scan of @p candidate should say. */
bool describesCandidate (const juce::PluginDescription& d, const juce::String& formatName, const juce::String& candidate)
{
    constexpr int maxChannels = 4096;

    return d.pluginFormatName == formatName
        && d.fileOrIdentifier == candidate
        && d.name.trim().isNotEmpty()
        && juce::isPositiveAndNotGreaterThan (d.numInputChannels, maxChannels)
        && juce::isPositiveAndNotGreaterThan (d.numOutputChannels, maxChannels);
}
} // namespace

PluginScanChild::PluginScanChild (Settings settingsToUse) : settings (std::move (settingsToUse))
{
}

bool PluginScanChild::stopRequested() const
{
    return shouldExit() || (settings.shouldStop != nullptr && settings.shouldStop());
}

bool PluginScanChild::findPluginTypesFor (juce::AudioPluginFormat& format,
                                          juce::OwnedArray<juce::PluginDescription>& result,
                                          const juce::String& fileOrIdentifier)
{
    // Nothing found, nothing blacklisted: the candidate comes again next time.
    if (stopRequested())
        return true;

    const auto formatName = format.getName();

    // The program takes the time; the formats are free for the application.
    std::unique_ptr<juce::ScopedUnlock> unlocked;

    if (settings.heldLock != nullptr)
        unlocked = std::make_unique<juce::ScopedUnlock> (*settings.heldLock);

    GroupedChildProcess::Options options;
    options.priority = settings.priority;
    options.captureStandardError = false;
    options.maxKeptOutputBytes = maxAnswerBytes;
    GroupedChildProcess program (options);

    // No process could be made: not the plug-in's fault.
    if (! program.start ({ settings.program.getFullPathName(), formatName, fileOrIdentifier }))
        return true;

    const auto startMs = juce::Time::getMillisecondCounter();
    int waitMs = 1;

    while (! program.hasEnded())
    {
        if (stopRequested())
        {
            program.killGroup();
            return true;
        }

        if (juce::Time::getMillisecondCounter() - startMs > (juce::uint32) juce::jmax (0, settings.timeoutMs))
        {
            program.killGroup();
            return false;
        }

        program.waitForOutput (waitMs);
        waitMs = juce::jmin (pollIntervalMs, waitMs * 2);
    }

    if (program.getTerminatingSignal() != 0 || program.getExitCode() != 0 || program.outputWasCut())
        return false;

    return readAnswer (program.getOutputBytes(), formatName, fileOrIdentifier, result);
}

bool PluginScanChild::readAnswer (const juce::MemoryBlock& answer,
                                  const juce::String& formatName,
                                  const juce::String& candidate,
                                  juce::OwnedArray<juce::PluginDescription>& result)
{
    const auto* text = static_cast<const char*> (answer.getData());
    const auto size = answer.getSize();

    if (size == 0 || size > (size_t) maxAnswerBytes || ! kelvora::Utf8Text::isWellFormed (text, size))
        return false;

    const auto document = StateDocument::read (text, size, (size_t) maxAnswerBytes);
    const auto xml = document ? document->toXml() : nullptr;

    if (xml == nullptr || xml->getTagName() != PluginScanProtocol::rootTag
        || xml->getNumChildElements() > maxPluginsPerCandidate)
        return false;

    juce::OwnedArray<juce::PluginDescription> found;

    for (const auto* element : xml->getChildIterator())
    {
        auto description = std::make_unique<juce::PluginDescription>();

        if (element->getTagName() != "PLUGIN" || element->getNumChildElements() != 0
            || ! description->loadFromXml (*element) || ! describesCandidate (*description, formatName, candidate))
            return false;

        found.add (description.release());
    }

    result.addCopiesOf (found);
    return true;
}
