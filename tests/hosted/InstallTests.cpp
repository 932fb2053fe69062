// The one command that installs the two VST3 plug-ins, run into a throw-away
// HOME: both bundles land in ~/.vst3, where a host's scan of the user's
// folder finds them, and installing again replaces what was there.

#include "hosted/Vst3TestHost.h"

#include <gtest/gtest.h>

namespace
{
/** Runs the install script with HOME set to @p home; returns its exit code
    and leaves its output in @p output. */
int runInstall (const juce::File& home, juce::String& output)
{
    juce::ChildProcess process;
    const juce::StringArray command { "env",
                                      "HOME=" + home.getFullPathName(),
                                      "KELVORA_BUILD_DIR=" KELVORA_BUILD_DIR,
                                      "KELVORA_BUILD_TYPE=" KELVORA_BUILD_TYPE,
                                      KELVORA_INSTALL_SCRIPT,
                                      "--no-build" };

    if (! process.start (command))
        return -1;

    output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return (int) process.getExitCode();
}
} // namespace

TEST (Vst3Install, PutsBothBundlesIntoTheUsersVst3Folder)
{
    juce::TemporaryFile folder;
    const auto home = folder.getFile();
    ASSERT_TRUE (home.createDirectory());

    juce::String output;
    ASSERT_EQ (runInstall (home, output), 0) << output;

    const auto vst3 = home.getChildFile (".vst3");
    EXPECT_TRUE (vst3.getChildFile ("Kelvora Arp.vst3/Contents/x86_64-linux/Kelvora Arp.so").existsAsFile());
    EXPECT_TRUE (vst3.getChildFile ("Brumora.vst3/Contents/x86_64-linux/Brumora.so").existsAsFile());

    // A host scanning the user's folder finds both, with their identities.
    juce::VST3PluginFormat format;
    const auto found = format.searchPathsForPlugins (juce::FileSearchPath (vst3.getFullPathName()), true, false);
    ASSERT_EQ (found.size(), 2) << found.joinIntoString (", ");

    juce::StringArray names;
    for (const auto& path : found)
        for (const auto* description : kelvora::hosted::describeBundle (path))
            names.add (description->name + " by " + description->manufacturerName);

    names.sort (false);
    EXPECT_EQ (names, (juce::StringArray { "Brumora by Kelvora", "Kelvora Arp by Kelvora" }));

    // Installing again replaces the bundles whole: nothing stale stays.
    const auto stale = vst3.getChildFile ("Brumora.vst3/Contents/stale.txt");
    ASSERT_TRUE (stale.replaceWithText ("left over"));
    ASSERT_EQ (runInstall (home, output), 0) << output;
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (vst3.getChildFile ("Brumora.vst3/Contents/x86_64-linux/Brumora.so").existsAsFile());

    home.deleteRecursively();
}
