// Each plug-in candidate is examined by the scanner program in a process of
// its own: a plug-in built to crash and one built to hang are blacklisted
// while this process (the application's side) lives on and the scan goes
// on; a scanner program that answers nonsense gets its candidate
// blacklisted too.

#include "HostTestSupport.h"

#include "services/plugins/PluginScanChild.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

using namespace HostTest;

namespace
{
/** The Crashing and Hanging bundles. */
juce::String bundleIn (const juce::File& folder)
{
    return folder.getChildFile (folder.getFileName() + ".vst3").getFullPathName();
}

/** A /proc file, read to its end (they report no size). */
std::string readProcFile (const juce::File& file)
{
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

/** Child processes of this test whose command line names @p text. */
int processesNaming (const juce::String& text)
{
    int count = 0;

    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;

        // Only this test's own children: tests running beside it examine
        // the same bundles. The parent is the fourth field, after the name
        // in parentheses (which may hold anything).
        const auto stat = juce::String (readProcFile (entry.getChildFile ("stat")));
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();

        if (afterName.upToFirstOccurrenceOf (" ", false, false).isEmpty()
            || afterName.fromFirstOccurrenceOf (" ", false, false).getIntValue() != (int) ::getpid())
            continue;

        // The arguments are separated by zero bytes.
        auto cmdline = readProcFile (entry.getChildFile ("cmdline"));
        std::replace (cmdline.begin(), cmdline.end(), '\0', ' ');

        if (juce::String::fromUTF8 (cmdline.data(), (int) cmdline.size()).contains (text))
            ++count;
    }

    return count;
}

class PluginScanIsolation : public DataFolderTest
{
protected:
    /** Scans the given folders for VST3 and nothing for LV2. */
    void scanOnly (HostGraph& host, const juce::StringArray& folders) const
    {
        juce::FileSearchPath path;

        for (const auto& folder : folders)
            path.add (juce::File (folder));

        host.setSearchPath ("VST3", path);
        host.setSearchPath ("LV2", juce::FileSearchPath (emptyFolder.getFullPathName()));
        host.setScannerProgram (scanProgram);
        // At the product's nice +10 a busy machine could make a scan
        // outlast the test's waits.
        host.setScannerPriority (GroupedChildProcess::Priority::normal);
    }

    static bool knows (const juce::Array<juce::PluginDescription>& plugins, const juce::String& name)
    {
        return std::any_of (plugins.begin(), plugins.end(), [&] (const juce::PluginDescription& d) { return d.name == name; });
    }

    /** Found VST3 plug-ins (the LV2 format always searches its default
        folders as well). */
    static int numVst3 (const juce::Array<juce::PluginDescription>& plugins)
    {
        return (int) std::count_if (plugins.begin(), plugins.end(), [] (const juce::PluginDescription& d) { return d.pluginFormatName == "VST3"; });
    }

    /** Blacklisted VST3 bundles. */
    static juce::StringArray vst3Only (const juce::StringArray& files)
    {
        juce::StringArray kept;

        for (const auto& f : files)
            if (f.endsWith (".vst3"))
                kept.add (f);

        return kept;
    }

    void SetUp() override { emptyFolder.createDirectory(); }
    void TearDown() override
    {
        DataFolderTest::TearDown();
        emptyFolder.deleteRecursively();
    }

    juce::File emptyFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-no-plugins", "");
};
} // namespace

TEST_F (PluginScanIsolation, APlugInThatCrashesOrHangsIsBlacklistedAndTheScanGoesOn)
{
    const auto crashing = bundleIn (crashingBundleFolder);
    const auto hanging = bundleIn (hangingBundleFolder);

    HostGraph host (dataFolder);
    scanOnly (host, { crashingBundleFolder.getFullPathName(), hangingBundleFolder.getFullPathName(),
                      juce::File (brumoraBundle).getParentDirectory().getFullPathName() });
    host.setCandidateTimeout (1500);

    const auto result = host.scanDefaultLocations();

    // Still here, with the well-behaved plug-in found and the other two
    // blacklisted, as after a crash the dead-man's pedal had recorded.
    EXPECT_EQ (result.messages[0], "VST3: scanned 3 candidates; next: ");
    EXPECT_TRUE (knows (result.plugins, "Brumora"));
    EXPECT_EQ (numVst3 (result.plugins), 1);

    auto failed = vst3Only (result.failedFiles);
    failed.sort (false);
    juce::StringArray expected { crashing, hanging }; // each once, however many formats were scanned
    expected.sort (false);
    EXPECT_EQ (failed, expected);

    // The hanging examination was ended, not left behind.
    EXPECT_EQ (processesNaming (hanging), 0);
    EXPECT_TRUE (dataFolder.getChildFile ("VST3-dead-mans-pedal.txt").loadFileAsString().trim().isEmpty());

    // The cache keeps them blacklisted; the next run never examines them again.
    HostGraph restarted (dataFolder);
    EXPECT_TRUE (restarted.knownPlugins.getBlacklistedFiles().contains (crashing));
    EXPECT_TRUE (restarted.knownPlugins.getBlacklistedFiles().contains (hanging));
    scanOnly (restarted, { crashingBundleFolder.getFullPathName(), hangingBundleFolder.getFullPathName() });
    restarted.setScannerProgram (juce::File ("/nonexistent/scanner-that-would-blacklist-everything"));
    EXPECT_EQ (restarted.scanDefaultLocations().messages[0],
               "VST3: plug-in scanner program not found: /nonexistent/scanner-that-would-blacklist-everything");
    EXPECT_EQ (numVst3 (restarted.knownPlugins.getTypes()), 1) << "Brumora, from the cache";
    EXPECT_EQ (vst3Only (restarted.knownPlugins.getBlacklistedFiles()).size(), 2) << "without the program nothing is examined";
}

TEST_F (PluginScanIsolation, AScanStoppedDuringAnExaminationEndsItAndBlacklistsNothing)
{
    const auto hanging = bundleIn (hangingBundleFolder);

    {
        HostGraph host (dataFolder);
        scanOnly (host, { hangingBundleFolder.getFullPathName() });
        ASSERT_TRUE (host.startScan ([] (PluginScanner::Result) {}));
        ASSERT_TRUE (pumpUntil ([&] { return processesNaming (hanging) > 0; }));
    }

    // The host's end stopped the scan and the examination with it.
    EXPECT_EQ (processesNaming (hanging), 0);
    EXPECT_FALSE (dataFolder.getChildFile (PluginScanner::cacheFileName).loadFileAsString().contains ("BLACKLISTED"));
}

TEST_F (PluginScanIsolation, AnswersThatAreNotAboutTheCandidateBlacklistIt)
{
    // One stand-in scanner program answers each candidate of one folder in
    // its own way ($1 is the format, $2 the candidate).
    const auto work = dataFolder.getSiblingFile (dataFolder.getFileName() + "-answers");
    const auto candidates = work.getChildFile ("plug-ins");
    candidates.createDirectory();

    const juce::String description = "<PLUGIN name=\"Stand-in\" format=\"VST3\" category=\"Fx\" manufacturer=\"Kelvora\" "
                                     "version=\"1\" file=\"%s\" uniqueId=\"1\" isInstrument=\"0\" numInputs=\"2\" "
                                     "numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"1\"/>";

    struct Row
    {
        const char* what;
        juce::String answer;
        bool accepted;
        bool describesIt;
    };

    const Row rows[] = {
        { "a well-formed answer", "printf '<PLUGINS>" + description + "</PLUGINS>' \"$2\"", true, true },
        { "no plug-in in the file", "printf '<PLUGINS/>'", true, false },
        { "plain text", "echo hello", false, false },
        { "text after a processing instruction", "printf '<PROPERTIES>x<?p?>y</PROPERTIES>'", false, false },
        { "invalid UTF-8", "printf '<PLUGINS a=\"\\303\\050\"/>'", false, false },
        { "deep nesting", "i=0; printf '<PLUGINS>'; while [ $i -lt 5000 ]; do printf '<a>'; i=$((i+1)); done", false, false },
        { "another root", "printf '<KNOWNPLUGINS/>'", false, false },
        { "a plug-in of another file", "printf '<PLUGINS>" + description + "</PLUGINS>' /elsewhere/Other.vst3", false, false },
        { "a plug-in of another format", "printf '<PLUGINS>" + description.replace ("VST3", "LV2") + "</PLUGINS>' \"$2\"", false, false },
        { "a good answer and a failing exit", "printf '<PLUGINS>" + description + "</PLUGINS>' \"$2\"; exit 1", false, false },
        { "nothing at all", ":", false, false },
    };

    juce::String cases;

    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        const auto bundle = candidates.getChildFile ("row-" + juce::String (i) + ".vst3");
        bundle.createDirectory();
        cases << "    */" << bundle.getFileName() << ") " << rows[i].answer << " ;;\n";
    }

    // The LV2 candidates (the format always searches its own folders) hold nothing.
    const auto script = work.getChildFile ("scanner.sh");
    script.replaceWithText ("#!/bin/sh\ncase \"$2\" in\n" + cases + "    *) printf '<PLUGINS/>' ;;\nesac\n", false, false, "\n");
    script.setExecutePermission (true);

    HostGraph host (dataFolder);
    scanOnly (host, { candidates.getFullPathName() });
    host.setScannerProgram (script);
    const auto result = host.scanDefaultLocations();

    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        const auto& row = rows[i];
        const auto candidate = candidates.getChildFile ("row-" + juce::String (i) + ".vst3").getFullPathName();
        const auto described = std::any_of (result.plugins.begin(), result.plugins.end(), [&] (const juce::PluginDescription& d)
                                            { return d.fileOrIdentifier == candidate; });

        EXPECT_EQ (result.failedFiles.contains (candidate), ! row.accepted) << row.what;
        EXPECT_EQ (described, row.describesIt) << row.what;
    }

    EXPECT_EQ (numVst3 (result.plugins), 1) << "only the well-formed answer describes a plug-in";
    work.deleteRecursively();
}
