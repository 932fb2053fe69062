#include "MultitrackRecorder.h"

#include "ArrangementBuilder.h"

#include <cmath>

MultitrackRecorder::MultitrackRecorder() = default;

MultitrackRecorder::~MultitrackRecorder()
{
    // Quitting while recording finishes the take: every file is completed
    // and both documents are written before the recorders go.
    if (isRecording())
        stop (masterRecorder.getStreamLength());
}

MasterRecorder& MultitrackRecorder::recorderFor (int stream) noexcept
{
    switch (stream)
    {
        case TakeRecorder::master:     return masterRecorder;
        case TakeRecorder::microphone: return micRecorder;
        default:                       return deckRecorders[(size_t) juce::jlimit (0, 3, stream - TakeRecorder::deckA)];
    }
}

void MultitrackRecorder::setStreamFactory (const MasterRecorder::StreamFactory& factory)
{
    for (int s = 0; s < numStreams; ++s)
        recorderFor (s).setStreamFactory (factory);
}

void MultitrackRecorder::prepare (double sampleRate, int outputChannels, int microphoneChannels)
{
    currentRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;

    for (int s = 0; s < numStreams; ++s)
    {
        auto& recorder = recorderFor (s);
        recorder.sampleRate = currentRate;
        recorder.numChannels = juce::jmax (1, s == TakeRecorder::microphone ? microphoneChannels : outputChannels);
    }
}

//==============================================================================
juce::String MultitrackRecorder::problemWith (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return "No file was given for a recording.";

    if (file.isDirectory())
        return file.getFullPathName() + " is a folder.";

    if (file.exists())
        return file.hasWriteAccess() ? juce::String() : file.getFullPathName() + " cannot be written.";

    // The nearest existing folder above the file must take the new folders and the file.
    auto ancestor = file.getParentDirectory();

    while (! ancestor.exists() && ancestor != ancestor.getParentDirectory())
        ancestor = ancestor.getParentDirectory();

    if (! ancestor.isDirectory() || ! ancestor.hasWriteAccess())
        return "No recording can be made in " + file.getParentDirectory().getFullPathName() + ".";

    return {};
}

bool MultitrackRecorder::start (const Files& files)
{
    if (isRecording())
        stop (masterRecorder.getStreamLength());

    // Checked before any file is touched, so a take that cannot be made
    // neither empties an existing file nor leaves a short one behind.
    for (const auto& file : files)
    {
        lastStartError = problemWith (file);

        if (lastStartError.isNotEmpty())
            return false;
    }

    juce::Array<juce::File> newFolders;

    for (const auto& file : files)
        for (auto folder = file.getParentDirectory(); ! folder.exists() && folder != folder.getParentDirectory();
             folder = folder.getParentDirectory())
            newFolders.addIfNotAlreadyThere (folder);

    for (int s = 0; s < numStreams; ++s)
    {
        if (recorderFor (s).beginRecording (files[(size_t) s]))
            continue;

        for (int started = 0; started < s; ++started)
            recorderFor (started).discardRecording();

        // Deepest folders first; only folders this start made and left empty go.
        newFolders.sort();

        for (int i = newFolders.size(); --i >= 0;)
            if (newFolders[i].isDirectory() && newFolders[i].getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
                newFolders[i].deleteFile();

        lastStartError = "Could not start recording to " + files[(size_t) s].getFullPathName() + ".";
        return false;
    }

    currentFiles = files;
    lastStartError.clear();
    performanceRecorder.begin (files[TakeRecorder::master], currentRate);
    running.store (true, std::memory_order_release);
    return true;
}

void MultitrackRecorder::captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    if ((unsigned) stream < (unsigned) numStreams)
        recorderFor (stream).captureBlock (block, numSamples);
}

TakeRecorder::Report MultitrackRecorder::stop (juce::int64 timelineLength)
{
    running.store (false, std::memory_order_release);

    Report report;

    // Master, microphone, then decks A..D; each writer drains fully before
    // the next is asked.
    for (int s = 0; s < numStreams; ++s)
    {
        auto& recorder = recorderFor (s);
        report.files[(size_t) s] = recorder.endRecording();

        const auto written = recorder.getReport();
        report.written[(size_t) s] = written.complete();
        report.droppedBlocks[(size_t) s] = written.droppedBlocks;
    }

    const auto& masterFile = currentFiles[TakeRecorder::master];

    if (const auto events = performanceRecorder.end (timelineLength, masterFile))
    {
        const ArrangementBuilder builder;
        const auto rate = performanceRecorder.sampleRate;
        const auto& mic = currentFiles[TakeRecorder::microphone];
        const ArrangementBuilder::DeckFiles decks { currentFiles[TakeRecorder::deckA], currentFiles[TakeRecorder::deckB],
                                                    currentFiles[TakeRecorder::deckC], currentFiles[TakeRecorder::deckD] };

        report.eventsFile = performanceRecorder.eventsFile;
        report.arrangementFile = performanceRecorder.arrangementFile;

        report.eventsWritten = PerformanceRecorder::writeJsonFile (
            report.eventsFile, builder.buildEventLogJson (*events, timelineLength, rate, masterFile, mic, decks,
                                                          report.arrangementFile));

        report.arrangementWritten = PerformanceRecorder::writeJsonFile (
            report.arrangementFile, builder.buildArrangementJson (*events, timelineLength, rate, masterFile, mic,
                                                                  decks, report.eventsFile));
    }

    lastReport = report;
    return report;
}
