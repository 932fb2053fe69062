#include "shared/SafeFile.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return { static_cast<const char*> (data.getData()), data.getSize() };
}
} // namespace

// A state file that cannot be written whole (a full disk, here a file-size
// limit) is reported with its reason and leaves the file it would replace
// untouched, with no temporary file beside it; with room it is replaced.
TEST (SafeFile, ACutWriteFailsAndLeavesTheTargetAsItWas)
{
    juce::TemporaryFile folderName;
    const auto folder = folderName.getFile();
    const auto target = folder.getChildFile ("set.state");

    const std::string before = "VC2! the state saved last week";
    ASSERT_TRUE (kelvora::SafeFile::replace (target, before.data(), before.size()).wasOk());
    EXPECT_EQ (bytesOf (target), before);

    // One size that JUCE's stream buffers and writes at the flush, one that
    // it writes at once: either write is cut short by the limit.
    for (const std::size_t size : { std::size_t { 10000 }, std::size_t { 200000 } })
    {
        SCOPED_TRACE (size);
        const std::string large (size, 'x');
        const FileSizeLimit limit (4096);
        const auto result = kelvora::SafeFile::replace (target, large.data(), large.size());

        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("File too large"));
    }

    EXPECT_EQ (bytesOf (target), before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    const std::string large (200000, 'x');
    ASSERT_TRUE (kelvora::SafeFile::replace (target, large.data(), large.size()).wasOk());
    EXPECT_EQ (bytesOf (target), large);
    folder.deleteRecursively();
}
