// The console's "Load FX" while a plug-in is tested before its first use:
// the label says a test is under way, a refused plug-in's failure is shown
// and the plug-in is marked in the box, and its next load is refused at once.

#include "HostTestSupport.h"

#include "talviren/support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::File trialResults()
{
    return PluginScanner::defaultDataDirectory().getChildFile (PluginTrial::cacheFileName);
}

struct ConsoleTrialTest : public ::testing::Test
{
    void SetUp() override { trialResults().deleteFile(); }
    void TearDown() override { trialResults().deleteFile(); }
};
} // namespace

TEST_F (ConsoleTrialTest, LoadFxShowsTheTestAndMarksARefusedPlugIn)
{
    ConsoleTest::Console console;
    auto& e = *console;
    auto& host = e.services.getHostGraph();
    host.setTrialProgram (HostTest::scanProgram);

    const juce::File bundles { KELVORA_TRIAL_VST3_DIR };
    const auto good = HostTest::describe (host, "VST3", bundles.getChildFile ("WellBehaved.vst3").getFullPathName());
    const auto bad = HostTest::describe (host, "VST3", bundles.getChildFile ("CrashInRun.vst3").getFullPathName());
    ASSERT_TRUE (good.has_value() && bad.has_value());

    host.knownPlugins.clear();
    host.knownPlugins.addType (*good);
    host.knownPlugins.addType (*bad);
    e.refreshHostPluginChoices();
    ASSERT_EQ (e.hostPluginChoices.size(), 2);

    const auto badId = e.hostPluginChoices[0].fileOrIdentifier == bad->fileOrIdentifier ? 1 : 2;
    e.pluginBox.setSelectedId (badId, juce::dontSendNotification);
    e.chainBox.setSelectedId (1, juce::dontSendNotification);

    e.loadSelectedHostPlugin();
    EXPECT_EQ (e.fxStatusLabel.getText(), "Testing Kelvora Trial FX [VST3] before its first use" + utf8 ("\xe2\x80\xa6 \xe2\x86\x92 ")
                                              + "Deck A Plugin Chain");
    EXPECT_FALSE (e.loadFxButton.isEnabled());

    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isLoadPending(); }));
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX load failed: Kelvora Trial FX crashed when tested and was not loaded");
    EXPECT_TRUE (e.loadFxButton.isEnabled());
    EXPECT_EQ (HostTest::hosted (host, 0), nullptr);

    // Marked where it stands in the box; the selection stays.
    EXPECT_EQ (e.pluginBox.getItemText (badId - 1), "Kelvora Trial FX [VST3] (crashed when tested)");
    EXPECT_EQ (e.pluginBox.getItemText (2 - badId), "Kelvora Trial FX [VST3]");
    EXPECT_EQ (e.pluginBox.getSelectedId(), badId);

    // Known now: no test, and the answer comes without one.
    e.loadSelectedHostPlugin();
    EXPECT_TRUE (e.fxStatusLabel.getText().startsWith ("Loading Kelvora Trial FX [VST3] (crashed when tested)"));
    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isLoadPending(); }));
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX load failed: Kelvora Trial FX crashed when tested and was not loaded");

    // The one that behaves is tested, then loads.
    e.pluginBox.setSelectedId (3 - badId, juce::dontSendNotification);
    e.loadSelectedHostPlugin();
    EXPECT_TRUE (e.fxStatusLabel.getText().startsWith ("Testing ")) << e.fxStatusLabel.getText();
    ASSERT_TRUE (HostTest::pumpUntil ([&] { return ! e.fxHostBar.isLoadPending(); }));
    EXPECT_EQ (e.fxStatusLabel.getText(), "Loaded: Loaded Kelvora Trial FX into Deck A Plugin Chain");
    EXPECT_NE (HostTest::hosted (host, 0), nullptr);
}
