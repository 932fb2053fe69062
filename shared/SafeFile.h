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

    A target that is a symbolic link (or a chain of them) keeps its link: the
    file the link finally names is replaced, through a temporary file beside
    it, as a shell's ">" would write through the link. A link that loops, or
    names a file in a folder that does not exist, is not written through and
    not replaced: the write fails and says why. A replaced file keeps its
    permissions.

    juce::File::replaceWithText and replaceWithData do not do this: they
    ignore whether their temporary file was written and rename it over the
    target anyway. JUCE's FileOutputStream does not record a write that the
    system cut short either, so the bytes are written here with POSIX calls.

    Any thread; two writers of the same file must take turns. */
namespace kelvora::SafeFile
{
/** Where writing a path lands. */
struct LinkTarget
{
    /** The file a write replaces or creates: the path itself, or the file
        its links finally name. */
    juce::File file;

    /** True when the path is a symbolic link. */
    bool isLink = false;

    /** Why nothing may be written through the path (a link that loops or
        leads nowhere), such as "it is a symbolic link that loops"; empty
        when a write may go ahead. */
    juce::String problem;
};

/** Follows @p path through its symbolic links (a relative link is read from
    its own folder). A link whose last target does not exist leads
    somewhere when that target's folder exists (writing creates the file
    there), and nowhere otherwise. */
LinkTarget resolveLinks (const juce::File& path);

/** Replaces @p target with @p numBytes bytes at @p data; creates the
    target's folder when missing (not a missing folder a link names).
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
