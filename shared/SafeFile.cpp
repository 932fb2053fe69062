#include "shared/SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelvora::SafeFile
{
namespace
{
/** Makes sure a renamed file survives a crash: the folder's entry is on disk. */
void syncFolder (const juce::File& folder)
{
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
} // namespace

juce::Result replace (const juce::File& target, const void* data, std::size_t numBytes)
{
    const auto folder = target.getParentDirectory();

    if (const auto created = folder.createDirectory(); created.failed())
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " cannot be created (" + created.getErrorMessage() + ")");

    // A name of its own beside the target: writers running at once (two
    // instances of an application) never share a half-written file.
    juce::TemporaryFile temporary (target);
    const auto expected = (juce::int64) numBytes;

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk())
            return juce::Result::fail ("the file cannot be written (" + out.getStatus().getErrorMessage() + ")");

        const auto wrote = numBytes == 0 || out.write (data, numBytes);
        out.flush();  // also fsync: the bytes are on disk before the rename

        if (! wrote || out.getStatus().failed())
            return juce::Result::fail ("the file could not be written whole ("
                                       + (out.getStatus().failed() ? out.getStatus().getErrorMessage() : juce::String ("a write was cut short"))
                                       + ")");
    }

    // JUCE's stream records an error only when a write fails outright, not
    // when the system writes part of a block (the last bytes before a full
    // disk or a file-size limit): the file's size tells.
    if (const auto size = temporary.getFile().getSize(); size != expected)
        return juce::Result::fail ("the file could not be written whole (" + juce::String (size) + " of "
                                   + juce::String (expected) + " bytes reached the disk)");

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the file could not be replaced");

    syncFolder (folder);
    return juce::Result::ok();
}

juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& writeContent)
{
    // Made whole in memory first, so the bytes on disk can be counted.
    juce::MemoryOutputStream content;
    writeContent (content);
    return replace (target, content.getData(), content.getDataSize());
}
} // namespace kelvora::SafeFile
