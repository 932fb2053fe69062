/*
 * Checks StemProvider, which keeps a cache folder per source keyed by a hash of its path, size and
 * modification time, and takes its separator command from an environment variable or a command
 * file. It answers stem requests on worker threads and runs SeparatorRunner only when core stems
 * are missing. Each request returns a ticket and later hands a Result to its Completion; the
 * fixture's collect appends those Results to results, and tests pump until enough have arrived.
 * getStatus gives the headline and detail before, during and after a job, and finished jobs write
 * a manifest.json whose text StemManifest checks key by key.
 */
#include "talviren/support/StemTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "services/io/JsonTextWriter.h"
#include "services/stems/StemProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using StemTest::Separators;

namespace
{
// Reads the literal as UTF-8, so the multi-byte characters in expected texts match what the
// provider returns.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// The detail for any source whose cache is incomplete; after a run, the run's message comes first,
// joined to it by bullet.
const juce::String incompleteText =
    "Offline stem cache inspected; separation backend not run yet, so only existing cached WAVs will be loaded.";
const juce::String readyHeadline = utf8 ("AI stems ready \xe2\x80\x94 vocals, drums, bass, music");
const juce::String bullet = utf8 (" \xe2\x80\xa2 ");

struct StemProviderTest : ::testing::Test
{
    TalvirenTest::ScratchFolder scratch;
    Separators separators { scratch.file ("separators") };
    juce::File source = scratch.file ("mix.wav");
    // Filled by collect's callback in the order answers arrive; tests clear it between rows.
    std::vector<StemProvider::Result> results;

    void SetUp() override { StemTest::writeToneWav (source); }

    // A later test may make a source of the same path, size and second, so
    // of the same cache key: every test starts without caches.
    void TearDown() override
    {
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelvora").deleteRecursively();
    }

    // Each provider gets a 20 s limit unless a test asks for less, and an empty command leaves it
    // unconfigured.
    static std::unique_ptr<StemProvider> makeProvider (const juce::String& command, int timeoutMs = 20000)
    {
        StemProvider::Options options;
        options.separatorCommand = command;
        options.separatorTimeoutMs = timeoutMs;
        options.separatorPriority = GroupedChildProcess::Priority::normal; // never starved by a busy machine
        return std::make_unique<StemProvider> (options);
    }

    // Each answered request appends one Result, so the size of results is the number of answers.
    StemProvider::Completion collect()
    {
        return [this] (const StemProvider::Result& r) { results.push_back (r); };
    }

    // Pumps until at least count answers have arrived; tests ASSERT on it so results[i] is never
    // read beyond the end.
    bool waitForResults (size_t count) { return TalvirenTest::pumpUntil ([&] { return results.size() >= count; }); }

    // inspectCache is used only for the folder path. Inspecting creates the folder, so the tone
    // WAVs can be written straight into it under each lane's cache name, lane 1 for drums up to
    // lane 4 for vocals.
    static void fillCache (const StemProvider& provider, const juce::File& mix, std::initializer_list<int> lanes)
    {
        const auto folder = provider.inspectCache (mix).cacheDirectory;

        for (const auto lane : lanes)
            StemTest::writeToneWav (folder.getChildFile (StemProvider::laneCacheName (lane)));
    }
};

/** Sets an environment variable for one scope. */
struct ScopedEnvironment
{
    // A null value unsets the variable for the scope. The destructor always unsets it, whatever it
    // held before, so a test never leaves it set.
    ScopedEnvironment (const char* nameToUse, const char* value) : name (nameToUse)
    {
        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment() { ::unsetenv (name); }

    // Only the pointer is kept; every caller passes a string literal, which outlives the object.
    const char* name;
};
} // namespace

TEST_F (StemProviderTest, CacheNamesAndKeys)
{
    EXPECT_EQ (StemProvider::laneCacheName (1), "drums.wav");
    EXPECT_EQ (StemProvider::laneCacheName (3), "music.wav");
    EXPECT_EQ (StemProvider::laneCacheName (4), "vocals.wav");

    // hashCode64 of "path:size:modified ms" in lower-case hex (0 and 0 when missing).
    juce::uint64 h = 0;

    // A missing file contributes size 0 and time 0, so the hashed text is /no/such/file.wav:0:0.
    // Each step multiplies by 101 and adds the character; for the text ab that would give 97 * 101
    // + 98 = 9895.
    for (const auto c : juce::String ("/no/such/file.wav:0:0"))
        h = h * 101 + (juce::uint64) c;

    EXPECT_EQ (StemProvider::hashForFile (juce::File ("/no/such/file.wav")), juce::String::toHexString ((juce::int64) h));

    // A touched file gets a new key and so a new, empty cache folder.
    const auto before = StemProvider::hashForFile (source);
    // Ten seconds later is a different modification time, so the hashed text, and with it the key,
    // changes.
    source.setLastModificationTime (source.getLastModificationTime() + juce::RelativeTime::seconds (10));
    EXPECT_NE (StemProvider::hashForFile (source), before);
}

// A set, non-blank environment value is used as written, leading space included. A blank one is
// kept verbatim but counts as unconfigured. With a blank value, the command file's text is used,
// trimmed of its surrounding spaces and newline.
TEST_F (StemProviderTest, CommandFromEnvironmentOrFileAndCacheRoot)
{
    const auto dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                .getChildFile ("Kelvora").getChildFile ("Talviren");
    const auto commandFile = dataFolder.getChildFile ("StemProvider").getChildFile ("separator-command.txt");

    {
        ScopedEnvironment unset ("KELVORA_TALVIREN_SEPARATOR_CMD", nullptr);
        StemProvider provider;
        EXPECT_FALSE (provider.isConfigured());
        EXPECT_EQ (provider.getName(), "Talviren offline cached StemProvider");
        EXPECT_TRUE (provider.isAvailable());
        EXPECT_EQ (provider.getCacheRoot(), dataFolder.getChildFile ("StemCache"));
        EXPECT_TRUE (provider.getCacheRoot().isDirectory());
        // Building a provider creates the cache root but not the folder that would hold the
        // command file.
        EXPECT_FALSE (commandFile.getParentDirectory().exists());
    }

    {
        ScopedEnvironment blanks ("KELVORA_TALVIREN_SEPARATOR_CMD", "   ");
        StemProvider provider;
        EXPECT_FALSE (provider.isConfigured());
        EXPECT_EQ (provider.getSeparatorCommand(), "   ");
    }

    {
        ScopedEnvironment set ("KELVORA_TALVIREN_SEPARATOR_CMD", " sep {input}");
        StemProvider provider;
        EXPECT_EQ (provider.getSeparatorCommand(), " sep {input}");
    }

    // The command file is written only after the environment-only cases, so they cannot read it;
    // it is removed at the end so later tests start without one.
    commandFile.getParentDirectory().createDirectory();
    commandFile.replaceWithText ("  filesep --fast {input}\n");

    {
        ScopedEnvironment blanks ("KELVORA_TALVIREN_SEPARATOR_CMD", " ");
        StemProvider provider;
        EXPECT_TRUE (provider.isConfigured());
        EXPECT_EQ (provider.getSeparatorCommand(), "filesep --fast {input}");
    }

    commandFile.getParentDirectory().deleteRecursively();
}

// Each unreadable command file is renamed aside under a separator-command.txt.corrupt- prefix,
// keeping its size, and the provider stays unconfigured. The notice then takes the place of the
// not-configured text in status details and answers, joined to the incomplete text by bullet.
TEST_F (StemProviderTest, AnUnreadableCommandFileIsSetAsideAndNothingRuns)
{
    const auto commandFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                   .getChildFile ("Kelvora").getChildFile ("Talviren").getChildFile ("StemProvider");
    const auto commandFile = commandFolder.getChildFile ("separator-command.txt");
    const ScopedEnvironment unset ("KELVORA_TALVIREN_SEPARATOR_CMD", nullptr);

    struct Row
    {
        const char* what;
        std::string bytes;
        juce::String reason;
    };

    const Row rows[] = {
        { "not UTF-8", "sep \xff\xfe {input}", "it is not well-formed UTF-8 text" },
        { "a zero byte", std::string ("sep {input}") + '\0' + " rm -rf", "it is not well-formed UTF-8 text" },
        { "larger than 64 KiB", "sep " + std::string (70000, 'x'), "it is larger than 65536 bytes" },
    };

    for (const auto& row : rows)
    {
        // The folder is recreated for each row so exactly one aside file can exist.
        commandFolder.deleteRecursively();
        commandFolder.createDirectory();
        // The byte count is passed explicitly, so the embedded zero and all 70,004 bytes of the
        // long row are written whole.
        ASSERT_TRUE (commandFile.replaceWithData (row.bytes.data(), row.bytes.size()));

        StemProvider provider;
        EXPECT_FALSE (provider.isConfigured()) << row.what;
        EXPECT_FALSE (commandFile.exists()) << row.what;

        const auto aside = commandFolder.findChildFiles (juce::File::findFiles, false, "separator-command.txt.corrupt-*");
        ASSERT_EQ (aside.size(), 1) << row.what;
        EXPECT_EQ (aside[0].getSize(), (juce::int64) row.bytes.size()) << row.what;

        const auto notice = "separator-command.txt was unreadable (" + row.reason + "); it was moved to "
                            + aside[0].getFileName() + ", so no offline separator is configured.";
        EXPECT_EQ (provider.getConfigurationNotice(), notice);

        // The stem statuses say it where they would say no separator is configured.
        EXPECT_EQ (provider.getStatus (juce::File()).detail, notice);

        results.clear();
        provider.requestStemsAsync (source, collect());
        ASSERT_TRUE (waitForResults (1));
        EXPECT_EQ (results[0].message, notice + bullet + incompleteText);
        EXPECT_EQ (provider.getStatus (source).detail, notice + bullet + incompleteText);
    }

    commandFolder.deleteRecursively();
}

// Without a request, getStatus only inspects. A missing file or a folder gets the load-a-mix
// headline, with a detail saying only whether a command is set. A source with no stems reads not
// cached yet or backend not configured, depending on the command. Cached lanes are counted out of
// four; for example, lanes 1, 2 and 4 give 3/4.
TEST_F (StemProviderTest, StatusBeforeAnyRequest)
{
    struct Row
    {
        juce::String command;
        juce::File file;
        std::initializer_list<int> cached;
        juce::String headline, detail;
        int ready;
    };

    const Row rows[] = {
        { "", juce::File(), {}, "Load a full mix to enable AI stems", "No offline separator configured.", 0 },
        { "sep", juce::File(), {}, "Load a full mix to enable AI stems", "Offline separator configured.", 0 },
        { "sep", scratch.folder, {}, "Load a full mix to enable AI stems", "Offline separator configured.", 0 },
        { "sep", source, {}, "AI stems not cached yet", incompleteText, 0 },
        { "", source, {}, "AI stem backend not configured", incompleteText, 0 },
        { "", source, { 1, 2, 4 }, "Partial AI stem cache: 3/4", incompleteText, 3 },
        { "", source, { 1, 2, 3, 4 }, readyHeadline, "Cached offline stems ready.", 4 },
    };

    for (const auto& row : rows)
    {
        auto provider = makeProvider (row.command);
        // Even with no lanes, fillCache inspects the source and so creates its cache folder.
        fillCache (*provider, source, row.cached);

        const auto status = provider->getStatus (row.file);
        EXPECT_EQ (status.headline, row.headline) << row.command << " " << row.file.getFullPathName();
        EXPECT_EQ (status.detail, row.detail);
        EXPECT_EQ (status.readyCoreStems, row.ready);
        EXPECT_EQ (status.totalCoreStems, 4);
        EXPECT_EQ (status.allCoreStemsReady, row.ready == 4);
        EXPECT_FALSE (status.jobQueued || status.jobRunning);
        EXPECT_EQ (status.backendConfigured, row.command.isNotEmpty());

        // An inspection made the cache folder.
        if (row.file == source)
        {
            EXPECT_TRUE (status.cacheDirectory.isDirectory());
        }

        // Every row uses the same source and so the same key; deleting the folder lets the next
        // row start from an empty cache.
        provider->inspectCache (source).cacheDirectory.deleteRecursively();
    }
}

// A missing file, a folder and an empty File are each rejected: no answer within 100 ms and
// nothing created at the missing path.
TEST_F (StemProviderTest, MissingSourceQueuesNothing)
{
    auto provider = makeProvider ("sep");
    provider->requestStemsAsync (scratch.file ("gone.wav"), collect());
    provider->requestStemsAsync (scratch.folder, collect());
    provider->requestStemsAsync (juce::File(), collect());

    TalvirenTest::pumpFor (100);
    EXPECT_TRUE (results.empty());
    EXPECT_EQ (scratch.file ("gone.wav").exists(), false);
}

// With all four lanes cached the job answers without starting the separator, so the run counter
// file is never created, yet manifest.json is still written.
TEST_F (StemProviderTest, CachedStemsAreHandedBackWithoutASeparatorRun)
{
    const auto counter = scratch.file ("runs.txt");
    auto provider = makeProvider (Separators::command (separators.countsRuns, counter.getFullPathName()));
    fillCache (*provider, source, { 1, 2, 3, 4 });

    provider->requestStemsAsync (source, collect());

    // A pool thread may take the job (and finish it: the cache is full) before
    // the status is read, so the queued state is checked only while it lasts.
    const auto queued = provider->getStatus (source);
    EXPECT_EQ (queued.headline, readyHeadline);

    if (queued.jobQueued)
    {
        EXPECT_EQ (queued.detail, "Premium stems already cached.");
    }

    ASSERT_TRUE (waitForResults (1));
    EXPECT_TRUE (results[0].allCoreStemsReady);
    EXPECT_EQ (results[0].message, "Cached offline stems ready.");
    EXPECT_FALSE (counter.exists());
    EXPECT_TRUE (results[0].cacheDirectory.getChildFile ("manifest.json").existsAsFile());

    const auto final = provider->getStatus (source);
    EXPECT_EQ (final.detail, "Cached offline stems ready.");
    EXPECT_FALSE (final.jobQueued || final.jobRunning);
}

// The StemSource interface of the same provider hands back a Stems value with the same source,
// cache folder, message and lane files that inspectCache reports.
TEST_F (StemProviderTest, TheEnginesPortGetsTheSameResult)
{
    auto provider = makeProvider ("");
    fillCache (*provider, source, { 1, 2, 3, 4 });

    std::vector<StemSource::Stems> stems;
    StemSource& port = *provider;
    port.requestStems (source, [&stems] (const StemSource::Stems& s) { stems.push_back (s); });
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return ! stems.empty(); }));

    const auto expected = provider->inspectCache (source);
    EXPECT_EQ (stems[0].source, source);
    EXPECT_EQ (stems[0].cacheFolder, expected.cacheDirectory);
    EXPECT_TRUE (stems[0].allCoreStemsReady);
    EXPECT_EQ (stems[0].message, "Cached offline stems ready.");

    for (size_t lane = 0; lane < StemSource::numLanes; ++lane)
    {
        EXPECT_EQ (stems[0].lanes[lane].file, expected.stems[lane].file);
        EXPECT_TRUE (stems[0].lanes[lane].ready);
    }
}

// Each row runs one request to its end and compares the answer, the later status and the manifest.
// A failed run moves nothing into the cache, so in the three-stem row only lanes 1 and 2, cached
// beforehand, count: headline 2/4.
TEST_F (StemProviderTest, FinalStatusPerOutcome)
{
    struct Row
    {
        juce::String command;
        std::initializer_list<int> cachedBefore;
        bool ready;
        juce::String headline, detail;
    };

    const auto fixture = separators.fixture.getFullPathName();
    const Row rows[] = {
        { "", {}, false, "AI stem backend not configured",
          "No offline separator command configured. Set KELVORA_TALVIREN_SEPARATOR_CMD." + bullet + incompleteText },
        { Separators::command (separators.fourStems, fixture), {}, true, readyHeadline,
          "Offline separator generated cached stems." + bullet + "Cached offline stems ready." },
        { Separators::command (separators.threeStems, fixture), { 1, 2 }, false, "Partial AI stem cache: 2/4",
          "Offline separator finished but did not produce drums/bass/music/vocals WAVs." + bullet + incompleteText },
        { Separators::command (separators.killsItself, fixture), {}, false, "AI stems not cached yet",
          "Offline separator was ended by signal 15: about to go" + bullet + incompleteText },
    };

    for (const auto& row : rows)
    {
        results.clear();
        auto provider = makeProvider (row.command);
        fillCache (*provider, source, row.cachedBefore);

        provider->requestStemsAsync (source, collect());
        ASSERT_TRUE (waitForResults (1)) << row.command;

        const auto& result = results[0];
        EXPECT_EQ (result.allCoreStemsReady, row.ready) << row.command;
        EXPECT_EQ (result.message, row.detail);

        const auto status = provider->getStatus (source);
        EXPECT_EQ (status.headline, row.headline);
        EXPECT_EQ (status.detail, row.detail);
        EXPECT_FALSE (status.jobQueued || status.jobRunning);

        // Lane 0 is the full mix and is skipped. Lane i is ready if the run succeeded or i was
        // cached before, so the three-stem row expects lanes 1 and 2 ready and lanes 3 and 4 not.
        for (int lane = 1; lane < StemProvider::numLanes; ++lane)
            EXPECT_EQ (result.stems[(size_t) lane].ready, row.ready || std::count (row.cachedBefore.begin(), row.cachedBefore.end(), lane) > 0);

        // The manifest tells the same story.
        const auto manifest = juce::JSON::parse (result.cacheDirectory.getChildFile ("manifest.json"));
        EXPECT_EQ (manifest["message"].toString(), row.detail);
        EXPECT_EQ (manifest["premiumStatus"]["detail"].toString(), row.detail);
        EXPECT_EQ ((bool) manifest["allCoreStemsReady"], row.ready);

        // The next row's provider uses the same key, so this row's cache is removed.
        result.cacheDirectory.deleteRecursively();
    }
}

// Two requests for one source share one job. Both get an answer, and the counter holds a single
// line, meaning one separator start.
TEST_F (StemProviderTest, RequestsForOneSourceJoinOneJob)
{
    const auto counter = scratch.file ("runs.txt");
    auto provider = makeProvider (Separators::command (separators.countsRuns, counter.getFullPathName()));

    provider->requestStemsAsync (source, collect());
    provider->requestStemsAsync (source, collect());

    ASSERT_TRUE (waitForResults (2));
    // Another 50 ms of pumping would catch a third, unexpected answer.
    TalvirenTest::pumpFor (50);

    EXPECT_EQ (results.size(), 2u);
    EXPECT_TRUE (results[0].allCoreStemsReady && results[1].allCoreStemsReady);
    EXPECT_EQ (juce::StringArray::fromLines (counter.loadFileAsString().trim()).size(), 1);

    // Once done, a new request makes a new job, which finds the cache complete.
    provider->requestStemsAsync (source, collect());
    // The finished job took the first two answers. This new one finds four stems cached, and the
    // counter stays at one.
    ASSERT_TRUE (waitForResults (3));
    EXPECT_EQ (results[2].message, "Cached offline stems ready.");
    EXPECT_EQ (juce::StringArray::fromLines (counter.loadFileAsString().trim()).size(), 1);
}

// Two runs hang while the third job waits queued. Destroying the provider must end every separator
// process and remove the work folder.
TEST_F (StemProviderTest, RunningStatusAndShutdownDuringAHangingRun)
{
    const auto pidFile = scratch.file ("hang.pids");
    auto provider = makeProvider (Separators::command (separators.hangs, pidFile.getFullPathName()));

    // Three sources, two workers: the third waits in the queue.
    const auto second = scratch.file ("second.wav");
    const auto third = scratch.file ("third.wav");
    StemTest::writeToneWav (second);
    StemTest::writeToneWav (third, 3000);

    provider->requestStemsAsync (source, collect());
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return StemTest::readPids (pidFile).size() == 2; }));

    // While the separator hangs, the status is running, not queued, with the running headline and
    // detail.
    const auto running = provider->getStatus (source);
    EXPECT_TRUE (running.jobRunning);
    EXPECT_FALSE (running.jobQueued);
    EXPECT_EQ (running.headline, utf8 ("Splitting AI stems offline\xe2\x80\xa6"));
    EXPECT_EQ (running.detail, utf8 ("Preparing premium offline stem cache\xe2\x80\xa6"));

    // A second request joins the running job and leaves its status alone.
    provider->requestStemsAsync (source, collect());
    EXPECT_TRUE (provider->getStatus (source).jobRunning);

    // Fill the other worker and the queue with hanging runs of other sources
    // (every run appends its two process ids to the same file).
    provider->requestStemsAsync (second, collect());
    provider->requestStemsAsync (third, collect());
    EXPECT_TRUE (provider->getStatus (third).jobQueued);
    // Four ids means the runs for source and second have both started; third cannot start while
    // both workers are busy.
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return StemTest::readPids (pidFile).size() == 4; }));

    const auto work = SeparatorRunner::workFolderFor (provider->inspectCache (source).cacheDirectory);
    EXPECT_TRUE (work.isDirectory());

    // The checks that follow run right after reset returns, so shutdown must already have ended
    // the processes and removed the work folder.
    provider.reset();

    const auto pids = StemTest::readPids (pidFile);
    EXPECT_TRUE (StemTest::allEnded (pids)) << "a separator process outlived the provider";
    EXPECT_FALSE (work.exists());

    // The running jobs still hand back what they have; the queued one never ran.
    TalvirenTest::pumpFor (100);
    // Still four ids: the queued third source never started a separator.
    EXPECT_EQ (pids.size(), 4);
    // Answers from jobs cut short by shutdown carry only the incomplete text, with no failure
    // message before it.
    for (const auto& result : results)
    {
        EXPECT_NE (result.source, third);
        EXPECT_FALSE (result.allCoreStemsReady);
        EXPECT_EQ (result.message, incompleteText);
    }
}

// requestStemsAsync returns a ticket; passing it to withdrawRequest cancels that request's job,
// queued or running, and its callback is never called.
TEST_F (StemProviderTest, WithdrawnRequestsCancelTheirJobQueuedOrRunning)
{
    // Every separation hangs; it writes its own process id and its child's
    // beside its source, and counts its start in $3.
    const auto starts = scratch.file ("starts.txt");
    const auto script = StemTest::writeScript (scratch.file ("hang-per-source.sh"),
                                               "echo \"$1\" >> \"$3\"\n"
                                               "sleep 600 &\n"
                                               "echo $! >> \"$1.pids\"\n"
                                               "echo $$ >> \"$1.pids\"\n"
                                               "wait");
    auto provider = makeProvider (Separators::command (script, starts.getFullPathName()));
    // Each run records its ids in a file named after its source with .pids added, so runs of
    // different sources can be told apart.
    auto pidsOf = [] (const juce::File& f) { return StemTest::readPids (f.getSiblingFile (f.getFileName() + ".pids")); };
    // One line per separator start, since each start appends its source path to the starts file.
    auto numStarts = [&] { return juce::StringArray::fromLines (starts.loadFileAsString().trim()).size(); };

    const auto second = scratch.file ("second.wav");
    const auto third = scratch.file ("third.wav");
    StemTest::writeToneWav (second);
    StemTest::writeToneWav (third, 3000);

    // Two workers: the first two run, the third waits in the queue.
    const auto first = provider->requestStemsAsync (source, collect());
    provider->requestStemsAsync (second, collect());
    const auto queued = provider->requestStemsAsync (third, collect());
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return pidsOf (source).size() == 2 && pidsOf (second).size() == 2; }));
    // Each request gets its own ticket.
    EXPECT_NE (first, queued);
    EXPECT_TRUE (provider->getStatus (third).jobQueued);

    // Withdrawn while queued: it never runs, and its status is a fresh look.
    provider->withdrawRequest (queued);
    EXPECT_FALSE (provider->getStatus (third).jobQueued);
    EXPECT_EQ (provider->getStatus (third).headline, "AI stems not cached yet");

    // Withdrawn while running: its separator and the process it started end.
    const auto firstRun = pidsOf (source);
    const auto work = SeparatorRunner::workFolderFor (provider->inspectCache (source).cacheDirectory);
    // By the time withdrawRequest returns, the job is no longer running and both of its processes
    // have ended.
    provider->withdrawRequest (first);
    EXPECT_FALSE (provider->getStatus (source).jobRunning);
    EXPECT_TRUE (StemTest::allEnded (firstRun));

    // A ticket that is unknown, spent or 0 changes nothing.
    provider->withdrawRequest (first);
    provider->withdrawRequest (0);
    provider->withdrawRequest (12345);

    TalvirenTest::pumpFor (300);
    // Only source and second ever started; the withdrawn queued job did not.
    EXPECT_EQ (numStarts(), 2) << "the withdrawn queued job ran";
    // Empty because withdrawn requests get no answer and second is still hanging.
    EXPECT_TRUE (results.empty()) << "a withdrawn request was answered";
    EXPECT_FALSE (work.exists());

    // Withdrawn and asked again at once: the new job starts only after the
    // cancelled one has ended and removed its work folder.
    source.getSiblingFile (source.getFileName() + ".pids").deleteFile();
    const auto again = provider->requestStemsAsync (source, collect());
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return pidsOf (source).size() == 2; }));
    const auto secondRun = pidsOf (source);
    provider->withdrawRequest (again);
    provider->requestStemsAsync (source, collect());

    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return pidsOf (source).size() == 4; }));

    // The cancelled run's separator (the second id) was reaped before the
    // new run began; what it started was killed with it.
    EXPECT_FALSE (StemTest::processIsAlive (secondRun[1])) << "two runs of one source overlapped";
    EXPECT_TRUE (StemTest::allEnded (secondRun));
    // The work folder now belongs to the new job; the cancelled job's clean-up must not have
    // removed it.
    EXPECT_TRUE (work.isDirectory()) << "the cancelled job removed the new job's work folder";
    EXPECT_TRUE (provider->getStatus (source).jobRunning);

    const auto running = pidsOf (source);
    // Shutdown ends both remaining runs, for source and second.
    provider.reset();
    EXPECT_TRUE (StemTest::allEnded (running));
    EXPECT_TRUE (StemTest::allEnded (pidsOf (second)));

    // The jobs ended by the shutdown post their last results.
    TalvirenTest::pumpFor (100);
}

// An 800 ms limit turns the hanging run into a timed-out answer, and its processes are ended.
TEST_F (StemProviderTest, TimedOutRunIsReported)
{
    const auto pidFile = scratch.file ("hang.pids");
    auto provider = makeProvider (Separators::command (separators.hangs, pidFile.getFullPathName()), 800);

    provider->requestStemsAsync (source, collect());
    ASSERT_TRUE (waitForResults (1));

    EXPECT_EQ (results[0].message, "Offline separator timed out." + bullet + incompleteText);
    EXPECT_TRUE (StemTest::allEnded (StemTest::readPids (pidFile)));
}

// The Result is built by hand: lane 0 is the source itself, lanes 0 to 2 are ready, and lanes 3
// and 4 are missing. readyCoreStems counts lanes 1 to 4 only, so three ready entries give 2 and
// the headline reads 2/4. The expected text fixes the key order and the spacing JsonTextWriter
// produces.
TEST (StemManifest, DocumentKeysAndText)
{
    StemProvider::Result result;
    result.source = juce::File ("/music/Caf\xc3\xa9 mix.wav");
    result.cacheDirectory = juce::File ("/cache/f4046");
    result.message = "Offline separator failed with exit 2: boom" + bullet + incompleteText;

    const char* statuses[] { "ready", "ready", "ready", "missing_cached_offline_stem", "missing_cached_offline_stem" };

    for (int lane = 0; lane < StemProvider::numLanes; ++lane)
    {
        auto& entry = result.stems[(size_t) lane];
        entry.lane = lane;
        entry.file = lane == 0 ? result.source : result.cacheDirectory.getChildFile (StemProvider::laneCacheName (lane));
        entry.ready = lane < 3;
        entry.status = statuses[lane];
    }

    // Builds one lane object as the text should show it: lane, id, label, path, ready and status,
    // in that order.
    auto laneText = [&] (int lane, const char* id, const char* label)
    {
        return juce::String ("{\"lane\": ") + juce::String (lane) + ", \"id\": \"" + id + "\", \"label\": \"" + label
               + "\", \"path\": \"" + result.stems[(size_t) lane].file.getFullPathName() + "\", \"ready\": "
               + (lane < 3 ? "true" : "false") + ", \"status\": \"" + statuses[lane] + "\"}";
    };

    const auto expected = "{\"schema\": \"KelvoraTalviren.stemCache.v1\", \"source\": \"" + result.source.getFullPathName()
                          + "\", \"cacheDirectory\": \"/cache/f4046\", \"allCoreStemsReady\": false, \"message\": \""
                          + result.message + "\", \"premiumStatus\": {\"headline\": \"Partial AI stem cache: 2/4\", "
                          + "\"detail\": \"" + result.message + "\", \"readyCoreStems\": 2, \"totalCoreStems\": 4, "
                          + "\"allCoreStemsReady\": false, \"jobQueued\": false, \"jobRunning\": false, "
                          + "\"backendConfigured\": false}, \"stems\": [" + laneText (0, "Full", "Full mix") + ", "
                          + laneText (1, "Drums", "Drums") + ", " + laneText (2, "Bass", "Bass") + ", "
                          + laneText (3, "Music", "Music") + ", " + laneText (4, "Vocals", "Vocals") + "]}";

    EXPECT_EQ (JsonTextWriter::toText (StemProvider::resultToManifest (result)), expected);

    // Complete and empty caches: the two other headlines of the manifest.
    for (auto& entry : result.stems)
        entry.ready = true;

    // With every lane ready, the manifest's headline is the ready one and backendConfigured is
    // true. With none ready, it says the backend is not configured and counts 0.
    result.allCoreStemsReady = true;
    auto manifest = StemProvider::resultToManifest (result);
    EXPECT_EQ (manifest["premiumStatus"]["headline"].toString(), readyHeadline);
    EXPECT_TRUE ((bool) manifest["premiumStatus"]["backendConfigured"]);

    for (auto& entry : result.stems)
        entry.ready = false;

    result.allCoreStemsReady = false;
    manifest = StemProvider::resultToManifest (result);
    EXPECT_EQ (manifest["premiumStatus"]["headline"].toString(), "AI stem backend not configured");
    EXPECT_EQ ((int) manifest["premiumStatus"]["readyCoreStems"], 0);
}
