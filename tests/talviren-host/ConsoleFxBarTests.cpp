// The console's FX host bar with a real plug-in (the suite's Brumora VST3):
// the cache file, scans, loading the plug-in the box shows, clearing, and
// closing the console or quitting while a scan runs.

#include "HostTestSupport.h"

#include "talviren/support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::File cacheFile()
{
    return PluginScanner::defaultDataDirectory().getChildFile (PluginScanner::cacheFileName);
}

/** Writes a cache file listing @p descriptions. */
void writeCache (const juce::Array<juce::PluginDescription>& descriptions)
{
    juce::KnownPluginList list;

    for (const auto& d : descriptions)
        list.addType (d);

    ASSERT_TRUE (list.createXml()->writeTo (cacheFile()));
}

juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;

    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i));

    return items;
}

/** Whether a thread named like the host's scan thread is alive in this process. */
bool scanThreadAlive()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Plug-in scan")
            return true;

    return false;
}

/** Scans only the folder holding the Brumora bundle for VST3, and an empty folder for LV2. */
void searchOnlyBrumora (HostGraph& host, const juce::File& emptyFolder)
{
    host.setSearchPath ("VST3", juce::FileSearchPath (juce::File (HostTest::brumoraBundle).getParentDirectory().getFullPathName()));
    host.setSearchPath ("LV2", juce::FileSearchPath (emptyFolder.getFullPathName()));
    host.setScannerProgram (HostTest::scanProgram);

    // At the product's nice +10 a busy machine could make a scan outlast
    // the test's waits.
    host.setScannerPriority (GroupedChildProcess::Priority::normal);
}

/** Where the next scan starts: kept beside the cache. */
juce::File scanPositionFile()
{
    return PluginScanner::defaultDataDirectory().getChildFile (PluginScanner::positionFileName);
}

struct FxBarTest : public ::testing::Test
{
    void SetUp() override
    {
        cacheFile().deleteFile();
        scanPositionFile().deleteFile();
    }

    void TearDown() override
    {
        cacheFile().deleteFile();
        scanPositionFile().deleteFile();
    }
};
} // namespace

TEST_F (FxBarTest, CacheFileLoadAndClearWithARealPlugin)
{
    ConsoleTest::Console console;
    auto& e = *console;
    auto& host = e.services.getHostGraph();

    const auto brumora = HostTest::describe (host, "VST3", HostTest::brumoraBundle);
    const auto arp = HostTest::describe (host, "VST3", HostTest::arpBundle);
    ASSERT_TRUE (brumora.has_value() && arp.has_value());

    // Nothing known: no plug-in to pick.
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX host cache: known-plugins.xml");
    EXPECT_EQ (e.pluginBox.getNumItems(), 0);
    EXPECT_EQ (e.pluginBox.getTextWhenNothingSelected(), "No scanned FX");
    e.loadSelectedHostPlugin();
    EXPECT_EQ (e.fxStatusLabel.getText(), "Pick an FX plugin first");
    EXPECT_TRUE (e.loadFxButton.isEnabled());

    e.reloadCacheButton.triggerClick();
    HostTest::pumpFor (20);
    EXPECT_EQ (e.fxStatusLabel.getText(), "No FX cache found yet");

    // A cache file: its plug-ins fill the box.
    writeCache ({ *brumora });
    e.reloadHostPluginCache();
    EXPECT_EQ (e.fxStatusLabel.getText(), "Reloaded FX cache");
    EXPECT_EQ (itemsOf (e.pluginBox), juce::StringArray ({ "Brumora [VST3]" }));
    EXPECT_EQ (e.pluginBox.getSelectedId(), 1);
    EXPECT_EQ (e.hostPluginChoices.size(), 1);

    // The host's list changes behind the box: the plug-in the box shows is
    // the one that loads, not whatever now sits at its index.
    host.knownPlugins.clear();
    host.knownPlugins.addType (*arp);
    host.knownPlugins.addType (*brumora);

    e.chainBox.setSelectedId (6, juce::dontSendNotification);
    e.loadFxButton.triggerClick();
    HostTest::pumpFor (1); // the click arrives; the host answers on a later turn
    ASSERT_TRUE (e.fxStatusLabel.getText().startsWith ("L")) << e.fxStatusLabel.getText();

    if (e.fxHostBar.isLoadPending())
    {
        EXPECT_EQ (e.fxStatusLabel.getText(), "Loading Brumora [VST3]" + utf8 (" \xe2\x86\x92 ") + "Master Plugin Chain");
        EXPECT_FALSE (e.loadFxButton.isEnabled());
    }

    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isLoadPending(); }));
    EXPECT_EQ (e.fxStatusLabel.getText(), "Loaded: Loaded Brumora into Master Plugin Chain");
    EXPECT_TRUE (e.loadFxButton.isEnabled());
    ASSERT_NE (HostTest::hosted (host, 5), nullptr);
    EXPECT_EQ (HostTest::hosted (host, 5)->getName(), "Brumora");

    e.timerCallback();
    EXPECT_TRUE (e.hostStatusLabel.getText().contains ("; loaded chain plugins: 1; audio thread: ")) << e.hostStatusLabel.getText();

    // A plug-in the host no longer knows is refused with the host's answer.
    host.knownPlugins.clear();
    e.loadSelectedHostPlugin();
    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isLoadPending(); }));
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX load failed: Invalid plugin selection");
    EXPECT_NE (HostTest::hosted (host, 5), nullptr);

    e.clearFxButton.triggerClick();
    HostTest::pumpFor (20);
    EXPECT_EQ (e.fxStatusLabel.getText(), "Cleared Master Plugin Chain");
    EXPECT_EQ (HostTest::hosted (host, 5), nullptr);
    EXPECT_EQ (host.getNumLoadedPlugins(), 0);

    // Reloading a missing cache still refreshes the box, which may empty.
    cacheFile().deleteFile();
    host.knownPlugins.clear();
    e.reloadHostPluginCache();
    EXPECT_EQ (e.fxStatusLabel.getText(), "No FX cache found yet");
    EXPECT_EQ (e.pluginBox.getNumItems(), 0);
    EXPECT_EQ (e.pluginBox.getSelectedId(), 0);
}

TEST_F (FxBarTest, AScanDisablesWhatWouldRaceItAndShowsWhatItFound)
{
    TalvirenTest::ScratchFolder scratch;
    ConsoleTest::Console console;
    auto& e = *console;
    auto& host = e.services.getHostGraph();
    searchOnlyBrumora (host, scratch.folder);

    e.scanButton.triggerClick();
    HostTest::pumpFor (1);
    ASSERT_TRUE (e.fxHostBar.isScanPending() || e.fxStatusLabel.getText().startsWith ("Scanned"));

    if (e.fxHostBar.isScanPending())
    {
        EXPECT_EQ (e.fxStatusLabel.getText(), utf8 ("Scanning FX defaults\xe2\x80\xa6"));
        EXPECT_FALSE (e.scanButton.isEnabled());
        EXPECT_FALSE (e.reloadCacheButton.isEnabled());
        EXPECT_FALSE (e.loadFxButton.isEnabled());
        EXPECT_TRUE (e.clearFxButton.isEnabled());
    }

    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isScanPending(); }));
    // (Debian's LV2 effects are found wherever LV2 looks, whatever the folder.)
    // More than 48 of them leave candidates for the next press, and the
    // status says how many.
    const auto known = host.knownPlugins.getNumTypes();
    const auto status = e.fxStatusLabel.getText();

    if (status.endsWith (utf8 (" \xe2\x80\xa2 press Scan FX to continue")))
        EXPECT_TRUE (status.upToFirstOccurrenceOf (utf8 (" \xe2\x80\xa2"), false, false)
                         .matchesWildcard ("Scanned * of *", false)) << status;
    else
        EXPECT_EQ (status, "Scanned VST3, LV2" + utf8 (" \xe2\x80\xa2 ") + "known FX: " + juce::String (known));

    EXPECT_EQ (e.pluginBox.getNumItems(), known);
    EXPECT_TRUE (itemsOf (e.pluginBox).contains ("Brumora [VST3]"));
    EXPECT_TRUE (cacheFile().existsAsFile());

    e.timerCallback();
    EXPECT_TRUE (e.scanButton.isEnabled());
    EXPECT_TRUE (e.reloadCacheButton.isEnabled());
    EXPECT_TRUE (e.loadFxButton.isEnabled());

    // A scan that is already running elsewhere (an earlier console's):
    // the buttons wait for it, a press says why nothing starts, and its
    // plug-ins show once it ends.
    host.knownPlugins.clear();
    e.refreshHostPluginChoices();
    ASSERT_TRUE (host.startScan ([] (HostGraph::ScanResult) {}));
    e.timerCallback();
    EXPECT_FALSE (e.scanButton.isEnabled());
    EXPECT_FALSE (e.loadFxButton.isEnabled());

    e.runPluginHostScan();
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX scan could not start: another scan is running");
    EXPECT_FALSE (e.fxHostBar.isScanPending());

    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! host.isScanning(); }));
    e.timerCallback();
    EXPECT_TRUE (e.scanButton.isEnabled());
    EXPECT_TRUE (e.loadFxButton.isEnabled());
    EXPECT_TRUE (itemsOf (e.pluginBox).contains ("Brumora [VST3]"));
}

TEST_F (FxBarTest, ClosingTheConsoleOrQuittingDuringAScan)
{
    TalvirenTest::ScratchFolder scratch;

    {
        ConsoleTest::Console console;
        auto& host = console->services.getHostGraph();
        searchOnlyBrumora (host, scratch.folder);

        // The console closes while its scan runs: the scan ends on its own
        // and its result goes nowhere.
        console->runPluginHostScan();
        ASSERT_TRUE (host.isScanning());
        console.editor.reset();
        ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! host.isScanning(); }));
        HostTest::pumpFor (50);

        // A new console starts with every button enabled.
        console.editor = ConsoleTest::openConsole (console.processor);
        EXPECT_TRUE (console->scanButton.isEnabled());
        EXPECT_TRUE (console->loadFxButton.isEnabled());
        EXPECT_TRUE (itemsOf (console->pluginBox).contains ("Brumora [VST3]"));

        // Quitting while a scan runs: console, then processor with its host.
        host.knownPlugins.clear();
        console->runPluginHostScan();
        ASSERT_TRUE (host.isScanning());
        ASSERT_TRUE (HostTest::pumpUntil (scanThreadAlive, 2000));
    }

    // The host stopped and joined its scan thread before it went.
    EXPECT_FALSE (scanThreadAlive());
    HostTest::pumpFor (50);
}

TEST_F (FxBarTest, AnUnreadableCacheIsReportedOnceOnTheStatusLine)
{
    // The host reads its cache when it is built, before the console shows.
    ASSERT_TRUE (cacheFile().replaceWithText ("<PROPERTIES>x<?p?>y</PROPERTIES>"));
    ConsoleTest::Console console;
    auto& e = *console;

    e.timerCallback();
    const auto notice = e.fxStatusLabel.getText();
    EXPECT_TRUE (notice.startsWith ("known-plugins.xml was unreadable (")) << notice;
    EXPECT_TRUE (notice.contains (".corrupt-")) << notice;
    EXPECT_FALSE (cacheFile().exists());
    EXPECT_EQ (e.pluginBox.getNumItems(), 0);

    // Once: the next ticks leave the label to what happens next.
    e.fxStatusLabel.setText ("Cleared Master Plugin Chain", juce::dontSendNotification);
    e.timerCallback();
    EXPECT_EQ (e.fxStatusLabel.getText(), "Cleared Master Plugin Chain");

    // Reload Cache meeting an unreadable file says what became of it.
    ASSERT_TRUE (cacheFile().replaceWithText ("not a cache"));
    e.reloadHostPluginCache();
    EXPECT_TRUE (e.fxStatusLabel.getText().startsWith ("known-plugins.xml was unreadable (")) << e.fxStatusLabel.getText();

    for (const auto& aside : PluginScanner::defaultDataDirectory().findChildFiles (juce::File::findFiles, false, "known-plugins.xml.corrupt-*"))
        aside.deleteFile();
}
