// Plug-in scanning and the known-plug-in cache, over the suite's own VST3
// bundles and Debian's LV2 effects.

#include "HostTestSupport.h"

using namespace HostTest;

namespace
{
// Fixture whose helpers narrow each scan to chosen folders, so what a scan finds depends on the
// suite's bundles and a linked subset of LV2 bundles rather than on everything installed.
class PluginScanning : public DataFolderTest
{
protected:
    /** Points the host's VST3 scan at the folders of @p bundles only. */
    void scanOnly (HostGraph& host, const juce::StringArray& bundles) const
    {
        // The search works by folder: any other bundle lying beside a listed one is scanned too.
        juce::FileSearchPath path;

        for (const auto& bundle : bundles)
            path.add (juce::File (bundle).getParentDirectory());

        host.setSearchPath ("VST3", path);
        // LV2 gets a folder that nothing creates, so this path adds no LV2 candidates.
        host.setSearchPath ("LV2", juce::FileSearchPath (dataFolder.getChildFile ("no-lv2").getFullPathName()));
        host.setScannerProgram (scanProgram);
        // At the product's nice +10 a busy machine could make a scan
        // outlast the test's waits.
        host.setScannerPriority (GroupedChildProcess::Priority::normal);
    }

    /** Points the host's LV2 scan at Debian's swh bundles matching
        @p pattern only (linked into a folder of their own): all of them are
        more candidates than one scan takes, without every other LV2 package
        the machine has. */
    void scanSwhLv2 (HostGraph& host, const juce::String& pattern = "*-swh.lv2") const
    {
        const auto folder = dataFolder.getChildFile ("swh-lv2");
        // An ASSERT inside a void helper only returns from the helper, so a failure here leaves
        // the calling test running with a partial folder.
        ASSERT_TRUE (folder.createDirectory());

        // Symbolic links leave the installed bundles where they are; with overwriting off, linking
        // the same bundle twice into one folder fails the assertion.
        for (const auto& bundle : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, pattern))
            ASSERT_TRUE (bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), false));

        host.setSearchPath ("LV2", juce::FileSearchPath (folder.getFullPathName()));
    }

    // Name and format must both match, since one name may come from either format.
    static bool knows (const juce::Array<juce::PluginDescription>& plugins, const juce::String& name,
                       const juce::String& format)
    {
        return std::any_of (plugins.begin(), plugins.end(), [&] (const juce::PluginDescription& d)
                            { return d.name == name && d.pluginFormatName == format; });
    }

    static int countFormat (const juce::Array<juce::PluginDescription>& plugins, const juce::String& format)
    {
        return (int) std::count_if (plugins.begin(), plugins.end(), [&] (const juce::PluginDescription& d)
                                    { return d.pluginFormatName == format; });
    }

};
} // namespace

// Surrounding spaces are trimmed, inner spaces become hyphens, and characters such as ':' and '/'
// are dropped while '_' and '-' stay; "a  b_c-d" gives "a--b_c-d" because each of the two spaces
// becomes its own hyphen.
TEST_F (PluginScanning, DeadMansPedalFileNamesKeepOnlySafeCharacters)
{
    const std::pair<const char*, const char*> names[] = {
        { "VST3", "VST3-dead-mans-pedal.txt" },
        { "LV2", "LV2-dead-mans-pedal.txt" },
        { "  My Format: v2/beta  ", "My-Format-v2beta-dead-mans-pedal.txt" },
        { "a  b_c-d", "a--b_c-d-dead-mans-pedal.txt" },
    };

    for (const auto& [format, file] : names)
        EXPECT_EQ (PluginScanner::deadMansPedalFileName (format), juce::String (file)) << format;
}

TEST_F (PluginScanning, ScanFindsTheBundlesReportsEachFormatAndWritesTheCache)
{
    HostGraph host (dataFolder);
    // Before any scan has run there is no cache file, so loading reports false.
    EXPECT_FALSE (host.loadCache()) << "no cache yet";
    scanOnly (host, { brumoraBundle, arpBundle });
    // Only the amplifier bundle is linked, keeping the LV2 pass to a few candidates.
    scanSwhLv2 (host, "amp-swh.lv2");

    const auto result = host.scanDefaultLocations();

    EXPECT_EQ (result.formats, juce::StringArray ({ "VST3", "LV2" }));
    ASSERT_GE (result.messages.size(), 2);
    // Nothing after "next: " means the format's pass reached its last candidate.
    EXPECT_EQ (result.messages[0], "VST3: scanned 2 candidates; next: ");
    EXPECT_TRUE (result.messages[1].startsWith ("LV2: scanned ")) << result.messages[1];
    EXPECT_TRUE (result.messages[result.messages.size() - 1].startsWith ("Known plugin sample: "));
    EXPECT_TRUE (result.failedFiles.isEmpty()) << result.failedFiles.joinIntoString (", ");

    EXPECT_TRUE (knows (result.plugins, "Brumora", "VST3"));
    EXPECT_TRUE (knows (result.plugins, "Kelvora Arp", "VST3"));

    // The LV2 count is checked only where the amplifier is installed and can be described.
    if (describe (host, "LV2", amplifierUri).has_value())
    {
        EXPECT_GT (countFormat (result.plugins, "LV2"), 0);
    }

    EXPECT_EQ (host.knownPlugins.getNumTypes(), result.plugins.size());

    // The cache holds the whole list, and a new host starts from it.
    const auto xml = juce::XmlDocument::parse (dataFolder.getChildFile ("known-plugins.xml"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KNOWNPLUGINS");
    // One child element per found plug-in; nothing was blacklisted here, so no blacklist entries
    // add to the count.
    EXPECT_EQ (xml->getNumChildElements(), result.plugins.size());
    EXPECT_TRUE (dataFolder.getChildFile ("known-plugins.xml").loadFileAsString().startsWith ("<?xml"));

    HostGraph restarted (dataFolder);
    EXPECT_EQ (restarted.knownPlugins.getNumTypes(), result.plugins.size());
}

TEST_F (PluginScanning, OneCandidateIsReportedInTheSingular)
{
    HostGraph host (dataFolder);
    scanOnly (host, { brumoraBundle });
    EXPECT_EQ (host.scanDefaultLocations().messages[0], "VST3: scanned 1 candidate; next: ");

    // A folder without plug-ins.
    host.setSearchPath ("VST3", juce::FileSearchPath (dataFolder.getFullPathName()));
    // The data folder holds no .vst3 bundle, and zero takes the plural.
    EXPECT_EQ (host.scanDefaultLocations().messages[0], "VST3: scanned 0 candidates; next: ");
}

TEST_F (PluginScanning, RepeatedScansContinuePastTheFirstCandidatesOfAFormat)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    scanOnly (host, { brumoraBundle });
    scanSwhLv2 (host);

    // The second message is LV2's, because VST3 is reported first.
    auto lv2Line = [] (const PluginScanner::Result& r) { return r.messages[1]; };
    const auto first = host.scanDefaultLocations();

    // Going on only makes sense when the first pass stopped at its cap of 48 with a next candidate
    // named; a line ending in "next: " means fewer were installed and the pass is already
    // complete.
    if (! lv2Line (first).startsWith ("LV2: scanned 48 candidates; next: ") || lv2Line (first).endsWith ("next: "))
        GTEST_SKIP() << "fewer than 49 LV2 plug-ins installed: " << lv2Line (first);

    const auto knownAfterFirst = countFormat (first.plugins, "LV2");
    const auto second = host.scanDefaultLocations();

    EXPECT_NE (lv2Line (second), lv2Line (first)) << "the second scan must start where the first stopped";
    EXPECT_GT (countFormat (second.plugins, "LV2"), knownAfterFirst);

    // Scans go on until every candidate has been taken once, then start over.
    auto last = second;

    // Up to twenty more scans of at most 48 candidates each, stopping at the first whose LV2 line
    // names no next candidate, which marks a finished pass.
    for (int i = 0; i < 20 && ! lv2Line (last).endsWith ("; next: "); ++i)
        last = host.scanDefaultLocations();

    EXPECT_TRUE (lv2Line (last).endsWith ("; next: ")) << lv2Line (last);
    EXPECT_TRUE (describe (host, "LV2", amplifierUri).has_value());
    EXPECT_TRUE (knows (last.plugins, "Simple amplifier", "LV2"));
}

TEST_F (PluginScanning, PlugInThatCrashedAnEarlierScanIsBlacklisted)
{
    // An entry left in the pedal file means the plug-in took the application
    // down while it was being examined.
    ASSERT_TRUE (dataFolder.createDirectory());
    // A bundle path left in the pedal file stands for a plug-in that was being examined when the
    // application died.
    ASSERT_TRUE (dataFolder.getChildFile ("VST3-dead-mans-pedal.txt").replaceWithText (brumoraBundle));

    HostGraph host (dataFolder);
    scanOnly (host, { brumoraBundle, arpBundle });
    const auto result = host.scanDefaultLocations();

    EXPECT_FALSE (knows (result.plugins, "Brumora", "VST3"));
    EXPECT_TRUE (knows (result.plugins, "Kelvora Arp", "VST3"));
    EXPECT_EQ (result.failedFiles, juce::StringArray (brumoraBundle))
        << "listed once, however many formats were scanned";
    // After the scan has handled the entry, the pedal file is left empty again.
    EXPECT_TRUE (dataFolder.getChildFile ("VST3-dead-mans-pedal.txt").loadFileAsString().trim().isEmpty());

    // The cache keeps it blacklisted for the next run.
    HostGraph restarted (dataFolder);
    scanOnly (restarted, { brumoraBundle });
    EXPECT_FALSE (knows (restarted.scanDefaultLocations().plugins, "Brumora", "VST3"));
    // The blacklist entry is written into the cache, which is why the restarted host still skips
    // the bundle.
    EXPECT_TRUE (dataFolder.getChildFile ("known-plugins.xml").loadFileAsString().contains ("BLACKLISTED"));
}

TEST_F (PluginScanning, LoadCacheReplacesTheListOnlyWithReadableXml)
{
    HostGraph host (dataFolder);
    juce::PluginDescription known;
    known.name = "Known";
    known.pluginFormatName = "VST3";
    known.fileOrIdentifier = "/nowhere/Known.vst3";
    host.knownPlugins.addType (known);

    const auto cache = dataFolder.getChildFile ("known-plugins.xml");
    // With no cache file, loading fails and the entry added in memory stays.
    EXPECT_FALSE (host.loadCache());
    EXPECT_EQ (host.knownPlugins.getNumTypes(), 1) << "a missing cache changes nothing";

    ASSERT_TRUE (cache.replaceWithText ("this is not XML <<<"));
    EXPECT_FALSE (host.loadCache());
    EXPECT_EQ (host.knownPlugins.getNumTypes(), 1) << "an unreadable cache changes nothing";

    // Well-formed XML with a foreign root counts as readable: loading succeeds and empties the
    // list instead of keeping it.
    ASSERT_TRUE (cache.replaceWithText ("<?xml version=\"1.0\"?>\n<SOMETHINGELSE><PLUGIN name=\"x\"/></SOMETHINGELSE>"));
    EXPECT_TRUE (host.loadCache());
    EXPECT_EQ (host.knownPlugins.getNumTypes(), 0) << "a foreign root empties the list";
}

TEST_F (PluginScanning, ReloadingTheCacheDuringAScanNeverLeavesAPartialCache)
{
    // The cache starts with one entry the scan cannot find on disk.
    {
        HostGraph seed (dataFolder);
        juce::PluginDescription earlier;
        earlier.name = "Earlier";
        earlier.pluginFormatName = "VST3";
        earlier.fileOrIdentifier = "/nowhere/Earlier.vst3";
        seed.knownPlugins.addType (earlier);
        // The seed cache is written straight from the list without a scan; the seeding host is
        // gone before the scanning host is built.
        ASSERT_TRUE (seed.knownPlugins.createXml()->writeTo (dataFolder.getChildFile ("known-plugins.xml")));
    }

    HostGraph host (dataFolder);
    scanOnly (host, { brumoraBundle, arpBundle });

    std::optional<PluginScanner::Result> result;
    // The callback is the only place the result arrives, so the optional stays empty until the
    // scan ends.
    ASSERT_TRUE (host.startScan ([&] (PluginScanner::Result r) { result = std::move (r); }));
    // While a scan runs, a second start is refused and its callback is never kept.
    EXPECT_FALSE (host.startScan ([] (PluginScanner::Result) {})) << "one scan at a time";

    // "Reload Cache" pressed again and again while the scan runs.
    ASSERT_TRUE (pumpUntil ([&]
    {
        // Reloading on every pump step, until the result arrives, interleaves cache reads with the
        // scan's writes.
        host.loadCache();
        return result.has_value();
    }));

    HostGraph restarted (dataFolder);
    const auto cached = restarted.knownPlugins.getTypes();

    for (const auto* name : { "Earlier", "Brumora", "Kelvora Arp" })
        EXPECT_TRUE (knows (cached, name, "VST3")) << name;

    // The cache that a fresh host reads holds exactly the scan's final list: the seeded entry plus
    // both bundles, neither lost nor duplicated by the reloads.
    EXPECT_EQ (cached.size(), result->plugins.size());
    EXPECT_FALSE (host.isScanning());
}

TEST_F (PluginScanning, HostGoneDuringAScanStopsItAndDropsItsResult)
{
    // Counts callback calls after the host has been destroyed mid-scan.
    int results = 0;

    {
        HostGraph host (dataFolder);
        scanOnly (host, { brumoraBundle, arpBundle });
        ASSERT_TRUE (host.startScan ([&] (PluginScanner::Result) { ++results; }));
        EXPECT_TRUE (host.isScanning());
    }

    // Pumping gives a late result the time to be delivered; the count must stay at zero.
    pumpFor (200);
    EXPECT_EQ (results, 0);
}
