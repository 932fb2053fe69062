#pragma once

#include "engine/ports/TakeState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

/** The WAV streams of one take: the master output, the microphone and each
    deck, recorded together, and the take's two documents (the event log and
    the arrangement, written beside the master file when the take stops).

    Block processing hands each stream its block on the audio thread;
    recording control starts and stops the take on the message thread.
    Stopping is in two steps, so the console never waits for the disk:
    beginStop() closes the take at once and finishes it in the background
    (the files completed, the documents written), and finishStop() hands
    over the report once that is done.
    A write that fails while a take records (a full disk, a file-size
    limit, a removed drive) stops the take's files where the failure left
    them; failure() says so at once, and recording control then stops the
    take, which keeps every file at the same length, the length the report
    gives as keptSamples.
    Where the take stands is one TakeState (takeState()): the audio thread
    records while it says recording, and a stop is pending from beginStop()
    until finishStop() has handed the report over.
    Implemented outside the engine (the six WAV recorders); the engine holds
    it through EngineServices and records nothing without one.
*/
class TakeRecorder
{
public:
    /** The six streams of a take. */
    enum Stream
    {
        master = 0,     ///< the final output, after the limiter
        microphone = 1, ///< the microphone copy after its chain (the output when there is none)
        deckA = 2,      ///< each deck after its chain, before the master sum
        deckB = 3,
        deckC = 4,
        deckD = 5
    };

    static constexpr int numStreams = 6;

    /** One file per stream, in Stream order. */
    using Files = std::array<juce::File, numStreams>;

    /** What a stopped take left behind: the one record of a take's end,
        from the recorder that finished it to the console that words it. */
    struct Report
    {
        bool stopped = false;                         ///< a take was stopped (false: nothing was, and
                                                      ///< files[master] is the last take's master)
        Files files;                                  ///< the file of each stream (empty when it never started)
        std::array<bool, numStreams> written {};     ///< the stream's file was completed
        std::array<int, numStreams> droppedBlocks {}; ///< blocks the audio thread could not hand over
                                                      ///< (the file holds silence of their length)
        juce::File eventsFile;                        ///< the event log document (empty when none was due)
        juce::File arrangementFile;                   ///< the arrangement document (empty when none was due)
        bool eventsWritten = false;                   ///< the event log was written
        bool arrangementWritten = false;              ///< the arrangement was written
        juce::StringArray problems;                   ///< why files were not written, one line each
        std::array<bool, numStreams> readable {};     ///< the stream's file is a readable WAV (complete or cut short)
        juce::int64 keptSamples = 0;                  ///< frames of the shortest readable file; after a failed
                                                      ///< write every file's length (where the take ended)
        juce::int64 lengthSamples = 0;                ///< the take's length in samples (every file's length):
                                                      ///< the timeline at the stop, or where the audio ends
                                                      ///< when a write failed
        juce::String failure;                         ///< why the take's writes failed, in plain words
                                                      ///< ("Disk full"); empty when none failed
        double sampleRate = 0.0;                      ///< the take's rate in Hz

        /** The master recording (the last one when nothing was stopped). */
        const juce::File& masterFile() const noexcept { return files[master]; }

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

        /** Seconds of audio every WAV file of the take holds. */
        double keptSeconds() const noexcept;

        /** Blocks of all streams that the disk could not take in time; each
            was recorded as silence of its length. */
        int totalDroppedBlocks() const noexcept;
    };

    /** A write of the running take that failed: what the console shows
        at once, while the stopped take is still being finished. */
    struct Failure
    {
        juce::String reason;          ///< plain words: "Disk full", "File size limit reached", ...
        juce::int64 keptSamples = 0;  ///< the samples the failed file holds: where the take ends
        double sampleRate = 0.0;      ///< the take's rate in Hz
    };

    virtual ~TakeRecorder() = default;

    /** The format of the next take. Message thread, while the audio callback
        is stopped; it takes effect at the next start().
        @param sampleRate          device rate in Hz (already made usable: above 0)
        @param outputChannels      channels of the master and deck streams (at least 1)
        @param microphoneChannels  channels of the microphone stream (at least 1)
    */
    virtual void prepare (double sampleRate, int outputChannels, int microphoneChannels) = 0;

    /** Starts all six streams on @p files and opens the take's timeline of
        events ("record_start" at sample 0 is its first event). Message
        thread. Either all start (true) or none keeps running and no file of
        the take is left behind (false). */
    virtual bool start (const Files& files) = 0;

    /** The take has started and its timeline's first events (the snapshot
        of sample 0) are logged: its documents are written at once, so a
        take that ends in a crash has them from its start. Message thread. */
    virtual void checkpoint() {}

    /** Where the take stands (any thread; lock-free). */
    virtual TakeState::State takeState() const noexcept = 0;

    /** True while a take records. The audio thread reads it once per block
        and uses that answer for all six streams of the block. */
    bool isRecording() const noexcept { return takeState() == TakeState::State::recording; }

    /** The first write of the running take that failed, as soon as its
        file has been cut to what it holds; nothing while every file takes
        its writes. The take keeps "recording" (and writes nothing more)
        until recording control stops it. Message thread (and the thread
        that finishes a stopped take). */
    virtual std::optional<Failure> failure() const { return std::nullopt; }

    /** True from beginStop() until the stopped take is finished (its files
        completed and its documents written). Any thread. */
    bool isStopping() const noexcept { return TakeState::isBeingFinished (takeState()); }

    /** Hands one block of one stream over for writing. Audio thread: never
        blocks; a block that cannot be taken at once is dropped and counted.
        @param stream      0..5, see Stream
        @param block       the stream's audio; at most its own channel count is used
        @param numSamples  samples of @p block to take, from its start
    */
    virtual void captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept = 0;

    /** Closes the take: no block is taken from here on, the timeline closes
        with "record_stop", and the files are completed and the event log and
        the arrangement written in the background. Returns at once; does
        nothing unless a take records. Message thread.
        @param timelineLength  the take's length in samples: the timeline
                               position of "record_stop" and the documents' duration
    */
    virtual void beginStop (juce::int64 timelineLength) = 0;

    /** The report of the take that beginStop() closed, once it is finished;
        nothing while it is still being finished (unless @p wait: then this
        waits for it) or when no stop is pending. A report is handed over
        once. Message thread. */
    virtual std::optional<Report> finishStop (bool wait) = 0;

    /** Ends the take and waits until it is finished: beginStop(), then
        finishStop (true). Message thread. */
    Report stop (juce::int64 timelineLength)
    {
        beginStop (timelineLength);
        return finishStop (true).value_or (Report {});
    }
};
