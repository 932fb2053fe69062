// The files the plug-in host reads on its own, its plug-in cache and its
// dead-man's-pedal files, are untrusted: a hostile one is renamed aside
// (never deleted), the host starts with an empty list, and it says so once.

#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace HostTest;

namespace
{
std::string repeated (const std::string& piece, int times)
{
    std::string s;

    for (int i = 0; i < times; ++i)
        s += piece;

    return s;
}

struct HostileFile
{
    const char* what;
    std::string bytes;
};

/** Cache files that froze, overran or overflowed JUCE's XML parser. */
std::vector<HostileFile> hostileCaches()
{
    return {
        { "text after a processing instruction (32 bytes)", "<PROPERTIES>x<?p?>y</PROPERTIES>" },
        { "an attribute ending in a UTF-8 lead byte (16 bytes)", "<PLUGIN a=\"xxxx\xe2" },
        { "60 KB of nesting behind a quote", "<KNOWNPLUGINS><a x='1' '>" + repeated ("<a>", 20000) },
        { "larger than the cap", "<KNOWNPLUGINS>" + repeated ("<!-- padding -->", 300000) + "</KNOWNPLUGINS>" },
    };
}

bool writeBytes (const juce::File& file, const std::string& bytes)
{
    return file.replaceWithData (bytes.data(), bytes.size());
}

juce::Array<juce::File> setAsideCopies (const juce::File& original)
{
    return original.getParentDirectory().findChildFiles (juce::File::findFiles, false, original.getFileName() + ".corrupt-*");
}
} // namespace

TEST_F (DataFolderTest, HostileCacheFilesAreSetAsideAndTheHostStartsEmpty)
{
    const auto hostile = hostileCaches();
    EXPECT_EQ (hostile[0].bytes.size(), 32u);
    EXPECT_EQ (hostile[1].bytes.size(), 16u);

    for (const auto& file : hostile)
    {
        dataFolder.deleteRecursively();
        ASSERT_TRUE (dataFolder.createDirectory());
        const auto cache = dataFolder.getChildFile ("known-plugins.xml");
        ASSERT_TRUE (writeBytes (cache, file.bytes));

        HostGraph host (dataFolder);

        EXPECT_EQ (host.knownPlugins.getNumTypes(), 0) << file.what;
        EXPECT_FALSE (cache.exists()) << file.what;

        const auto aside = setAsideCopies (cache);
        ASSERT_EQ (aside.size(), 1) << file.what;
        juce::MemoryBlock kept;
        aside[0].loadFileAsData (kept);
        EXPECT_EQ (std::string (static_cast<const char*> (kept.getData()), kept.getSize()), file.bytes) << file.what;

        // Said once.
        const auto notice = host.takeFileNotice();
        EXPECT_TRUE (notice.startsWith ("known-plugins.xml was unreadable (")) << notice;
        EXPECT_TRUE (notice.contains (aside[0].getFileName())) << notice;
        EXPECT_TRUE (host.takeFileNotice().isEmpty());

        // The next start finds no cache, the set-aside copy stays.
        HostGraph restarted (dataFolder);
        EXPECT_TRUE (restarted.takeFileNotice().isEmpty());
        EXPECT_EQ (setAsideCopies (cache).size(), 1);
    }
}

TEST_F (DataFolderTest, TheHostsOwnCacheStillLoadsWithAwkwardNames)
{
    // Names with characters JUCE writes as references, read back by the
    // strict reader.
    {
        HostGraph host (dataFolder);
        juce::PluginDescription d;
        d.name = juce::String::fromUTF8 ("Caf\xc3\xa9 <Echo> & \"Tab\"\there\x01");
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = juce::String::fromUTF8 ("/plug-ins/Caf\xc3\xa9.vst3");
        host.knownPlugins.addType (d);
        host.knownPlugins.addToBlacklist ("/plug-ins/Bad 'one'.vst3");
        ASSERT_TRUE (host.knownPlugins.createXml()->writeTo (dataFolder.getChildFile ("known-plugins.xml")));
    }

    HostGraph host (dataFolder);
    ASSERT_EQ (host.knownPlugins.getNumTypes(), 1);
    EXPECT_EQ (host.knownPlugins.getTypes()[0].name, juce::String::fromUTF8 ("Caf\xc3\xa9 <Echo> & \"Tab\"\there\x01"));
    EXPECT_TRUE (host.knownPlugins.getBlacklistedFiles().contains ("/plug-ins/Bad 'one'.vst3"));
    EXPECT_TRUE (host.takeFileNotice().isEmpty());
}

TEST_F (DataFolderTest, AnUnreadablePedalFileIsSetAsideBeforeTheScanReadsIt)
{
    // Not UTF-8: read as it is, its lines would blacklist whatever they name.
    ASSERT_TRUE (dataFolder.createDirectory());
    const auto pedal = dataFolder.getChildFile ("VST3-dead-mans-pedal.txt");
    ASSERT_TRUE (writeBytes (pedal, "\xff\xfe\n" + brumoraBundle.toStdString() + "\n"));

    HostGraph host (dataFolder);
    host.setSearchPath ("VST3", juce::FileSearchPath (juce::File (brumoraBundle).getParentDirectory().getFullPathName()));
    host.setSearchPath ("LV2", juce::FileSearchPath (dataFolder.getChildFile ("none").getFullPathName()));
    host.setScannerProgram (scanProgram);
    host.setScannerPriority (GroupedChildProcess::Priority::normal); // a busy machine must not outlast the candidate's time-out

    const auto result = host.scanDefaultLocations();

    EXPECT_FALSE (result.failedFiles.contains (brumoraBundle)) << result.failedFiles.joinIntoString (", ");
    EXPECT_TRUE (std::any_of (result.plugins.begin(), result.plugins.end(), [] (const juce::PluginDescription& d) { return d.name == "Brumora"; }));
    EXPECT_EQ (setAsideCopies (pedal).size(), 1);

    const auto notice = host.takeFileNotice();
    EXPECT_TRUE (notice.startsWith ("VST3-dead-mans-pedal.txt was unreadable (it is not well-formed UTF-8 text)")) << notice;
}
