#include "shared/SafeFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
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
    // One generator per thread: JUCE's shared system Random is not safe to
    // call from several writers at once (stem jobs save side by side).
    thread_local std::minstd_rand random { std::random_device {}() };

    for (int attempt = 0; attempt < 32; ++attempt)
    {
        // Hidden, and named after its target, should a kill leave it behind.
        temporary = target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                           + juce::String::toHexString ((int) random()).paddedLeft ('0', 8));

        const auto fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
            return fd;

        error = errno;

        if (error != EEXIST)
            return -1;
    }

    return -1;
}

/** The folder part of a path ("/" for a file at the root). */
std::string folderOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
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
LinkTarget resolveLinks (const juce::File& path)
{
    LinkTarget resolved;
    resolved.file = path;

    // Paths are followed as the system follows them, byte for byte: JUCE's
    // File would fold "a/../b" and expand "~", which a link's text does not mean.
    std::string current = path.getFullPathName().toStdString();

    // The system follows at most 40 links in one path; so does this.
    constexpr int maxLinks = 40;

    for (int hop = 0;; ++hop)
    {
        struct stat info {};
        const bool exists = ::lstat (current.c_str(), &info) == 0;
        const auto error = errno;

        if (exists && S_ISLNK (info.st_mode))
        {
            if (hop == maxLinks)
            {
                resolved.problem = "it is a symbolic link that loops";
                return resolved;
            }

            char text[PATH_MAX];
            const auto length = ::readlink (current.c_str(), text, sizeof (text));

            if (length <= 0 || (std::size_t) length >= sizeof (text))
            {
                resolved.problem = "it is a symbolic link that cannot be read";
                return resolved;
            }

            resolved.isLink = true;

            // A relative link names a path from the folder the link lies in.
            const std::string next (text, (std::size_t) length);
            current = next.front() == '/' ? next : folderOf (current) + "/" + next;
            continue;
        }

        if (! resolved.isLink)
            return resolved; // a plain path: the write itself tells what is wrong there

        if (! exists && error == ELOOP)
        {
            resolved.problem = "it is a symbolic link that loops";
            return resolved;
        }

        // The last target: in its folder's own name, which must exist.
        const auto name = current.substr (current.find_last_of ('/') + 1);
        char folder[PATH_MAX];

        if ((! exists && error != ENOENT) || ::realpath (folderOf (current).c_str(), folder) == nullptr)
        {
            resolved.problem = "it is a symbolic link to " + juce::String (current) + ", which does not exist";
            return resolved;
        }

        // A link ending in "/", "." or ".." names a folder, which the write refuses.
        resolved.file = juce::File (juce::String::fromUTF8 (folder)).getChildFile (juce::String::fromUTF8 (name.c_str()));
        return resolved;
    }
}

juce::Result replace (const juce::File& path, const void* data, std::size_t numBytes)
{
    if (path.getFullPathName().isEmpty())
        return juce::Result::fail ("No file was given.");

    // A link stays a link: its target is what gets replaced.
    const auto resolved = resolveLinks (path);

    if (resolved.problem.isNotEmpty())
        return juce::Result::fail ("Could not write " + path.getFileName() + ": " + resolved.problem + ".");

    const auto& target = resolved.file;

    if (target.isDirectory())
        return juce::Result::fail ("Could not write " + path.getFileName() + ": it is a folder.");

    if (! resolved.isLink)
        if (const auto created = target.getParentDirectory().createDirectory(); created.failed())
            return juce::Result::fail ("Could not create the folder " + target.getParentDirectory().getFullPathName()
                                       + ": " + created.getErrorMessage());

    juce::File temporary;
    int error = 0;
    const auto fd = createTemporaryBeside (target, temporary, error);

    if (fd < 0)
        return failure ("create a file for", path, error);

    auto result = juce::Result::ok();

    // The new file keeps the permissions of the one it replaces (a private
    // file stays private).
    if (struct stat existing {}; ::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode)
                                 && ::fchmod (fd, existing.st_mode & 07777) != 0)
        result = failure ("set the permissions of", path, errno);

    if (result.wasOk() && ! writeAll (fd, static_cast<const char*> (data), numBytes, error))
        result = failure ("write", path, error);
    else if (result.wasOk() && ::fsync (fd) != 0)
        result = failure ("force to disk", path, errno);

    // A failed close can be the first report of a write that did not land.
    if (::close (fd) != 0 && result.wasOk())
        result = failure ("close", path, errno);

    if (result.wasOk() && ::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        result = failure ("replace", path, errno);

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
