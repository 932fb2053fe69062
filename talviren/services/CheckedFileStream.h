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
    and any failure is kept in hasFailed().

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

private:
    bool writeBuffer();

    juce::HeapBlock<char> buffer;
    size_t capacity = 0, used = 0;
    std::atomic<bool> failed { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckedFileStream)
};
