#include "shared/SafeFile.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

namespace
{
/** A folder of links and their targets, as a user keeping files in a
    dotfiles folder has them. */
struct LinkFolder
{
    juce::TemporaryFile folderName;
    juce::File root = folderName.getFile();
    juce::File config = root.getChildFile ("config");
    juce::File dotfiles = root.getChildFile ("dotfiles");

    LinkFolder()
    {
        config.createDirectory();
        dotfiles.createDirectory();
    }

    ~LinkFolder() { root.deleteRecursively(); }

    /** Makes @p link a symbolic link whose text is @p text. */
    static void link (const juce::File& link, const juce::String& text)
    {
        ASSERT_EQ (::symlink (text.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
    }

    /** The link's text, or "(not a link)". */
    static juce::String linkText (const juce::File& link)
    {
        char text[4096];
        const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text));
        return length < 0 ? juce::String ("(not a link)") : juce::String::fromUTF8 (text, (int) length);
    }

    /** Every entry under the root (hidden ones and links included, links
        not followed), as relative paths in order. */
    juce::StringArray entries() const
    {
        const std::filesystem::path base (root.getFullPathName().toStdString());
        juce::StringArray names;

        for (const auto& entry : std::filesystem::recursive_directory_iterator (base))
            names.add (entry.path().lexically_relative (base).string());

        names.sort (false);
        return names;
    }
};
} // namespace

// A path that is a symbolic link (relative, absolute, a chain of them, one
// whose target is still to be made in an existing folder) keeps its link:
// the file it names is replaced, beside itself, and keeps its permissions.
TEST (SafeFile, ALinkStaysALinkAndItsTargetIsReplaced)
{
    LinkFolder f;
    const auto target = f.dotfiles.getChildFile ("Kelvora Test.settings");
    const std::string before = "the settings of last week";
    ASSERT_TRUE (kelvora::SafeFile::replace (target, before.data(), before.size()).wasOk());
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case { const char* name; juce::String text; juce::File written; };
    const Case cases[] = {
        { "relative.settings", "../dotfiles/Kelvora Test.settings", target },
        { "absolute.settings", target.getFullPathName(), target },
        { "chain.settings", "relative.settings", target },
        { "first-run.settings", "../dotfiles/made-on-first-save.settings", f.dotfiles.getChildFile ("made-on-first-save.settings") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto link = f.config.getChildFile (c.name);
        LinkFolder::link (link, c.text);

        const auto resolved = kelvora::SafeFile::resolveLinks (link);
        EXPECT_TRUE (resolved.isLink);
        EXPECT_TRUE (resolved.problem.isEmpty());
        EXPECT_EQ (resolved.file, c.written);

        const std::string after = std::string ("written through ") + c.name;
        ASSERT_TRUE (kelvora::SafeFile::replace (link, after.data(), after.size()).wasOk());

        EXPECT_EQ (LinkFolder::linkText (link), c.text);
        EXPECT_EQ (bytesOf (c.written), after);
    }

    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);

    // Nothing else was made: no temporary file, no regular file in place of a link.
    EXPECT_EQ (f.entries().joinIntoString (" | "),
               "config | config/absolute.settings | config/chain.settings | config/first-run.settings | "
               "config/relative.settings | dotfiles | dotfiles/Kelvora Test.settings | dotfiles/made-on-first-save.settings");

    // A plain path is its own target.
    const auto plain = kelvora::SafeFile::resolveLinks (target);
    EXPECT_FALSE (plain.isLink);
    EXPECT_EQ (plain.file, target);
}

// A link that loops or leads nowhere (its target's folder does not exist) is
// not written through and not replaced: the write fails and says why.
TEST (SafeFile, ALinkThatLoopsOrLeadsNowhereIsLeftAlone)
{
    LinkFolder f;

    struct Case { const char* name; const char* text; const char* reason; };
    const Case cases[] = {
        { "dangling.settings", "../not-yet-cloned/dotfiles/Kelvora Test.settings", "which does not exist" },
        { "self.settings", "self.settings", "loops" },
        { "ping.settings", "pong.settings", "loops" },
        { "pong.settings", "ping.settings", "loops" },
        { "through-a-file.settings", "../config/self.settings/x", "loops" },
    };

    for (const auto& c : cases)
        LinkFolder::link (f.config.getChildFile (c.name), c.text);

    const auto before = f.entries();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto link = f.config.getChildFile (c.name);
        EXPECT_TRUE (kelvora::SafeFile::resolveLinks (link).problem.contains (c.reason)) << kelvora::SafeFile::resolveLinks (link).problem;

        const std::string data = "new settings";
        const auto result = kelvora::SafeFile::replace (link, data.data(), data.size());
        ASSERT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.reason)) << result.getErrorMessage();
        EXPECT_EQ (LinkFolder::linkText (link), c.text);
    }

    EXPECT_EQ (f.entries(), before);
    EXPECT_FALSE (f.root.getChildFile ("not-yet-cloned").exists());
}
