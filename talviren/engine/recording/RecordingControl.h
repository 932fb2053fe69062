#pragma once

#include "engine/parameters/EngineParameters.h"
#include "engine/ports/TakeRecorder.h"

#include <juce_events/juce_events.h>

#include <array>
#include <optional>

class BlockRenderer;
class EngineServices;
class PerformanceCapture;

/** Starts and stops a take: six WAV files named after the chosen master
    file ("-mic", "-deck-A".."-deck-D"), the timeline of performance events,
    and the event log and arrangement written beside the master file when
    the take stops.

    A take records whole blocks only: the streams begin on the same block,
    end on the same block, and timeline sample 0 is the first sample of every
    file. A start that fails leaves no file behind; a stop reports every file
    that could not be written, so nothing claims a failed file was saved.

    A write that fails while the take records (a full disk, a file-size
    limit, a removed drive) stops the take by itself within a moment
    (failureCheckMs): the same orderly stop, with every file cut to the
    audio that reached the disk, all at the same length, and the timeline's
    "record_stop" where the audio ends. stopFailure() then says why.

    A stop closes the take at once and lets the take recorder finish it in
    the background (beginStopRecording); takeStopOutcome() hands over the
    outcome once the files are complete and the documents written. No take
    starts while the last one is still being finished. Where the take
    stands is the take recorder's TakeState; the recording gate holds the
    blocks back while a start or a stop spans the recorder and the timeline.

    The take's files are named by TakeFiles.

    Message thread only. */
class RecordingControl : private juce::Timer
{
public:
    /** How often a running take is asked whether a write failed, in ms. */
    static constexpr int failureCheckMs = 100;

    /** What a stopped take left behind: the take recorder's report, with
        stopped false (and the last master file) when no take was stopped. */
    using Outcome = TakeRecorder::Report;

    RecordingControl (EngineServices& services, BlockRenderer& renderer, PerformanceCapture& capture);

    /** Starts a take on @p chosen, given the extension "wav" unless it has
        it in any case; the microphone and decks record to its siblings.
        A take already running is stopped first; none starts while a
        stopped take is still being finished.
        @returns true when all six files started; on false,
                 getLastError() says why and no file of the take is left */
    bool startRecording (const juce::File& chosen);

    /** Stops the take and waits until it is finished: every writer
        drained, the files closed, the timeline closed and both documents
        written. A take already being finished is waited for. */
    Outcome stopRecording();

    /** Closes the running take (no block records from here on, the
        timeline ends with "record_stop") and leaves finishing it to the
        take recorder; returns at once.
        @returns false when no take was recording */
    bool beginStopRecording();

    /** The outcome of the take that beginStopRecording() closed, once it is
        finished; nothing while it is still being finished or when no stop
        is pending. Handed over once. */
    std::optional<Outcome> takeStopOutcome();

    /** True from a successful start until the stop. */
    bool isRecording() const noexcept;

    /** True while a stopped take is still being finished. */
    bool isSavingTake() const noexcept;

    /** Why the take stopped by itself, when a failed write stopped it: from
        that stop until the next start. */
    const std::optional<TakeRecorder::Failure>& stopFailure() const noexcept { return failureStop; }

    /** Why the last start failed. */
    const juce::String& getLastError() const noexcept { return lastError; }

    /** The event log and arrangement of the current or last take. */
    juce::File lastEventsFile;
    juce::File lastArrangementFile;

    /** The deck recordings (A..D) of the current or last take. */
    std::array<juce::File, EngineParameters::numDecks> deckRecordingFiles;

private:
    /** Stops the take when one of its writes has failed. */
    void timerCallback() override;

    /** Files the finished take's report into the last-file members and returns it. */
    Outcome completeStop (const Outcome& report);

    /** What a stop that stopped nothing returns: the last master file. */
    Outcome nothingStopped() const;

    EngineServices& services;
    BlockRenderer& renderer;
    PerformanceCapture& capture;

    juce::File masterFile;
    juce::String lastError;

    /** The failed write that stopped the last take. */
    std::optional<TakeRecorder::Failure> failureStop;

    JUCE_DECLARE_NON_COPYABLE (RecordingControl)
};
