// Takes ended the hard way, in a child process that records through the
// application's own processor: killed with SIGKILL at random moments (as a
// crash, an out-of-memory kill or a power cut ends it), and run under a
// file-size limit, where writes fail as on a full disk.

#include "talviren/support/RecordingTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "engine/recording/RecordingControl.h"
#include "engine/recording/TakeFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <thread>

namespace
{
constexpr double childRate = 44100.0;
constexpr int childBlockSize = 256; // the take child's block

/** The whole of @p text as JSON, or why not. */
juce::Result parseJson (const juce::File& file, juce::var& parsed)
{
    if (! file.existsAsFile())
        return juce::Result::fail (file.getFileName() + " is missing");

    return juce::JSON::parse (file.loadFileAsString(), parsed);
}

/** The last "rendered <n>" a recording child printed. */
juce::int64 lastRendered (const juce::String& output)
{
    juce::int64 rendered = -1;

    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("rendered "))
            rendered = line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();

    return rendered;
}
} // namespace

TEST (TakeCrash, AKilledTakeLeavesSixReadableWavsAndBothDocuments)
{
    constexpr int numChildren = 4;
    constexpr int documentIntervalMs = 700;
    TalvirenTest::ScratchFolder scratch;
    juce::Random random; // a new moment every run

    struct Child
    {
        juce::ChildProcess process;
        juce::File folder;
        double killAfterMs = 0.0;
        double startedAt = -1.0;
        bool killed = false;
        juce::String output;
    };

    std::array<Child, numChildren> children;

    for (int i = 0; i < numChildren; ++i)
    {
        auto& child = children[(size_t) i];
        child.folder = scratch.file ("take-" + juce::String (i));
        ASSERT_TRUE (child.folder.createDirectory().wasOk());

        // Spread over 1.5 .. 4.5 s of recording.
        child.killAfterMs = 1500.0 + 750.0 * i + random.nextInt (750);
        ASSERT_TRUE (child.process.start (juce::StringArray { KELVORA_TAKE_CHILD, "record", child.folder.getFullPathName(),
                                                              juce::String (documentIntervalMs) }));
    }

    // Each child is killed its own time after its take started.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    int killed = 0;

    while (killed < numChildren && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        for (auto& child : children)
        {
            if (child.killed)
                continue;

            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (child.startedAt < 0.0 && child.folder.getChildFile ("started").exists())
                child.startedAt = now;

            if (child.startedAt >= 0.0 && now >= child.startedAt + child.killAfterMs)
            {
                ASSERT_TRUE (child.process.kill());
                child.killed = true;
                ++killed;
            }
            else if (! child.process.isRunning())
            {
                FAIL() << "a recording child ended by itself: " << child.process.readAllProcessOutput();
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ASSERT_EQ (killed, numChildren);

    double worstWavGap = 0.0, worstWavStale = 0.0, worstDocumentStale = 0.0;

    for (auto& child : children)
    {
        child.process.waitForProcessToFinish (10000);
        child.output = child.process.readAllProcessOutput();
        const auto rendered = lastRendered (child.output);
        ASSERT_GT (rendered, 0) << child.output;

        const auto master = child.folder.getChildFile ("take.wav");
        SCOPED_TRACE ("killed after " + juce::String (child.killAfterMs / 1000.0, 2) + " s, "
                      + juce::String ((double) rendered / childRate, 2) + " s rendered");

        // Six WAV files, each a readable WAV whose header says nearly all it holds.
        for (const auto& file : TakeFiles::streams (master))
        {
            const auto layout = RecordingTest::layoutOf (file);
            ASSERT_TRUE (layout.valid) << file.getFileName();

            const auto read = RecordingTest::readWav (file);
            ASSERT_TRUE (read.valid) << file.getFileName();
            EXPECT_EQ ((juce::int64) read.audio.getNumSamples(), layout.declaredFrames) << file.getFileName();
            EXPECT_GT (layout.declaredFrames, 0) << file.getFileName();
            EXPECT_GE (layout.heldFrames, layout.declaredFrames) << file.getFileName();

            const auto gap = (double) (layout.heldFrames - layout.declaredFrames) / childRate;
            const auto stale = (double) (rendered - layout.declaredFrames) / childRate;
            EXPECT_LE (gap, 1.5) << file.getFileName();
            EXPECT_LE (stale, 2.5) << file.getFileName();
            worstWavGap = juce::jmax (worstWavGap, gap);
            worstWavStale = juce::jmax (worstWavStale, stale);
        }

        // Both documents are whole JSON covering all but the last moments.
        const auto eventsFile = child.folder.getChildFile ("take-events.json");
        const auto arrangementFile = child.folder.getChildFile ("take-arrangement.json");

        for (const auto& document : { eventsFile, arrangementFile })
        {
            juce::var parsed;
            const auto result = parseJson (document, parsed);
            ASSERT_TRUE (result.wasOk()) << document.getFileName() << ": " << result.getErrorMessage();
            ASSERT_TRUE (parsed.isObject()) << document.getFileName();

            // The child tells each block before it renders the next.
            const auto duration = (double) parsed["durationSamples"];
            EXPECT_LE (duration, (double) (rendered + childBlockSize)) << document.getFileName();
            EXPECT_GE (duration, (double) rendered - 2.5 * childRate) << document.getFileName();
            worstDocumentStale = juce::jmax (worstDocumentStale, ((double) rendered - duration) / childRate);
        }

        juce::var log;
        ASSERT_TRUE (parseJson (eventsFile, log).wasOk());
        EXPECT_EQ (log["schema"].toString(), "KelvoraTalviren.performanceLog.v2");
        EXPECT_EQ (log["events"][0]["type"].toString(), "record_start");
    }

    std::cout << "[ figures  ] killed takes: WAV header behind its data by at most " << worstWavGap
              << " s, WAV behind the rendered audio by at most " << worstWavStale
              << " s, documents behind by at most " << worstDocumentStale << " s" << std::endl;
}

TEST (TakeCrash, WritesPastAFileSizeLimitAreReportedAndReplaceNothing)
{
    TalvirenTest::ScratchFolder scratch;
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { KELVORA_TAKE_CHILD, "fsize", scratch.folder.getFullPathName(), "400000" }));

    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    ASSERT_EQ (child.getExitCode(), 0u) << output;

    std::map<juce::String, juce::String> said;

    for (const auto& line : juce::StringArray::fromLines (output))
        said[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false);

    // A document that does not fit fails, and the complete one stays.
    EXPECT_EQ (said["json"], "failed Could not write doc.json: File too large");
    EXPECT_EQ (said["json-old"], "intact");
    EXPECT_EQ (said["json-partials"], "0");

    const auto notSaved = "Recording stopped" + juce::String::fromUTF8 (" \xe2\x80\xa2 ") + "not saved: ";

    // The event log that outgrew the limit is reported, not claimed as saved;
    // the file on disk is the last complete one written during the take.
    EXPECT_EQ (said["events-take"], "not saved events-events.json");
    EXPECT_EQ (said["events-label"], notSaved + "events-events.json");

    for (const auto& name : { "events-events.json", "events-arrangement.json" })
    {
        juce::var parsed;
        EXPECT_TRUE (parseJson (scratch.file (name), parsed).wasOk()) << name;
    }

    // WAV files that outgrew it keep what they hold, all cut to the same
    // length, reported as incomplete with that length, never as not saved.
    const auto wavs = TakeFiles::streams (scratch.file ("long.wav"));
    juce::StringArray names;

    for (const auto& file : wavs)
        names.add (file.getFileName());

    EXPECT_EQ (said["wav-take"].trim(), "not saved");
    EXPECT_EQ (said["wav-incomplete"], names.joinIntoString (","));

    const auto kept = RecordingTest::readWav (wavs[0]).audio.getNumSamples();
    const auto seconds = juce::String (kept / childRate, 1);
    EXPECT_EQ (said["wav-label"], "File size limit reached: recording stopped at " + seconds + " s"
                                      + juce::String::fromUTF8 (" \xe2\x80\xa2 ") + "incomplete: " + seconds + " s kept");

    for (const auto& file : wavs)
    {
        EXPECT_LE (file.getSize(), 400000) << file.getFileName();
        EXPECT_TRUE (RecordingTest::headerMatchesFile (file)) << file.getFileName();
        EXPECT_EQ (RecordingTest::readWav (file).audio.getNumSamples(), kept) << file.getFileName();
    }

    juce::var log;
    ASSERT_TRUE (parseJson (scratch.file ("long-events.json"), log).wasOk());
    EXPECT_EQ ((double) log["durationSamples"], (double) kept);
    EXPECT_EQ (log["events"].getArray()->getLast()["type"].toString(), "record_stop");
    EXPECT_EQ ((double) log["events"].getArray()->getLast()["sample"], (double) kept);
}
