#pragma once

#include <juce_core/juce_core.h>

/** Replacing a file so that a crash, a kill, a power cut or a full disk
    never leaves it half written: the new contents go to a temporary file
    beside it, which is forced to disk and then renamed over it.

    juce::File::replaceWithText and replaceWithData do not do this: they
    ignore whether their temporary file was written and rename it over the
    target anyway. Every step here is checked, and a failure names the step
    and the system's reason.

    Any thread; two writers of the same file must take turns. */
namespace DurableFile
{
/** Replaces @p target's contents with @p numBytes of @p data: written to a
    new hidden file in the target's folder, forced to disk (fsync), closed
    and renamed over the target, after which the folder is forced to disk so
    the rename itself survives a power cut. On failure the temporary file is
    removed and the target keeps what it held (or stays absent).
    @returns ok, or a failure such as "Could not write take-events.json: File too large" */
juce::Result replaceWithData (const juce::File& target, const void* data, size_t numBytes);

/** Forces the entries of @p folder (new, renamed or removed files) to disk.
    A file system that cannot sync a folder counts as success. */
juce::Result syncFolder (const juce::File& folder);
} // namespace DurableFile
