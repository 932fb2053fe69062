#include "engine/recording/RecordingControl.h"

#include "engine/handover/ThreadRules.h"
#include "engine/render/BlockRenderer.h"
#include "engine/ports/EngineServices.h"
#include "engine/ports/EventLog.h"
#include "engine/recording/PerformanceCapture.h"
#include "engine/recording/TakeFiles.h"

RecordingControl::RecordingControl (EngineServices& servicesToUse, BlockRenderer& rendererToGate,
                                    PerformanceCapture& captureToRun)
    : services (servicesToUse), renderer (rendererToGate), capture (captureToRun)
{
}

bool RecordingControl::isRecording() const noexcept
{
    const auto* recorder = services.takeRecorder();
    return recorder != nullptr && recorder->isRecording();
}

bool RecordingControl::isSavingTake() const noexcept
{
    const auto* recorder = services.takeRecorder();
    return recorder != nullptr && recorder->isStopping();
}

//==============================================================================
bool RecordingControl::startRecording (const juce::File& chosen)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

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

    if (TakeState::isStopPending (recorder->takeState()) && ! takeStopOutcome().has_value())
    {
        lastError = "The last take is still being saved.";
        return false;
    }

    const auto master = TakeFiles::masterFor (chosen);
    const auto files = TakeFiles::streams (master);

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

    for (int d = 0; d < EngineParameters::numDecks; ++d)
        deckRecordingFiles[(size_t) d] = files[(size_t) (TakeRecorder::deckA + d)];

    lastEventsFile = TakeFiles::eventsFile (master);
    lastArrangementFile = TakeFiles::arrangementFile (master);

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
    KELVORA_ASSERT_MESSAGE_THREAD;

    beginStopRecording();

    auto* recorder = services.takeRecorder();
    const auto report = recorder != nullptr ? recorder->finishStop (true) : std::nullopt;
    return report.has_value() ? completeStop (*report) : nothingStopped();
}

bool RecordingControl::beginStopRecording()
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    auto* recorder = services.takeRecorder();

    stopTimer();

    if (recorder == nullptr || ! recorder->isRecording())
        return false;

    // After this no block records: every stream and the timeline end on the
    // same block.
    auto& gate = renderer.recordingGate();
    gate.close();
    const auto length = renderer.status().timelineSamples();

    // The changes of the last blocks go into the timeline before it closes.
    capture.finish();

    recorder->beginStop (length);
    gate.open();
    return true;
}

std::optional<RecordingControl::Outcome> RecordingControl::takeStopOutcome()
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    auto* recorder = services.takeRecorder();

    if (recorder == nullptr)
        return std::nullopt;

    const auto report = recorder->finishStop (false);

    if (! report.has_value())
        return std::nullopt;

    return completeStop (*report);
}

RecordingControl::Outcome RecordingControl::nothingStopped() const
{
    Outcome outcome;
    outcome.files[TakeRecorder::master] = masterFile;
    return outcome;
}

RecordingControl::Outcome RecordingControl::completeStop (const Outcome& report)
{
    for (int d = 0; d < EngineParameters::numDecks; ++d)
        deckRecordingFiles[(size_t) d] = report.files[(size_t) (TakeRecorder::deckA + d)];

    if (report.eventsFile != juce::File())
        lastEventsFile = report.eventsFile;

    if (report.arrangementFile != juce::File())
        lastArrangementFile = report.arrangementFile;

    return report;
}
