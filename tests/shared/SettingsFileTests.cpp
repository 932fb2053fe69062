#include "shared/SettingsFile.h"

#include "FileSizeLimit.h"

#include <gtest/gtest.h>

#include <juce_data_structures/juce_data_structures.h>

#include <filesystem>
#include <iterator>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Outcome = kelvora::UntrustedFile::Reading::Outcome;

struct SettingsFileTest : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    juce::File file = folder.getChildFile ("Kelvora Test.settings");

    void SetUp() override { ASSERT_TRUE (folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    void write (const juce::File& target, const std::string& bytes)
    {
        juce::FileOutputStream out (target);
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    static std::string bytesOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        return { static_cast<const char*> (data.getData()), data.getSize() };
    }

    /** What the standalone window keeps in the file, with characters that
        need escaping. */
    static void fill (juce::PropertySet& settings)
    {
        // A device setup as JUCE's device manager writes it.
        const auto setup = juce::parseXML (R"xml(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Default ALSA Output (currently PipeWire Media Server)" audioInputDeviceName="" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>)xml");
        settings.setValue ("audioSetup", setup.get());
        settings.setValue ("shouldMuteInput", true);
        settings.setValue ("filterState", juce::MemoryBlock ("VC2!\x05\0\0\0", 8).toBase64Encoding());
        settings.setValue ("lastStateFile", "/home/performer/sets/<late> & \"loud\".state");
        settings.setValue ("windowX", 120);
        settings.setValue ("windowY", -4);
    }
};
} // namespace

// The file a JUCE PropertiesFile writes reads back unchanged, and is written
// back byte for byte as JUCE writes it: the format stays the wrapper's.
TEST_F (SettingsFileTest, ReadsAndWritesTheFormatJuceWrites)
{
    {
        juce::PropertiesFile::Options options;
        options.millisecondsBeforeSaving = -1;
        juce::PropertiesFile juceFile (file, options);
        fill (juceFile);
        ASSERT_TRUE (juceFile.save());
    }

    const auto written = bytesOf (file);

    kelvora::SettingsFile settings (file, -1);
    EXPECT_EQ (settings.getOpening().outcome, Outcome::accepted);
    EXPECT_FALSE (settings.wasRefused());
    EXPECT_TRUE (settings.notice ("Kelvora Test").isEmpty());
    EXPECT_EQ (settings.getValue ("lastStateFile"), "/home/performer/sets/<late> & \"loud\".state");
    EXPECT_EQ (settings.getIntValue ("windowY"), -4);
    EXPECT_TRUE (settings.getBoolValue ("shouldMuteInput"));

    const auto setup = settings.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceBufferSize"), "512");

    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (settings.save());
    EXPECT_EQ (bytesOf (file), written);
}

// Files that froze, overran or overflowed JUCE's parser at start, a value
// that JUCE would parse later (the audio setup), a file of another kind and
// one cut short: each is renamed aside whole and the settings start empty.
TEST_F (SettingsFileTest, DamagedFilesAreSetAsideAndDefaultsUsed)
{
    std::string deep = "<PROPERTIES a='\"'>";
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";

    const std::pair<const char*, std::string> cases[] = {
        { "text after a processing instruction", "<PROPERTIES>x<?p?>y</PROPERTIES>" },
        { "an attribute ending in a UTF-8 lead byte", "<PROPERTIES a=\"\xc3" },
        { "60 KB of nesting behind a quote", deep },
        { "a freezing audio setup inside", "<PROPERTIES><VALUE name=\"audioSetup\" val=\"&lt;DEVICESETUP&gt;x&lt;?p?&gt;y&lt;/DEVICESETUP&gt;\"/></PROPERTIES>" },
        { "a nested audio setup inside", "<PROPERTIES><VALUE name=\"audioSetup\" val=\"  &lt;a&gt;&lt;a&gt;&lt;a&gt;\"/></PROPERTIES>" },
        { "a negative state size", "<PROPERTIES><VALUE name=\"filterState\" val=\"-1.abc\"/></PROPERTIES>" },
        { "a state size beyond the file", "<PROPERTIES><VALUE name=\"filterState\" val=\"2000000000.abc\"/></PROPERTIES>" },
        { "a state that is not base-64", "<PROPERTIES><VALUE name=\"filterState\" val=\"3.a b\"/></PROPERTIES>" },
        { "another root", "<PARAMETERS><VALUE name=\"windowX\" val=\"1\"/></PARAMETERS>" },
        { "JUCE's binary form", std::string ("PROP\x01\x00\x00\x00", 8) },
        { "cut short", "<PROPERTIES><VALUE name=\"windowX\" val=\"1\"/>" },
    };

    for (const auto& [what, bytes] : cases)
    {
        SCOPED_TRACE (what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        write (file, bytes);

        kelvora::SettingsFile settings (file, -1);

        ASSERT_EQ (settings.getOpening().outcome, Outcome::setAside);
        EXPECT_TRUE (settings.wasRefused());
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        EXPECT_FALSE (file.exists());

        const auto aside = settings.getOpening().setAsideAs;
        EXPECT_TRUE (aside.getFileName().startsWith ("Kelvora Test.settings.corrupt-"));
        EXPECT_EQ (bytesOf (aside), bytes);
        EXPECT_TRUE (settings.notice ("Kelvora Test").contains (aside.getFileName()));

        // The first save makes a fresh file and leaves the old one where it lies.
        settings.setValue ("windowX", 3);
        ASSERT_TRUE (settings.save());
        EXPECT_EQ (kelvora::SettingsFile (file, -1).getIntValue ("windowX"), 3);
        EXPECT_TRUE (aside.existsAsFile());
    }
}

// A processor state of 1 MiB, in base-64 under "filterState", fits the cap;
// a file beyond the cap is refused before it is read.
TEST_F (SettingsFileTest, AOneMebibyteStateFitsAndALargerFileDoesNot)
{
    juce::MemoryBlock state (1u << 20);
    juce::Random random (7);
    random.fillBitsRandomly (state.getData(), state.getSize());
    const auto encoded = state.toBase64Encoding();

    {
        kelvora::SettingsFile settings (file, -1);
        fill (settings);
        settings.setValue ("filterState", encoded);
        ASSERT_TRUE (settings.save());
    }

    kelvora::SettingsFile reread (file, -1);
    EXPECT_FALSE (reread.wasRefused());
    EXPECT_EQ (reread.getValue ("filterState"), encoded);

    write (file, "<PROPERTIES><VALUE name=\"x\" val=\"" + std::string (kelvora::SettingsFile::maxFileBytes, 'a') + "\"/></PROPERTIES>");
    EXPECT_EQ (kelvora::SettingsFile (file, -1).getOpening().outcome, Outcome::setAside);
}

// A write that cannot finish (a full disk) says so, keeps the previous file
// as it was and leaves no partial file behind; a timed save reports through
// its callback. Once there is room again the pending values are written.
TEST_F (SettingsFileTest, AFailedWriteKeepsThePreviousFileAndSaysSo)
{
    kelvora::SettingsFile settings (file, 20);
    settings.setValue ("windowX", 1);
    ASSERT_TRUE (settings.save());
    const auto before = bytesOf (file);

    juce::String reported;
    settings.onSaveFailed = [&reported] (const juce::String& reason) { reported = reason; };

    {
        const FileSizeLimit limit (4096);
        settings.setValue ("filterState", juce::MemoryBlock (75000, true).toBase64Encoding());
        EXPECT_FALSE (settings.save());
        EXPECT_TRUE (settings.lastSaveError().contains ("File too large"));
        EXPECT_TRUE (settings.needsToBeSaved());

        // The same through the timer, as the running application saves.
        settings.setValue ("windowY", 2);
        for (int i = 0; i < 100 && reported.isEmpty(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        EXPECT_TRUE (reported.contains ("File too large"));
    }

    EXPECT_EQ (bytesOf (file), before);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    EXPECT_TRUE (settings.saveIfNeeded());
    EXPECT_TRUE (settings.lastSaveError().isEmpty());
    EXPECT_EQ (kelvora::SettingsFile (file, -1).getIntValue ("windowY"), 2);
}

namespace
{
void makeLink (const juce::File& link, const juce::String& text)
{
    ASSERT_EQ (::symlink (text.toRawUTF8(), link.getFullPathName().toRawUTF8()), 0) << link.getFullPathName();
}

juce::String linkText (const juce::File& link)
{
    char text[4096];
    const auto length = ::readlink (link.getFullPathName().toRawUTF8(), text, sizeof (text));
    return length < 0 ? juce::String ("(not a link)") : juce::String::fromUTF8 (text, (int) length);
}
} // namespace

// Settings kept in a dotfiles folder through a link are read and written
// through it: the link stays a link, and a damaged file it names is set
// aside in its own folder, where the next save makes a fresh one.
TEST_F (SettingsFileTest, ALinkedFileIsReadAndWrittenThroughItsLink)
{
    const auto dotfiles = folder.getChildFile ("dotfiles");
    ASSERT_TRUE (dotfiles.createDirectory());
    const auto target = dotfiles.getChildFile ("Kelvora Test.settings");

    {
        kelvora::SettingsFile settings (target, -1);
        fill (settings);
        ASSERT_TRUE (settings.save());
    }

    makeLink (file, "dotfiles/Kelvora Test.settings");

    {
        kelvora::SettingsFile settings (file, -1);
        EXPECT_EQ (settings.getOpening().outcome, Outcome::accepted);
        EXPECT_EQ (settings.getIntValue ("windowY"), -4);
        settings.setValue ("windowX", 77);
        ASSERT_TRUE (settings.save());
    }

    EXPECT_EQ (linkText (file), "dotfiles/Kelvora Test.settings");
    EXPECT_EQ (kelvora::SettingsFile (target, -1).getIntValue ("windowX"), 77);

    const std::string damaged = "<PROPERTIES><VALUE name=\"windowX\"";
    write (target, damaged);

    {
        kelvora::SettingsFile settings (file, -1);
        ASSERT_EQ (settings.getOpening().outcome, Outcome::setAside);
        EXPECT_FALSE (settings.leavesFileAlone());

        const auto aside = settings.getOpening().setAsideAs;
        EXPECT_EQ (aside.getParentDirectory(), dotfiles);
        EXPECT_EQ (bytesOf (aside), damaged);
        EXPECT_TRUE (settings.notice ("Kelvora Test").endsWith ("(Folder: " + dotfiles.getFullPathName() + ")"));
        EXPECT_EQ (linkText (file), "dotfiles/Kelvora Test.settings");

        settings.setValue ("windowX", 5);
        ASSERT_TRUE (settings.save()) << settings.lastSaveError();
    }

    EXPECT_EQ (linkText (file), "dotfiles/Kelvora Test.settings");
    EXPECT_EQ (kelvora::SettingsFile (target, -1).getIntValue ("windowX"), 5);
}

// A link that leads nowhere (into a dotfiles folder not made yet) or loops
// is said once, at start, and left alone: the session runs on defaults and
// nothing is written, neither by a timed save nor by one asked for.
TEST_F (SettingsFileTest, ALinkThatLoopsOrLeadsNowhereIsLeftAlone)
{
    struct Case { const char* what; const char* text; const char* reason; };
    const Case cases[] = {
        { "into a folder not made yet", "../dotfiles-not-cloned/Kelvora Test.settings", "which does not exist" },
        { "to itself", "Kelvora Test.settings", "loops" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.deleteRecursively();
        ASSERT_TRUE (folder.createDirectory());
        makeLink (file, c.text);

        {
            kelvora::SettingsFile settings (file, 20);
            int reports = 0;
            settings.onSaveFailed = [&reports] (const juce::String&) { ++reports; };

            EXPECT_TRUE (settings.wasRefused());
            EXPECT_TRUE (settings.leavesFileAlone());
            EXPECT_EQ (settings.getAllProperties().size(), 0);

            const auto notice = settings.notice ("Kelvora Test");
            EXPECT_TRUE (notice.contains (c.reason)) << notice;
            EXPECT_TRUE (notice.contains ("will not be saved")) << notice;

            // Kept for the session, never written.
            settings.setValue ("windowX", 9);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            EXPECT_EQ (settings.getIntValue ("windowX"), 9);
            EXPECT_EQ (reports, 0);
            EXPECT_TRUE (settings.needsToBeSaved());

            EXPECT_FALSE (settings.save());
            EXPECT_TRUE (settings.lastSaveError().contains (c.reason)) << settings.lastSaveError();
            EXPECT_TRUE (settings.lastSaveError().contains ("left as it was")) << settings.lastSaveError();
        }

        EXPECT_EQ (linkText (file), c.text);
        // Only the link: no temporary file, nothing made where it points.
        const std::filesystem::directory_iterator entries (folder.getFullPathName().toStdString());
        EXPECT_EQ (std::distance (begin (entries), end (entries)), 1);
        EXPECT_FALSE (folder.getSiblingFile ("dotfiles-not-cloned").exists());
    }
}

// A settings file its user may not read cannot be looked at or set aside:
// it is never written over. Run as an ordinary user (a child process that
// drops root's rights, as root reads anything): the session keeps its
// settings, every save fails and says why, and the file keeps its bytes
// although its folder would let the user replace it.
TEST_F (SettingsFileTest, AFileThatCannotBeReadIsNeverWrittenOver)
{
    // A folder the ordinary user can reach (the test's own temporary folder
    // is private to root) and write to.
    std::string name = "/tmp/kelvora-settings-XXXXXX";
    ASSERT_NE (::mkdtemp (name.data()), nullptr);
    const juce::File userFolder (name);
    const auto unreadable = userFolder.getChildFile ("Kelvora Test.settings");

    struct RemovedAtEnd
    {
        juce::File folder;
        ~RemovedAtEnd() { folder.deleteRecursively(); }
    } removedAtEnd { userFolder };

    const std::string original = "<PROPERTIES><VALUE name=\"windowX\" val=\"42\"/></PROPERTIES>";
    write (unreadable, original);
    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0), 0);

    constexpr uid_t ordinaryUser = 65534; // "nobody"

    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (name.c_str(), ordinaryUser, ordinaryUser), 0);
    }

    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // Each failed check ends the child with its own status.
        if (::geteuid() == 0 && (::setgroups (0, nullptr) != 0 || ::setgid (ordinaryUser) != 0 || ::setuid (ordinaryUser) != 0))
            ::_exit (10);

        // The file must be there for the user, and unreadable: else the test proves nothing.
        if (struct stat info {}; ::stat (unreadable.getFullPathName().toRawUTF8(), &info) != 0 || ::access (unreadable.getFullPathName().toRawUTF8(), R_OK) == 0)
            ::_exit (11);

        {
            kelvora::SettingsFile settings (unreadable, -1);

            if (settings.getOpening().outcome != Outcome::refused || ! settings.leavesFileAlone())
                ::_exit (12);

            if (! settings.notice ("Kelvora Test").contains ("Permission denied"))
                ::_exit (13);

            settings.setValue ("windowX", 7);

            if (settings.save() || ! settings.lastSaveError().contains ("Permission denied") || settings.getIntValue ("windowX") != 7)
                ::_exit (14);
        } // the destructor's save does not write either

        ::_exit (0);
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the child's check " << WEXITSTATUS (status) << " failed";

    ASSERT_EQ (::chmod (unreadable.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (bytesOf (unreadable), original);
    EXPECT_EQ (userFolder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
}
