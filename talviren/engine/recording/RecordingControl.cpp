#include "engine/recording/RecordingControl.h"

#include "engine/render/BlockRenderer.h"
#include "engine/ports/EngineServices.h"
#include "engine/ports/EventLog.h"
#include "engine/recording/PerformanceCapture.h"

namespace
{
juce::File sibling (const juce::File& file, const juce::String& suffix, const juce::String& extension)
{
    return file.getParentDirectory().getChildFile (file.getFileNameWithoutExtension() + suffix).withFileExtension (extension);
}
} // namespace

RecordingControl::RecordingControl (EngineServices& servicesToUse, BlockRenderer& rendererToGate,
                                    PerformanceCapture& captureToRun)
    : services (servicesToUse), renderer (rendererToGate), capture (captureToRun)
{
}

juce::File RecordingControl::masterFileFor (const juce::File& chosen)
{
    return chosen.hasFileExtension ("wav") ? chosen : chosen.withFileExtension ("wav");
}

juce::File RecordingControl::withSuffix (const juce::File& file, const juce::String& suffix)
{
    return sibling (file, suffix, "wav");
}

TakeRecorder::Files RecordingControl::filesFor (const juce::File& master)
{
    return { master, withSuffix (master, "-mic"), withSuffix (master, "-deck-A"), withSuffix (master, "-deck-B"),
             withSuffix (master, "-deck-C"), withSuffix (master, "-deck-D") };
}

bool RecordingControl::isRecording() const noexcept
{
    const auto* recorder = services.takeRecorder();
    return recorder != nullptr && recorder->isRecording();
}

bool RecordingControl::isSavingTake() const noexcept
{
    const auto* recorder = services.takeRecorder();
    return pendingStop.has_value() && recorder != nullptr && recorder->isStopping();
}

//==============================================================================
bool RecordingControl::startRecording (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
    {
        lastError = "No file was chosen for the recording.";
        return false;
    }

    auto* recorder = services.takeRecorder();

    if (recorder == nullptr)
    {
        lastError = "Recording is not available.";
        return false;
    }

    // A running take is finished properly before the next begins; one that
    // is still being finished keeps its files until it is done.
    if (isRecording())
        stopRecording();

    if (pendingStop.has_value() && ! takeStopOutcome().has_value())
    {
        lastError = "The last take is still being saved.";
        return false;
    }

    const auto master = masterFileFor (chosen);
    const auto files = filesFor (master);

    // The files open and their writers run, but no block records until the
    // gate opens again below: all six begin on one block, at timeline 0.
    auto& gate = renderer.recordingGate();
    gate.close();

    if (! recorder->start (files))
    {
        gate.open();
        lastError = "Could not start recording to " + master.getFullPathName() + ".";
        return false;
    }

    lastError.clear();
    failureStop.reset();
    masterFile = master;
    renderer.resetTimeline();

    // The cache is filled and the snapshot of sample 0 logged before any
    // block compares; the take's "record_start" came first.
    if (auto* log = services.eventLog())
        capture.initialise (*log);

    for (int d = 0; d < 4; ++d)
        deckRecordingFiles[(size_t) d] = files[(size_t) (TakeRecorder::deckA + d)];

    lastEventsFile = sibling (master, "-events", "json");
    lastArrangementFile = sibling (master, "-arrangement", "json");

    gate.open();

    // The timeline's snapshot of sample 0 is in: the documents go to disk
    // now, not only after the first interval.
    recorder->checkpoint();

    // A failed write stops the take within a moment, console or not.
    startTimer (failureCheckMs);
    return true;
}

void RecordingControl::timerCallback()
{
    auto* recorder = services.takeRecorder();

    if (recorder == nullptr || ! recorder->isRecording())
    {
        stopTimer();
        return;
    }

    if (auto failed = recorder->failure())
    {
        // The files already end where the disk stopped taking them; the
        // stop closes the take in order around them.
        failureStop = std::move (failed);
        beginStopRecording();
    }
}

RecordingControl::Outcome RecordingControl::stopRecording()
{
    beginStopRecording();

    auto* recorder = services.takeRecorder();

    if (! pendingStop.has_value() || recorder == nullptr)
    {
        Outcome outcome;
        outcome.masterFile = masterFile;
        return outcome;
    }

    const auto report = recorder->finishStop (true);
    const auto outcome = *pendingStop;
    pendingStop.reset();
    return completeStop (outcome, report.value_or (TakeRecorder::Report {}));
}

bool RecordingControl::beginStopRecording()
{
    auto* recorder = services.takeRecorder();

    stopTimer();

    if (recorder == nullptr || ! recorder->isRecording())
        return false;

    Outcome outcome;
    outcome.masterFile = masterFile;
    outcome.stopped = true;

    // After this no block records: every stream and the timeline end on the
    // same block.
    auto& gate = renderer.recordingGate();
    gate.close();
    outcome.lengthSamples = renderer.status().timelineSamples();

    // The changes of the last blocks go into the timeline before it closes.
    capture.finish();

    recorder->beginStop (outcome.lengthSamples);
    gate.open();

    pendingStop = outcome;
    return true;
}

std::optional<RecordingControl::Outcome> RecordingControl::takeStopOutcome()
{
    auto* recorder = services.takeRecorder();

    if (! pendingStop.has_value() || recorder == nullptr)
        return std::nullopt;

    const auto report = recorder->finishStop (false);

    if (! report.has_value())
        return std::nullopt;

    const auto outcome = *pendingStop;
    pendingStop.reset();
    return completeStop (outcome, *report);
}

RecordingControl::Outcome RecordingControl::completeStop (Outcome outcome, const TakeRecorder::Report& report)
{
    outcome.take = report;

    // A take whose writes failed ends where its audio ends.
    if (report.failure.isNotEmpty())
        outcome.lengthSamples = report.keptSamples;

    for (int d = 0; d < 4; ++d)
        deckRecordingFiles[(size_t) d] = outcome.take.files[(size_t) (TakeRecorder::deckA + d)];

    if (outcome.take.eventsFile != juce::File())
        lastEventsFile = outcome.take.eventsFile;

    if (outcome.take.arrangementFile != juce::File())
        lastArrangementFile = outcome.take.arrangementFile;

    lastOutcome = outcome;
    return outcome;
}

//==============================================================================
bool RecordingControl::Outcome::savedEverything() const noexcept
{
    if (! stopped)
        return false;

    for (auto written : take.written)
        if (! written)
            return false;

    return take.eventsWritten && take.arrangementWritten;
}

juce::Array<juce::File> RecordingControl::Outcome::failedFiles() const
{
    juce::Array<juce::File> failed;

    if (! stopped)
        return failed;

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
        if (! take.written[(size_t) s] && ! take.readable[(size_t) s])
            failed.add (take.files[(size_t) s]);

    if (! take.eventsWritten)
        failed.add (take.eventsFile);

    if (! take.arrangementWritten)
        failed.add (take.arrangementFile);

    return failed;
}

juce::Array<juce::File> RecordingControl::Outcome::incompleteFiles() const
{
    juce::Array<juce::File> incomplete;

    if (! stopped)
        return incomplete;

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
        if (! take.written[(size_t) s] && take.readable[(size_t) s])
            incomplete.add (take.files[(size_t) s]);

    return incomplete;
}

double RecordingControl::Outcome::keptSeconds() const noexcept
{
    return take.sampleRate > 0.0 ? (double) take.keptSamples / take.sampleRate : 0.0;
}

int RecordingControl::Outcome::droppedBlocks() const noexcept
{
    int total = 0;

    for (auto blocks : take.droppedBlocks)
        total += blocks;

    return total;
}
