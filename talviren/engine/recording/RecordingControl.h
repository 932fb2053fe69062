#pragma once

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
    starts while the last one is still being finished.

    Message thread only. */
class RecordingControl : private juce::Timer
{
public:
    /** How often a running take is asked whether a write failed, in ms. */
    static constexpr int failureCheckMs = 100;

    /** What a stopped take left behind. */
    struct Outcome
    {
        /** False when no take was running (nothing was stopped). */
        bool stopped = false;

        /** The master recording (the last one when nothing was stopped). */
        juce::File masterFile;

        /** The take's length in samples (every file's length): the timeline
            at the stop, or where the audio ends when a write failed. */
        juce::int64 lengthSamples = 0;

        /** What the take recorder reports: each file, whether it was
            written completely, dropped blocks, the documents. */
        TakeRecorder::Report take;

        /** True when all six WAV files and both documents were written
            completely. */
        bool savedEverything() const noexcept;

        /** The files that hold nothing usable: WAV files that are not a
            readable WAV and documents that were not written. */
        juce::Array<juce::File> failedFiles() const;

        /** The WAV files that are readable but stop short of the take:
            every file of a take whose writes failed, or one a disk too slow
            at the stop could not take whole. */
        juce::Array<juce::File> incompleteFiles() const;

        /** Why the take's writes failed, in plain words ("Disk full");
            empty when none did. */
        const juce::String& failure() const noexcept { return take.failure; }

        /** Seconds of audio every WAV file of the take holds. */
        double keptSeconds() const noexcept;

        /** Blocks of all streams that the disk could not take in time; each
            was recorded as silence of its length. */
        int droppedBlocks() const noexcept;
    };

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

    /** The outcome of the last stop. */
    const Outcome& getLastOutcome() const noexcept { return lastOutcome; }

    /** The master file a chosen file records to: the chosen file when its
        extension is "wav" in any case, else the chosen file with ".wav". */
    static juce::File masterFileFor (const juce::File& chosen);

    /** The sibling of @p file named after it without its extension plus
        @p suffix, with the extension "wav": take.wav and "-mic" give take-mic.wav. */
    static juce::File withSuffix (const juce::File& file, const juce::String& suffix);

    /** The six files of a take on @p masterFile, in TakeRecorder::Stream order. */
    static TakeRecorder::Files filesFor (const juce::File& masterFile);

    /** The event log and arrangement of the current or last take. */
    juce::File lastEventsFile;
    juce::File lastArrangementFile;

    /** The deck recordings (A..D) of the current or last take. */
    std::array<juce::File, 4> deckRecordingFiles;

private:
    /** Stops the take when one of its writes has failed. */
    void timerCallback() override;

    /** Files the finished take's report into @p outcome and the last-file members. */
    Outcome completeStop (Outcome outcome, const TakeRecorder::Report& report);

    EngineServices& services;
    BlockRenderer& renderer;
    PerformanceCapture& capture;

    juce::File masterFile;
    juce::String lastError;
    Outcome lastOutcome;

    /** The stop begun by beginStopRecording(), until its report is handed over. */
    std::optional<Outcome> pendingStop;

    /** The failed write that stopped the last take. */
    std::optional<TakeRecorder::Failure> failureStop;

    JUCE_DECLARE_NON_COPYABLE (RecordingControl)
};
