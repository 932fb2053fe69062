#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** A file output stream that notices every write that does not reach the
    file, and keeps its own buffer so that a run of small writes (a WAV
    header) goes to the file in one system call.

    juce::FileOutputStream ignores the result of the buffer flush that
    setPosition() and flush() make, and records a short write (a full disk,
    a file-size limit) nowhere: a WAV writer that rewrites its header every
    second would lose data without a trace, and then write past a hole. Here
    the base stream runs unbuffered, so each of its writes reports itself,
    and any failure is kept in hasFailed() with the system's reason
    (getErrorCode()); a short write is followed by one for the rest, so a
    write that stops at a full disk or a size limit names why. After a
    failure the stream changes the file no more (see freeze()): the file
    ends with the bytes that did reach it.

    One thread at a time, like any stream. */
class CheckedFileStream : public juce::FileOutputStream
{
public:
    /** Opens @p target (appending to one that exists, as juce::FileOutputStream does).
        @param bufferBytes  bytes gathered before they go to the file */
    CheckedFileStream (const juce::File& target, size_t bufferBytes);

    /** Writes what the buffer holds and closes the file. */
    ~CheckedFileStream() override;

    bool write (const void* data, size_t numBytes) override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override;

    /** Hands what the buffer holds to the file; does not wait for the disk. */
    void flush() override;

    /** Hands what the buffer holds to the file and forces the file to disk
        (fsync); then whether every byte written so far reached the file and
        the disk took it. */
    virtual bool sync();

    /** True once a write, a buffer flush or a sync has failed. */
    bool hasFailed() const noexcept { return failed.load (std::memory_order_acquire); }

    /** The errno of the first failure (ENOSPC, EFBIG, EIO, ...); 0 while
        nothing has failed or when the failure gave no reason. Any thread. */
    int getErrorCode() const noexcept { return errorCode.load (std::memory_order_acquire); }

    /** Hands what the buffer holds to the file, then leaves the file as it
        is: every later write, seek, flush and sync does nothing (a seek
        says it succeeded, so a WAV writer closed afterwards rewrites no
        header). For a recording whose writes failed, which is then cut to
        the audio it holds. */
    void freeze();

    /** Plain words a performer understands for a write failure with
        @p errorCode: "Disk full", "File size limit reached", "Recording
        drive removed or failing", the system's own reason otherwise, and
        "Write error" when there is no code. */
    static juce::String describeError (int errorCode);

protected:
    /** Hands what the buffer holds to the file, then keeps a failure with
        its reason (the first one counts) and freezes the stream; for
        streams that fail on their own terms. */
    void noteFailure (int code);

private:
    /** Keeps a failure with its reason and freezes the stream; what the
        buffer holds is dropped (it did not reach the file). */
    void fail (int code) noexcept;
    bool writeBuffer();
    /** Writes all @p numBytes straight to the file, going on after a short write. */
    bool writeToFile (const void* data, size_t numBytes);

    juce::HeapBlock<char> buffer;
    size_t capacity = 0, used = 0;
    std::atomic<bool> failed { false };
    std::atomic<int> errorCode { 0 };
    bool frozen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckedFileStream)
};
