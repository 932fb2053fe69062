#include "MultitrackRecorder.h"

#include "shared/SafeFile.h"

#include <cmath>

namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Why a WAV file of a stopped take is not complete, for the report. */
juce::String incompleteReason (const MasterRecorder::Report& report, double sampleRate)
{
    const auto name = report.file.getFileName();

    if (report.abandonedSamples > 0)
        return name + ": the disk was too slow; its last " + juce::String ((double) report.abandonedSamples / sampleRate, 1)
               + " s could not be written in time.";

    if (report.writeFailed)
        return name + ": the disk did not take every block.";

    return name + ": the file could not be completed.";
}
} // namespace

MultitrackRecorder::MultitrackRecorder() : juce::Thread ("Talviren take keeper") {}

MultitrackRecorder::~MultitrackRecorder()
{
    // Quitting while recording finishes the take: every file is completed
    // and both documents are written before the recorders go.
    if (isRecording())
        beginStop (masterRecorder.getStreamLength());

    finishStop (true);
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

    // A take still being finished completes before the next one touches anything.
    finishStop (true);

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

    take = { files, performanceRecorder.eventsFile, performanceRecorder.arrangementFile, performanceRecorder.sampleRate };
    eventsSoFar.clear();
    finalEvents.reset();
    finalLength = 0;
    finishedReport = {};
    documentWrites.store (0, std::memory_order_relaxed);
    progressRequested.store (false, std::memory_order_relaxed);
    stopRequested.store (false, std::memory_order_relaxed);
    finished.store (false, std::memory_order_relaxed);

    startThread (juce::Thread::Priority::low);
    running.store (true, std::memory_order_release);
    return true;
}

void MultitrackRecorder::checkpoint()
{
    if (! isRecording())
        return;

    progressRequested.store (true, std::memory_order_release);
    notify();
}

void MultitrackRecorder::captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    if ((unsigned) stream < (unsigned) numStreams)
        recorderFor (stream).captureBlock (block, numSamples);
}

//==============================================================================
void MultitrackRecorder::beginStop (juce::int64 timelineLength)
{
    if (! running.exchange (false, std::memory_order_acq_rel))
        return;

    stopStartedMs = nowMs();

    // All six writers drain, complete their headers and sync at once.
    for (int s = 0; s < numStreams; ++s)
        recorderFor (s).requestEnd();

    finalEvents = performanceRecorder.end (timelineLength, currentFiles[TakeRecorder::master]);
    finalLength = timelineLength;
    stopping.store (true, std::memory_order_release);
    stopPending = true;
    stopRequested.store (true, std::memory_order_release);

    if (isThreadRunning())
        notify();
    else
        finishTake(); // the keeper never started: the take is finished here
}

std::optional<TakeRecorder::Report> MultitrackRecorder::finishStop (bool wait)
{
    if (! stopPending || (! wait && ! finished.load (std::memory_order_acquire)))
        return std::nullopt;

    // The keeper ends right after filing the report.
    waitForThreadToExit (-1);
    stopPending = false;
    lastReport = finishedReport;
    return lastReport;
}

//==============================================================================
void MultitrackRecorder::run()
{
    // The new WAV files' entries in their folder go to disk too.
    kelvora::SafeFile::syncFolder (take.files[TakeRecorder::master].getParentDirectory());

    auto nextWrite = nowMs() + documentInterval;

    while (! stopRequested.load (std::memory_order_acquire))
    {
        const auto now = nowMs();

        if (progressRequested.exchange (false, std::memory_order_acq_rel) || now >= nextWrite)
        {
            writeProgress();

            // A very long timeline takes long to write: it is then written
            // less often, so this thread never takes more than about a
            // twentieth of a core.
            const auto done = nowMs();
            nextWrite = done + juce::jmax ((double) documentInterval, 20.0 * (done - now));
            continue;
        }

        wait ((int) std::ceil (nextWrite - now));
    }

    finishTake();
}

void MultitrackRecorder::writeProgress()
{
    // The length first: every event in the copy then lies within it or
    // just after it, never far beyond.
    const auto length = masterRecorder.getStreamLength();
    performanceRecorder.appendNewEvents (eventsSoFar);
    TakeDocuments::write (take, eventsSoFar, length);
    documentWrites.fetch_add (1, std::memory_order_relaxed);
}

void MultitrackRecorder::finishTake()
{
    Report report;

    // The final documents first, while the writers drain.
    if (finalEvents.has_value())
    {
        report.eventsFile = take.eventsFile;
        report.arrangementFile = take.arrangementFile;

        const auto written = TakeDocuments::write (take, *finalEvents, finalLength);
        documentWrites.fetch_add (1, std::memory_order_relaxed);
        report.eventsWritten = written.events.wasOk();
        report.arrangementWritten = written.arrangement.wasOk();

        for (const auto& result : { written.events, written.arrangement })
            if (result.failed())
                report.problems.add (result.getErrorMessage());
    }

    // The writers finish side by side; one still busy when the stop
    // time-out ends leaves the rest of its queue unwritten.
    for (int s = 0; s < numStreams; ++s)
        if (! recorderFor (s).waitForWriter (juce::jmax (0, (int) std::ceil (stopStartedMs + stopTimeoutMs - nowMs()))))
            recorderFor (s).abandonQueue();

    for (int s = 0; s < numStreams; ++s)
    {
        auto& recorder = recorderFor (s);
        recorder.waitForWriter (-1);
        report.files[(size_t) s] = recorder.closeFile();

        const auto written = recorder.getReport();
        report.written[(size_t) s] = written.complete();
        report.droppedBlocks[(size_t) s] = written.droppedBlocks;

        if (! written.complete())
            report.problems.add (incompleteReason (written, take.sampleRate));
    }

    finishedReport = report;
    finished.store (true, std::memory_order_release);
    stopping.store (false, std::memory_order_release);
}
