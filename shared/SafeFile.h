#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** Replacing a file so that a crash, a kill, a power cut, a full disk or a
    file-size limit never leaves it half written while the caller is told it
    was written: the new contents go to a new hidden file beside the target,
    which is forced to disk (fsync), closed and renamed over the target, and
    then the folder is forced to disk so the rename itself survives a power
    cut. Every step is checked; on failure the temporary file is removed and
    the target keeps what it held (or stays absent).

    juce::File::replaceWithText and replaceWithData do not do this: they
    ignore whether their temporary file was written and rename it over the
    target anyway. JUCE's FileOutputStream does not record a write that the
    system cut short either, so the bytes are written here with POSIX calls.

    Any thread; two writers of the same file must take turns. */
namespace kelvora::SafeFile
{
/** Replaces @p target with @p numBytes bytes at @p data; creates the
    target's folder when missing.
    @returns ok, or the failed step and the system's reason, such as
             "Could not write take-events.json: File too large" */
juce::Result replace (const juce::File& target, const void* data, std::size_t numBytes);

/** Replaces @p target with what @p writeContent writes to the stream it is
    given (made whole in memory first). */
juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& writeContent);

/** Forces the entries of @p folder (new, renamed or removed files) to disk.
    A file system that cannot sync a folder counts as success. */
juce::Result syncFolder (const juce::File& folder);
} // namespace kelvora::SafeFile
