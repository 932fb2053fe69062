// A scan takes 48 candidates a format; where it stopped is kept in the host's
// data folder, so the next press goes on from there also after a restart,
// and the status says how many remain. JUCE's own empty dead-man's-pedal
// file (a lone byte-order mark) is empty, not damaged.

#include "HostTestSupport.h"

#include "ui/FxHostBar.h"

#include <gtest/gtest.h>

using namespace HostTest;

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

class ScanPositionTest : public DataFolderTest
{
protected:
    void SetUp() override
    {
        candidates.createDirectory();

        // A stand-in scanner program: no candidate holds a plug-in, and
        // each answer comes at once.
        script.replaceWithText ("#!/bin/sh\nprintf '<PLUGINS/>'\n", false, false, "\n");
        script.setExecutePermission (true);
    }

    void TearDown() override
    {
        DataFolderTest::TearDown();
        work.deleteRecursively();
    }

    /** @p count empty VST3 bundles in the candidates folder. */
    void makeCandidates (int count) const
    {
        for (int i = 0; i < count; ++i)
            candidates.getChildFile ("candidate-" + juce::String (i).paddedLeft ('0', 3) + ".vst3").createDirectory();
    }

    std::unique_ptr<HostGraph> makeHost (const juce::String& vst3Folder) const
    {
        auto host = std::make_unique<HostGraph> (dataFolder);
        host->setSearchPath ("VST3", juce::FileSearchPath (vst3Folder));
        host->setSearchPath ("LV2", juce::FileSearchPath (work.getChildFile ("no-lv2").getFullPathName()));
        host->setScannerProgram (script);
        return host;
    }

    /** Writes @p bytes (none makes an empty file) as @p format's pedal file. */
    bool writePedal (const char* format, const std::string& bytes) const
    {
        const auto pedal = dataFolder.getChildFile (PluginScanner::deadMansPedalFileName (format));
        pedal.deleteFile();
        juce::FileOutputStream out (pedal);
        return out.openedOk() && out.write (bytes.data(), bytes.size()) && (out.flush(), out.getStatus().wasOk())
               && pedal.getSize() == (juce::int64) bytes.size();
    }

    juce::File work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-scan-position", "");
    juce::File candidates = work.getChildFile ("plug-ins");
    juce::File script = work.getChildFile ("scanner.sh");
};
} // namespace

TEST_F (ScanPositionTest, TheScanGoesOnWhereItStoppedAfterARestartAndSaysHowManyRemain)
{
    makeCandidates (60);
    PluginScanner::Result first;

    {
        auto host = makeHost (candidates.getFullPathName());
        first = host->scanDefaultLocations();
    }

    ASSERT_GE (first.messages.size(), 2);
    EXPECT_TRUE (first.messages[0].startsWith ("VST3: scanned 48 candidates; next: " + candidates.getFullPathName()))
        << first.messages[0];
    EXPECT_GE (first.scannedCandidates, 48);
    EXPECT_GE (first.totalCandidates, 60);
    EXPECT_GT (first.remainingCandidates(), 0);
    EXPECT_EQ (FxHostBar::scanText (first), "Scanned " + juce::String (first.scannedCandidates) + " of "
                                                + juce::String (first.totalCandidates) + utf8 (" \xe2\x80\xa2 press Scan FX to continue"));
    EXPECT_TRUE (dataFolder.getChildFile (PluginScanner::positionFileName).existsAsFile());

    // A new run goes on with the twelve the first did not reach.
    auto host = makeHost (candidates.getFullPathName());
    const auto second = host->scanDefaultLocations();
    EXPECT_EQ (second.messages[0], "VST3: scanned 12 candidates; next: ");
    EXPECT_EQ (second.totalCandidates, first.totalCandidates);
    EXPECT_GT (second.scannedCandidates, first.scannedCandidates);
    EXPECT_TRUE (host->takeFileNotice().isEmpty());

    // A damaged position file is set aside: the scan starts from the first candidate.
    const auto position = dataFolder.getChildFile (PluginScanner::positionFileName);
    ASSERT_TRUE (position.replaceWithText ("<SCANPOSITION><FORMAT name=\"VST3\" next=\"x\">"));
    auto restarted = makeHost (candidates.getFullPathName());
    EXPECT_EQ (restarted->scanDefaultLocations().messages[0].upToFirstOccurrenceOf (";", false, false), "VST3: scanned 48 candidates");
    EXPECT_TRUE (restarted->takeFileNotice().startsWith ("scan-position.xml was unreadable ("));
}

TEST_F (ScanPositionTest, TheStatusCountsEachBlacklistedPlugInOnce)
{
    PluginScanner::Result result;
    result.formats = { "VST3", "LV2" };
    result.failedFiles = { "/a/Crashing.vst3", "/a/Hanging.vst3" };
    result.plugins.add (juce::PluginDescription());

    const auto bullet = utf8 (" \xe2\x80\xa2 ");

    // A pass through every candidate is done.
    result.scannedCandidates = result.totalCandidates = 142;
    EXPECT_EQ (FxHostBar::scanText (result), "Scanned VST3, LV2" + bullet + "known FX: 1" + bullet + "blacklisted: 2");

    // Candidates remain.
    result.scannedCandidates = 48;
    EXPECT_EQ (FxHostBar::scanText (result), "Scanned 48 of 142" + bullet + "press Scan FX to continue");
}

TEST_F (ScanPositionTest, AnEmptyPedalFileIsEmptyNotDamaged)
{
    makeCandidates (2);

    // One file per format, so each scan checks two kinds at once.
    struct Row
    {
        const char* what;
        std::string vst3, lv2;
    };

    const Row rows[] = {
        { "no bytes; a UTF-16 little-endian byte-order mark (what JUCE writes)", "", "\xff\xfe" },
        { "a UTF-16 big-endian byte-order mark; a UTF-8 byte-order mark", "\xfe\xff", "\xef\xbb\xbf" },
    };

    for (const auto& [what, vst3, lv2] : rows)
    {
        dataFolder.deleteRecursively();
        ASSERT_TRUE (dataFolder.createDirectory());
        ASSERT_TRUE (writePedal ("VST3", vst3));
        ASSERT_TRUE (writePedal ("LV2", lv2));

        auto host = makeHost (candidates.getFullPathName());
        const auto result = host->scanDefaultLocations();

        EXPECT_TRUE (host->takeFileNotice().isEmpty()) << what;
        EXPECT_TRUE (result.failedFiles.isEmpty()) << what << ": " << result.failedFiles.joinIntoString (", ");
        EXPECT_EQ (dataFolder.findChildFiles (juce::File::findFiles, false, "*.corrupt-*").size(), 0) << what;

        // What the scan leaves is JUCE's empty text: the byte-order mark alone.
        EXPECT_EQ (dataFolder.getChildFile ("VST3-dead-mans-pedal.txt").getSize(), 2) << what;
    }
}
