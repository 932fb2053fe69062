#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>

/** Replacing a file so that a full disk, a file-size limit or a crash can
    never leave it cut short while the caller is told it was written: the
    bytes go to a temporary file beside the target, are flushed to disk and
    counted (the stream's status and the file's size), and only then is the
    temporary file renamed over the target (and the folder flushed too). On any failure the target is left as it
    was and the temporary file is removed.

    JUCE's File::replaceWithData ignores whether writing its temporary file
    succeeded and renames it anyway; this does not. */
namespace kelvora::SafeFile
{
/** Replaces @p target with what @p writeContent writes to the stream it is
    given; creates the target's folder when missing.
    @returns ok, or the reason in a sentence fragment ("the disk is full"). */
juce::Result replace (const juce::File& target, const std::function<void (juce::OutputStream&)>& writeContent);

/** Replaces @p target with @p numBytes bytes at @p data. */
juce::Result replace (const juce::File& target, const void* data, std::size_t numBytes);
} // namespace kelvora::SafeFile
