#pragma once

// Helpers shared by the Talviren engine tests: message-loop pumping, plain
// parameter access, a scratch folder and audio formats with scripted readers.

#include "engine/MainPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace TalvirenTest
{
/** Runs the message loop until @p done answers true; false on time-out. */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 5000)
{
    auto* messageManager = juce::MessageManager::getInstance();
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        messageManager->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop for @p ms milliseconds. */
inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Waits until the processor's load pool is idle and delivers the completions it posted. */
inline bool settleLoads (MainPluginProcessor& p, int timeoutMs = 5000)
{
    const auto idle = pumpUntil ([&p] { return p.loadPool.getNumJobs() == 0; }, timeoutMs);
    pumpFor (30);
    return idle;
}

inline void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline float plain (const MainPluginProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

inline juce::String stateText (const MainPluginProcessor& p, const juce::String& property)
{
    return p.parameters.state.getProperty (juce::Identifier (property)).toString();
}

/** A fresh folder under the test's temporary HOME, removed at the end. */
struct ScratchFolder
{
    ScratchFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                     .getNonexistentChildFile ("scratch", {}, false);
        folder.createDirectory();
    }

    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};

/** What a scripted reader was asked to do. */
struct ReaderLog
{
    std::atomic<int> reads { 0 };
    std::atomic<bool> finished { false };
};

/** A reader of silence with a given length whose reads take a while. */
class ScriptedReader : public juce::AudioFormatReader
{
public:
    ScriptedReader (juce::InputStream* in, juce::int64 length, int msPerRead, ReaderLog& logToUse)
        : juce::AudioFormatReader (in, "Scripted"), delayMs (msPerRead), log (logToUse)
    {
        sampleRate = 44100.0;
        bitsPerSample = 32;
        lengthInSamples = length;
        numChannels = 2;
        usesFloatingPointData = true;
    }

    bool readSamples (int* const* dest, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        ++log.reads;

        if (delayMs > 0)
            juce::Thread::sleep (delayMs);

        for (int ch = 0; ch < numDestChannels; ++ch)
            if (dest[ch] != nullptr)
                std::fill (dest[ch] + startOffsetInDestBuffer, dest[ch] + startOffsetInDestBuffer + numSamples, 0);

        if (startSampleInFile + numSamples >= lengthInSamples)
            log.finished = true;

        return true;
    }

private:
    int delayMs;
    ReaderLog& log;
};

/** A format for one file extension whose readers are ScriptedReaders. */
class ScriptedFormat : public juce::AudioFormat
{
public:
    ScriptedFormat (const juce::String& extension, juce::int64 lengthToReport, int msPerRead, ReaderLog& logToUse)
        : juce::AudioFormat ("Scripted", juce::StringArray (extension)),
          length (lengthToReport), delayMs (msPerRead), log (logToUse)
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return { 44100 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        return new ScriptedReader (in, length, delayMs, log);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    juce::int64 length;
    int delayMs;
    ReaderLog& log;
};
/** Makes @p name in @p folder a file that @p p decodes through a scripted
    reader (the processor owns the format, registered for the extension). */
inline juce::File scriptedFile (MainPluginProcessor& p, const ScratchFolder& folder, const juce::String& name,
                                juce::int64 length, int msPerRead, ReaderLog& log)
{
    auto file = folder.file (name);
    file.replaceWithText ("scripted");
    p.formatManager.registerFormat (new ScriptedFormat (file.getFileExtension(), length, msPerRead, log), false);
    return file;
}
} // namespace TalvirenTest
