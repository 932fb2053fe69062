#include "services/recording/MultitrackRecorder.h"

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
    {
        if (! report.readable)
            return name + ": " + CheckedFileStream::describeError (report.errorCode)
                   + "; the file could not be cut to the audio it holds.";

        return name + ": " + CheckedFileStream::describeError (report.errorCode) + " after "
               + juce::String ((double) report.samplesWritten / sampleRate, 1) + " s.";
    }

    return name + ": the file could not be completed.";
}
/** The timeline of a take whose writes failed: it ends where its audio
    ends, so events past that go and "record_stop" moves there, naming why. */
std::vector<PerformanceEvent> endedAt (const std::vector<PerformanceEvent>& events, juce::int64 endSample,
                                       double sampleRate, const juce::String& reason)
{
    std::vector<PerformanceEvent> kept;
    kept.reserve (events.size());

    for (const auto& event : events)
    {
        if (event.type == "record_stop")
        {
            auto stop = event;
            stop.sample = endSample;
            stop.timeSeconds = sampleRate > 0.0 ? (double) endSample / sampleRate : 0.0;
            stop.details = event.details + ": " + reason;
            kept.push_back (stop);
        }
        else if (event.sample <= endSample)
        {
            kept.push_back (event);
        }
    }

    return kept;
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

const MasterRecorder& MultitrackRecorder::recorderFor (int stream) const noexcept
{
    return const_cast<MultitrackRecorder&> (*this).recorderFor (stream);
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
    state.apply (TakeState::Event::start);

    // Checked before any file is touched, so a take that cannot be made
    // neither empties an existing file nor leaves a short one behind.
    for (const auto& file : files)
    {
        lastStartError = problemWith (file);

        if (lastStartError.isNotEmpty())
        {
            state.apply (TakeState::Event::startFailed);
            return false;
        }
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
        state.apply (TakeState::Event::startFailed);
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

    startThread (juce::Thread::Priority::low);
    state.apply (TakeState::Event::started);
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
    // From here on no block records; the keeper goes on waiting until the
    // timeline is handed over (saving).
    if (! state.apply (TakeState::Event::stop))
        return;

    stopStartedMs = nowMs();

    // All six writers drain, complete their headers and sync at once.
    for (int s = 0; s < numStreams; ++s)
        recorderFor (s).requestEnd();

    finalEvents = performanceRecorder.end (timelineLength, currentFiles[TakeRecorder::master]);
    finalLength = timelineLength;
    state.apply (TakeState::Event::closed);

    if (isThreadRunning())
        notify();
    else
        finishTake(); // the keeper never started: the take is finished here
}

std::optional<TakeRecorder::Report> MultitrackRecorder::finishStop (bool wait)
{
    const auto now = state.get();

    if (! TakeState::isStopPending (now) || (! wait && now != TakeState::State::finished))
        return std::nullopt;

    // The keeper ends right after filing the report.
    waitForThreadToExit (-1);
    state.apply (TakeState::Event::handedOver);
    return finishedReport;
}

//==============================================================================
void MultitrackRecorder::run()
{
    // The new WAV files' entries in their folder go to disk too.
    kelvora::SafeFile::syncFolder (take.files[TakeRecorder::master].getParentDirectory());

    auto nextWrite = nowMs() + documentInterval;

    while (state.get() != TakeState::State::saving)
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

bool MultitrackRecorder::anyWriteFailed() const noexcept
{
    for (int s = 0; s < numStreams; ++s)
        if (recorderFor (s).hasFailed())
            return true;

    return false;
}

std::optional<TakeRecorder::Failure> MultitrackRecorder::failure() const
{
    std::optional<Failure> first;

    // The file that holds least is where the take ends.
    for (int s = 0; s < numStreams; ++s)
    {
        const auto& recorder = recorderFor (s);

        if (! recorder.hasFailed())
            continue;

        const auto report = recorder.getReport();

        if (! first.has_value() || report.samplesWritten < first->keptSamples)
            first = Failure { CheckedFileStream::describeError (report.errorCode), report.samplesWritten, take.sampleRate };
    }

    return first;
}

void MultitrackRecorder::finishTake()
{
    Report report;
    juce::StringArray documentProblems;

    const auto writeDocuments = [&] (const std::vector<PerformanceEvent>& events, juce::int64 length)
    {
        report.eventsFile = take.eventsFile;
        report.arrangementFile = take.arrangementFile;

        const auto written = TakeDocuments::write (take, events, length);
        documentWrites.fetch_add (1, std::memory_order_relaxed);
        report.eventsWritten = written.events.wasOk();
        report.arrangementWritten = written.arrangement.wasOk();
        documentProblems.clear();

        for (const auto& result : { written.events, written.arrangement })
            if (result.failed())
                documentProblems.add (result.getErrorMessage());
    };

    // The final documents first, while the writers drain; a take whose
    // writes failed gets them once its length is known.
    const auto documentsFirst = finalEvents.has_value() && ! anyWriteFailed();

    if (documentsFirst)
        writeDocuments (*finalEvents, finalLength);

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
    }

    // The take's length is that of its shortest readable file; after a
    // failed write every file is cut to it, so the six stay aligned sample
    // for sample.
    const auto failed = failure();
    auto kept = finalLength;
    auto anyReadable = false;

    for (int s = 0; s < numStreams; ++s)
    {
        if (const auto written = recorderFor (s).getReport(); written.readable)
        {
            kept = juce::jmin (kept, written.samplesWritten);
            anyReadable = true;
        }
    }

    if (! anyReadable)
        kept = 0;

    if (failed.has_value())
    {
        for (int s = 0; s < numStreams; ++s)
            recorderFor (s).keepFrames (kept);

        report.failure = failed->reason;
    }

    report.stopped = true;
    report.keptSamples = kept;
    report.lengthSamples = failed.has_value() ? kept : finalLength;
    report.sampleRate = take.sampleRate;

    for (int s = 0; s < numStreams; ++s)
    {
        const auto written = recorderFor (s).getReport();
        report.written[(size_t) s] = written.complete() && ! failed.has_value();
        report.readable[(size_t) s] = written.readable && report.files[(size_t) s] != juce::File();
        report.droppedBlocks[(size_t) s] = written.droppedBlocks;

        if (! written.complete())
            report.problems.add (incompleteReason (written, take.sampleRate));
    }

    if (failed.has_value() && finalEvents.has_value())
        writeDocuments (endedAt (*finalEvents, report.keptSamples, take.sampleRate, failed->reason), report.keptSamples);

    documentProblems.addArray (report.problems);
    report.problems = documentProblems;
    finishedReport = report;
    state.apply (TakeState::Event::saved);
}
