#include "shared/SafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{
juce::Result failure (const juce::String& step, const juce::File& file, int error)
{
    return juce::Result::fail ("Could not " + step + " " + file.getFileName() + ": "
                               + juce::String (std::strerror (error)));
}

/** Opens a new file beside @p target that no other writer can be using. */
int createTemporaryBeside (const juce::File& target, juce::File& temporary, int& error)
{
    auto& random = juce::Random::getSystemRandom();

    for (int attempt = 0; attempt < 32; ++attempt)
    {
        // Hidden, and named after its target, should a kill leave it behind.
        temporary = target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                           + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8));

        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
            return fd;

        error = errno;

        if (error != EEXIST)
            return -1;
    }

    return -1;
}

bool writeAll (int fd, const char* data, size_t numBytes, int& error)
{
    while (numBytes > 0)
    {
        const auto written = ::write (fd, data, numBytes);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            error = errno;
            return false;
        }

        if (written == 0)
        {
            error = EIO;
            return false;
        }

        // A short write is followed by one that reports why (a full disk
        // gives ENOSPC, a file-size limit EFBIG).
        data += written;
        numBytes -= (size_t) written;
    }

    return true;
}
} // namespace

namespace kelvora::SafeFile
{
juce::Result replace (const juce::File& target, const void* data, std::size_t numBytes)
{
    if (target.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was given.");

    if (target.isDirectory())
        return juce::Result::fail ("Could not write " + target.getFileName() + ": it is a folder.");

    if (const auto created = target.getParentDirectory().createDirectory(); created.failed())
        return juce::Result::fail ("Could not create the folder " + target.getParentDirectory().getFullPathName()
                                   + ": " + created.getErrorMessage());

    juce::File temporary;
    int error = 0;
    const auto fd = createTemporaryBeside (target, temporary, error);

    if (fd < 0)
        return failure ("create a file for", target, error);

    auto result = juce::Result::ok();

    if (! writeAll (fd, static_cast<const char*> (data), numBytes, error))
        result = failure ("write", target, error);
    else if (::fsync (fd) != 0)
        result = failure ("force to disk", target, errno);

    // A failed close can be the first report of a write that did not land.
    if (::close (fd) != 0 && result.wasOk())
        result = failure ("close", target, errno);

    if (result.wasOk() && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        result = failure ("replace", target, errno);

    if (result.failed())
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return result;
    }

    return syncFolder (target.getParentDirectory());
}

juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& writeContent)
{
    juce::MemoryOutputStream content;
    writeContent (content);
    return replace (target, content.getData(), content.getDataSize());
}

juce::Result syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd < 0)
        return failure ("open the folder", folder, errno);

    auto result = juce::Result::ok();

    // Some file systems cannot sync a folder at all; that is no failure.
    if (::fsync (fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        result = failure ("force to disk the folder", folder, errno);

    ::close (fd);
    return result;
}
} // namespace kelvora::SafeFile
