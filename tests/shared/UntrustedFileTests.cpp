/*
 * Exercises UntrustedFile's readers. readXml and readText take a file and a byte cap and return a
 * Reading whose outcome is missing, accepted or setAside. An accepted reading carries the parsed
 * XML or the text. A refused file is renamed with a ".corrupt-" suffix, keeping its bytes, and
 * describe names that file in its message but returns nothing for a missing file. Each test runs
 * in a fresh temporary folder built in SetUp and removed in TearDown.
 */
#include "shared/UntrustedFile.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Outcome = kelvora::UntrustedFile::Reading::Outcome;

struct UntrustedFileTest : ::testing::Test
{
    // The temporary file is used only for a unique path; a directory is created there instead of a
    // file.
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const std::string& bytes)
    {
        // Written through a stream: replaceWithData deletes the file for 0 bytes.
        auto file = folder.getChildFile ("settings.xml");
        juce::FileOutputStream out (file);
        // FileOutputStream opens an existing file at its end, so rewinding and truncating make
        // each write replace the previous case's bytes instead of appending to them.
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
        return file;
    }

    // Counts files only, so that set-aside copies can be tallied.
    int filesInFolder() const { return folder.getNumberOfChildFiles (juce::File::findFiles); }
};

TEST_F (UntrustedFileTest, AMissingFileIsNeitherReadNorRefused)
{
    const auto reading = kelvora::UntrustedFile::readXml (folder.getChildFile ("none.xml"), 1024);
    EXPECT_EQ (reading.outcome, Outcome::missing);
    EXPECT_EQ (reading.xml, nullptr);
    // A missing file gives an empty description, so a caller has nothing to report.
    EXPECT_TRUE (kelvora::UntrustedFile::describe (reading, "The settings").isEmpty());
}

TEST_F (UntrustedFileTest, TheApplicationsOwnXmlIsRead)
{
    const auto file = write ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"a\" val=\"&lt;1&gt;\"/>\n"
                             "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"ALSA\"/>\n  </VALUE>\n</PROPERTIES>\n");

    const auto reading = kelvora::UntrustedFile::readXml (file, 1024);

    ASSERT_EQ (reading.outcome, Outcome::accepted);
    ASSERT_NE (reading.xml, nullptr);
    EXPECT_EQ (reading.xml->getTagName(), "PROPERTIES");
    // The entity-escaped attribute must come back decoded as "<1>".
    EXPECT_EQ (reading.xml->getChildElement (0)->getStringAttribute ("val"), "<1>");
    EXPECT_NE (reading.xml->getChildByName ("VALUE")->getNextElement()->getChildByName ("DEVICESETUP"), nullptr);
    // An accepted file stays where it is.
    EXPECT_TRUE (file.existsAsFile());
}

// Files that once froze, overran or overflowed JUCE's parser, and plain
// corruption: each is refused whole and moved aside, never deleted.
TEST_F (UntrustedFileTest, RefusedFilesAreMovedAsideWithTheirBytesKept)
{
    const std::string nested = std::string ("<a b=\"") + std::string (60000, '<') + "\"/>";
    // The cases include a 2000-byte file, which is over the 1500-byte cap used below, and an empty
    // file.
    const std::string cases[] = {
        "<PROPERTIES>x<?p?>y</PROPERTIES>",
        "<P a=\"\xc3\"/>",
        std::string ("<PROPERTIES>") + std::string (40000, '<'),
        nested,
        "<PROPERTIES><VALUE name=\"a\" val=\"1\"/>",  // cut short by a full disk
        std::string (2000, 'x'),                      // over the cap
        "",
    };

    for (const auto& bytes : cases)
    {
        SCOPED_TRACE (bytes.substr (0, 40));
        const auto file = write (bytes);

        const auto reading = kelvora::UntrustedFile::readXml (file, 1500);

        ASSERT_EQ (reading.outcome, Outcome::setAside);
        EXPECT_EQ (reading.xml, nullptr);
        EXPECT_FALSE (file.exists());
        EXPECT_TRUE (reading.setAsideAs.getFileName().startsWith ("settings.xml.corrupt-"));
        // The set-aside copy must hold exactly the bytes written, including zero for the empty
        // case.
        EXPECT_EQ (reading.setAsideAs.getSize(), (juce::int64) bytes.size());
        EXPECT_TRUE (kelvora::UntrustedFile::describe (reading, "The settings file").contains (reading.setAsideAs.getFileName()));
    }

    // Each case was renamed to a distinct name and settings.xml itself is gone, so the folder
    // holds one file per case.
    EXPECT_EQ (filesInFolder(), (int) std::size (cases));  // every refused file kept under its own name
}

TEST_F (UntrustedFileTest, TextFilesAreCheckedForSizeAndUtf8)
{
    // A well-formed multibyte sequence is accepted and returned byte for byte.
    auto file = write ("Plugin A\nPlugin \xc3\xa9\n");
    auto reading = kelvora::UntrustedFile::readText (file, 64);
    ASSERT_EQ (reading.outcome, Outcome::accepted);
    EXPECT_EQ (reading.text, "Plugin A\nPlugin \xc3\xa9\n");

    // A byte that cannot start valid UTF-8 makes the text refused and moved aside.
    file = write ("Plugin \xff\n");
    reading = kelvora::UntrustedFile::readText (file, 64);
    EXPECT_EQ (reading.outcome, Outcome::setAside);
    EXPECT_FALSE (file.exists());
}
} // namespace
