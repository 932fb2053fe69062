#include "CheckedFileStream.h"

#include <cstring>

// The base stream is unbuffered: each of its writes is one system call whose
// result it returns, short writes included.
CheckedFileStream::CheckedFileStream (const juce::File& target, size_t bufferBytes)
    : juce::FileOutputStream (target, 0), buffer (juce::jmax<size_t> (bufferBytes, 1)), capacity (bufferBytes)
{
    if (failedToOpen())
        failed.store (true, std::memory_order_release);
}

CheckedFileStream::~CheckedFileStream()
{
    writeBuffer();
}

bool CheckedFileStream::writeBuffer()
{
    if (used == 0)
        return true;

    const auto ok = juce::FileOutputStream::write (buffer.get(), used);
    used = 0;

    if (! ok)
        failed.store (true, std::memory_order_release);

    return ok;
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    if (numBytes == 0)
        return true;

    if (used + numBytes <= capacity)
    {
        std::memcpy (buffer.get() + used, data, numBytes);
        used += numBytes;
        return true;
    }

    if (! writeBuffer())
        return false;

    if (numBytes <= capacity)
    {
        std::memcpy (buffer.get(), data, numBytes);
        used = numBytes;
        return true;
    }

    if (juce::FileOutputStream::write (data, numBytes))
        return true;

    failed.store (true, std::memory_order_release);
    return false;
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    // A failed flush is kept in hasFailed(); the seek still happens, so a
    // header rewrite that follows lands where it belongs.
    writeBuffer();
    return juce::FileOutputStream::setPosition (newPosition);
}

juce::int64 CheckedFileStream::getPosition()
{
    return juce::FileOutputStream::getPosition() + (juce::int64) used;
}

void CheckedFileStream::flush()
{
    // juce::FileOutputStream::flush would also fsync: only sync() waits for the disk.
    writeBuffer();
}

bool CheckedFileStream::sync()
{
    writeBuffer();
    juce::FileOutputStream::flush();

    if (getStatus().failed())
        failed.store (true, std::memory_order_release);

    return ! hasFailed();
}
