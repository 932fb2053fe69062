#include "services/io/CheckedFileStream.h"

#include <cerrno>
#include <cstring>

// The base stream is unbuffered: each of its writes is one system call whose
// result it returns, short writes included.
CheckedFileStream::CheckedFileStream (const juce::File& target, size_t bufferBytes)
    : juce::FileOutputStream (target, 0), buffer (juce::jmax<size_t> (bufferBytes, 1)), capacity (bufferBytes)
{
    if (failedToOpen())
        fail (0);
}

CheckedFileStream::~CheckedFileStream()
{
    writeBuffer();
}

void CheckedFileStream::noteFailure (int code)
{
    // What the buffer holds came before the failure.
    if (! frozen)
        writeBuffer();

    fail (code);
}

void CheckedFileStream::fail (int code) noexcept
{
    auto none = 0;

    if (code != 0)
        errorCode.compare_exchange_strong (none, code, std::memory_order_acq_rel);

    // Nothing written after a failure could be of use, and some of it would
    // harm: a WAV writer's pad byte after the data that did not fit, or a
    // header that declares it.
    frozen = true;
    used = 0;
    failed.store (true, std::memory_order_release);
}

bool CheckedFileStream::writeToFile (const void* data, size_t numBytes)
{
    auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto before = juce::FileOutputStream::getPosition();
        errno = 0;

        if (juce::FileOutputStream::write (bytes, numBytes))
            return true;

        const auto code = errno;
        const auto done = juce::FileOutputStream::getPosition() - before;

        // A short write took what fitted; the next one, for the rest, fails
        // with the reason (a full disk, a size limit) or goes on.
        if (done <= 0 || (size_t) done >= numBytes)
        {
            fail (code);
            return false;
        }

        bytes += done;
        numBytes -= (size_t) done;
    }

    return true;
}

bool CheckedFileStream::writeBuffer()
{
    if (used == 0)
        return true;

    const auto toWrite = used;
    used = 0;
    return writeToFile (buffer.get(), toWrite);
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    if (frozen)
        return false;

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

    return writeToFile (data, numBytes);
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    if (frozen)
        return true;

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
    if (! frozen)
        writeBuffer();
}

bool CheckedFileStream::sync()
{
    if (frozen)
        return false;

    writeBuffer();
    errno = 0;
    juce::FileOutputStream::flush();
    const auto code = errno;

    if (getStatus().failed())
        fail (code);

    return ! hasFailed();
}

void CheckedFileStream::freeze()
{
    if (! frozen)
        writeBuffer();

    frozen = true;
}

juce::String CheckedFileStream::describeError (int code)
{
    switch (code)
    {
        case 0:      return "Write error";
        case ENOSPC:
        case EDQUOT: return "Disk full";
        case EFBIG:  return "File size limit reached";
        case EIO:
        case ENODEV:
        case ENXIO:
        case ESTALE: return "Recording drive removed or failing";
        case EROFS:  return "Recording drive is read-only";
        default:     break;
    }

    // The system's own words, as a sentence begins.
    const juce::String reason (std::strerror (code));
    return reason.substring (0, 1).toUpperCase() + reason.substring (1);
}
