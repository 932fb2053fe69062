#pragma once

#include "services/io/CheckedFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** Writes one stream of audio blocks to a 24-bit WAV file.

    The audio thread hands over blocks with captureBlock(), which copies them
    into a lock-free FIFO several seconds deep (allocated when a recording
    begins) and never waits or allocates. A writer thread owned by the
    recorder drains the FIFO to the file. When the FIFO is full (a stalled
    disk) the block is dropped, and the writer puts silence of the dropped
    length in its place, so the file keeps the length and timing of the
    stream: recordings made side by side stay aligned. Drops and failed
    writes or closes are counted and reported by getReport().

    A crash, a kill or a power cut loses at most about the last second: the
    writer thread brings the WAV header up to date with the samples written
    so far every headerIntervalMs and forces the file to disk every
    syncIntervalMs, so the file on disk is always a readable WAV of nearly
    all that was recorded. Past 4 GiB of audio data the writer switches the
    header to RF64 in place (JUCE reserves the room for it from the start).

    A write that fails (a full disk, a file-size limit, a removed drive)
    stops the file at once: the writer thread hands the file what its
    buffer holds, closes it and cuts it to the whole frames it holds, with a
    header that declares exactly those (cutToFrames()), and hasFailed()
    says so from then on; the rest of the stream is taken and left
    unwritten. The take it belongs to then stops every file at the same
    length (keepFrames()).

    Ending is in three steps, so several recorders can end side by side:
    requestEnd() lets the writer thread write what is queued, bring the
    header up to date and force the file to disk on its own, waitForWriter()
    waits for it, and closeFile() closes the file. A writer that has not
    finished within stopTimeoutMs is told to leave the rest of its queue
    unwritten (abandonQueue()), and its file is reported incomplete.

    Threads: beginRecording(), endRecording(), reset() and the format fields
    belong to the message thread; captureBlock() to the audio thread; the
    writer thread is the only one that touches the file. */
class MasterRecorder : private juce::Thread
{
public:
    /** Seconds of audio the FIFO holds before blocks are dropped. */
    static constexpr double queueSeconds = 8.0;
    /** Bits per sample of the WAV files. */
    static constexpr int bitsPerSample = 24;
    /** Buffer of the file's output stream, in bytes. */
    static constexpr int streamBufferBytes = 32768;
    /** How long the idle writer sleeps between looks at the FIFO, in ms. */
    static constexpr int idleWaitMs = 20;
    /** Gaps (runs of dropped blocks) waiting to be written at once. */
    static constexpr int maxPendingGaps = 256;
    /** How often the writer thread rewrites the header while recording, in ms. */
    static constexpr int headerIntervalMs = 1000;
    /** How often the writer thread forces the file to disk while recording, in ms. */
    static constexpr int syncIntervalMs = 4000;
    /** How long an end waits for the writer before it leaves the rest unwritten, in ms. */
    static constexpr int stopTimeoutMs = 3000;

    /** Opens the output stream for a file; tests and benchmarks give one that
        is slowed down or fails. The default opens a CheckedFileStream with a
        streamBufferBytes buffer. */
    using StreamFactory = std::function<std::unique_ptr<CheckedFileStream> (const juce::File&)>;

    /** What became of the current or last recording. */
    struct Report
    {
        juce::File file;
        /** Sample frames in the file, the inserted silence included. */
        juce::int64 samplesWritten = 0;
        /** Sample frames of silence that stand for dropped blocks. */
        juce::int64 silenceSamples = 0;
        /** Blocks the FIFO had no room for. */
        int droppedBlocks = 0;
        /** A block, a header update or a sync failed: the file lacks data. */
        bool writeFailed = false;
        /** The file could not be completed and forced to disk at the end. */
        bool closeFailed = false;
        /** Sample frames left unwritten because the end timed out. */
        juce::int64 abandonedSamples = 0;
        /** The system's reason for the failed write (errno; 0 when none was given). */
        int errorCode = 0;
        /** The file is a readable WAV whose header declares exactly the
            samplesWritten frames it holds (false only when a failed file
            could not even be cut to what it holds). */
        bool readable = true;
        /** Header updates and syncs the writer thread made while recording. */
        int headerUpdates = 0;
        int syncs = 0;

        /** The file holds every sample of the stream, the dropped ones as silence. */
        bool complete() const noexcept
        {
            return file != juce::File() && ! writeFailed && ! closeFailed && abandonedSamples == 0;
        }
    };

    MasterRecorder();
    ~MasterRecorder() override;

    /** The WAV writer of every recording: 24 bits, no metadata, a header of
        fixed size that flush() rewrites in place (RIFF while the data stays
        under 4 GiB, RF64 with a ds64 chunk past it).
        @returns the writer, which owns @p stream from then on; nullptr on
                 failure, when the caller still owns it */
    static juce::AudioFormatWriter* createWavWriter (juce::OutputStream* stream, double sampleRate, int numChannels);

    /** Frames of silence that take a 24-bit file of @p numChannels whose
        audio data ends after @p framesWritten frames past the few bytes
        below 4 GiB where JUCE's WAV writer would write an unreadable header
        (its 32-bit RIFF size overflows there, 96 bytes before the writer
        switches to RF64); 0 anywhere else. */
    static juce::int64 framesPastHeaderGap (juce::int64 framesWritten, int numChannels) noexcept;

    /** Cuts a WAV file written by these recorders to at most @p maxFrames
        whole frames: see WavFileCut::cutToFrames. */
    static juce::int64 cutToFrames (const juce::File& file, juce::int64 maxFrames);

    /** Ends whatever this recorder was doing and starts a new file, replacing
        one that exists; creates the file's folder when missing. Message
        thread. Returns false, leaving no file behind that it created, when
        the path is empty (a running recording then continues untouched),
        the folder cannot be created, the file cannot be opened or emptied,
        or no WAV writer can be made. */
    bool beginRecording (const juce::File& file);

    /** Queues a copy of the first @p numSamples of @p block while recording.
        Channel c of the file takes block channel min (c, channels - 1); a
        block flagged clear, or one without channels, records silence.
        Audio thread: never waits, never allocates. */
    void captureBlock (const juce::AudioBuffer<float>& block, int numSamples) noexcept;

    /** captureBlock with the whole block. */
    void captureBlock (const juce::AudioBuffer<float>& block) noexcept { captureBlock (block, block.getNumSamples()); }

    /** Stops taking blocks, lets the writer thread write everything queued
        (for up to stopTimeoutMs; what is left then stays unwritten and the
        file counts as incomplete), completes the file, forces it to disk,
        closes it and returns it. A second call returns the same file and
        changes nothing. Message thread. */
    juce::File endRecording();

    /** The first step of an end: stops taking blocks and asks the writer
        thread to write what is queued, complete the header and force the
        file to disk, then to stop. Returns at once. Message thread. */
    void requestEnd();

    /** Waits up to @p timeoutMs (-1: as long as it takes) for the writer
        thread to stop after requestEnd(); true once it has. Any thread. */
    bool waitForWriter (int timeoutMs);

    /** Tells the writer thread to leave what is still queued unwritten and
        stop as soon as its current write returns. Any thread. */
    void abandonQueue() noexcept { abandoned.store (true, std::memory_order_release); }

    /** The last step of an end, once waitForWriter() said the thread has
        stopped: closes the file and returns it. The thread that ended the
        recording (the message thread, or one it waits for). */
    juce::File closeFile();

    /** After the end (closeFile()): cuts the file to at most @p frames, so
        the files of a take that stopped on a failed write all hold the same
        length. Returns the frames the file holds, as getReport() then says.
        Message thread, or the thread that ended the recording. */
    juce::int64 keepFrames (juce::int64 frames);

    /** True once a write of the current recording has failed and its file
        has been cut to what it holds: getReport() then gives the frames
        kept and the reason. Any thread. */
    bool hasFailed() const noexcept { return cutShort.load (std::memory_order_acquire); }

    /** endRecording(), then deletes the file: for a take that failed to start. */
    void discardRecording();

    /** endRecording(), then forgets the file and the counts and frees the FIFO. */
    void reset();

    /** The state of the current or last recording (message thread; exact
        after endRecording()). */
    Report getReport() const;

    /** Sample frames handed to captureBlock() since the recording began,
        dropped ones included: the length the file will have (any thread). */
    juce::int64 getStreamLength() const noexcept { return streamFrames.load (std::memory_order_acquire); }

    /** Blocks dropped since the recording began (any thread). */
    int getDroppedBlocks() const noexcept { return droppedBlocks.load (std::memory_order_relaxed); }

    /** Replaces the stream factory for the next beginRecording() (message thread). */
    void setStreamFactory (StreamFactory factory);

    /** Sample frames the FIFO holds (0 while no recording has storage). */
    int getQueueCapacity() const noexcept { return fifo.getTotalSize() > 1 ? fifo.getTotalSize() - 1 : 0; }

    /** The file of the current or last recording; empty after reset(). */
    const juce::File& getOutputFile() const noexcept { return outputFile; }

    /** True from a successful beginRecording() until endRecording() or reset(). */
    std::atomic<bool> recording { false };

    /** Rate of the next file in Hz (message thread; written in prepareToPlay). */
    double sampleRate = 44100.0;

    /** Channels of the next file (message thread; written in prepareToPlay). */
    int numChannels = 2;

private:
    void run() override;

    /** Writes every block and gap the FIFO holds (writer thread). */
    void drain();
    /** Rewrites the header with the samples written so far; with @p toDisk
        also forces the file to disk (writer thread). */
    bool updateHeader (bool toDisk);
    void writeFrames (const float* const* channels, int numFrames);
    /** Writes @p numFrames of silence; @p forDroppedBlocks counts them in the
        report's silence, which stands for blocks the disk could not take. */
    void writeSilence (juce::int64 numFrames, bool forDroppedBlocks = true);
    void padPastHeaderGap();
    /** After a failed write: closes the file and cuts it to the whole frames
        it holds (writer thread). */
    void cutShortAfterFailure();

    /** Waits until no captureBlock() call is inside the FIFO (message thread). */
    void waitForCaptureToLeave() const noexcept;

    /** A run of dropped blocks: numFrames of silence before data frame position. */
    struct Gap
    {
        juce::int64 position = 0;
        juce::int64 numFrames = 0;
    };

    StreamFactory streamFactory;
    juce::File outputFile;

    // FIFO of sample frames; storage allocated by beginRecording.
    juce::AbstractFifo fifo { 1 };
    juce::AudioBuffer<float> storage;
    std::array<Gap, (size_t) maxPendingGaps> gaps {};
    juce::AbstractFifo gapFifo { maxPendingGaps };

    // Audio thread only (read by the writer after the recording ended).
    juce::int64 framesPushed = 0;
    std::atomic<juce::int64> openGapFrames { 0 };
    std::atomic<bool> captureBusy { false };
    std::atomic<int> droppedBlocks { 0 };
    std::atomic<juce::int64> droppedFrames { 0 };
    std::atomic<juce::int64> streamFrames { 0 };

    // Writer thread while recording (which deletes the writer after a failed
    // write); message thread otherwise.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    CheckedFileStream* stream = nullptr;
    juce::int64 framesRead = 0;
    juce::int64 framesTried = 0; // frames written plus those of the write that failed
    juce::AudioBuffer<float> silence;
    std::vector<const float*> channelPointers;
    std::atomic<juce::int64> framesWritten { 0 };
    std::atomic<juce::int64> silenceWritten { 0 };
    std::atomic<juce::int64> framesAbandoned { 0 };
    std::atomic<bool> abandoned { false };
    std::atomic<bool> writeFailed { false };
    std::atomic<bool> closeFailed { false };
    std::atomic<int> errorCode { 0 };
    std::atomic<bool> unreadable { false };
    std::atomic<bool> cutShort { false };
    std::atomic<int> headerUpdates { 0 };
    std::atomic<int> syncs { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterRecorder)
};
