/*
 * Tests for MultitrackRecorder, which writes six WAV streams for a take plus two JSON documents,
 * an event log and an arrangement, whose names come from the master file's name. Each test builds
 * the six paths with takeFiles, starts a take, feeds it with record or by hand, then stops it and
 * reads the files back to check lengths, channel counts and per-stream values. The cases cover a
 * full take, starts that fail on bad paths or a stream that won't open, write failures and a size
 * limit that cut every file to a shared length, a recorder destroyed mid-take, and a stop that
 * runs in two phases (beginStop, then finishStop) or hits its timeout.
 */
#include "talviren/support/RecordingTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "services/recording/MultitrackRecorder.h"
#include "shared/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

using RecordingTest::readWav;

namespace
{
// Paths come in the order master, microphone, deck A to D, so the tests read files[1] as the
// microphone file, files[3] as deck B and files[4] as deck C.
TakeRecorder::Files takeFiles (const juce::File& folder, const juce::String& name = "take")
{
    return { folder.getChildFile (name + ".wav"),        folder.getChildFile (name + "-mic.wav"),
             folder.getChildFile (name + "-deck-A.wav"), folder.getChildFile (name + "-deck-B.wav"),
             folder.getChildFile (name + "-deck-C.wav"), folder.getChildFile (name + "-deck-D.wav") };
}

/** Hands every stream @p blocks blocks of @p length, stream s holding s / 10 + 0.05. */
void record (MultitrackRecorder& take, int blocks, int length)
{
    // Each block goes to every stream before the next block starts, so all six streams stay the
    // same length as the take goes on.
    for (int b = 0; b < blocks; ++b)
        for (int s = 0; s < TakeRecorder::numStreams; ++s)
        {
            // Every block is stereo, even the microphone's; the first test expects the microphone
            // file to hold one channel.
            juce::AudioBuffer<float> block (2, length);

            // Each stream gets its own constant, for example 0.05 for stream 0 and 0.45 for stream
            // 4, so reading a file back shows which stream reached it.
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), (float) s / 10.0f + 0.05f, length);

            take.captureBlock (s, block, length);
        }
}
} // namespace

TEST (MultitrackRecorder, TakeWritesSixAlignedWavsAndBothDocuments)
{
    TalvirenTest::ScratchFolder scratch;
    const auto files = takeFiles (scratch.folder);
    MultitrackRecorder take;
    // The 48000 Hz rate passed here is what the event log reports as sampleRate below.
    take.prepare (48000.0, 2, 1);

    ASSERT_TRUE (take.start (files));
    EXPECT_TRUE (take.isRecording());
    EXPECT_TRUE (take.performanceRecorder.isActive());

    record (take, 40, 128);
    // An event at sample 256 falls between start and stop, so the log should hold exactly three
    // events.
    take.performanceRecorder.logEvent (256, "pad_trigger", "", "pad", "1", "", "");
    // 40 blocks of 128 give 5120 samples, which become durationSamples and the sample of
    // record_stop.
    const auto report = take.stop (40 * 128);

    EXPECT_FALSE (take.isRecording());

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
    {
        EXPECT_EQ (report.files[(size_t) s], files[(size_t) s]);
        EXPECT_TRUE (report.written[(size_t) s]) << s;
        EXPECT_EQ (report.droppedBlocks[(size_t) s], 0);

        const auto wav = readWav (files[(size_t) s]);
        ASSERT_TRUE (wav.valid) << s;
        EXPECT_TRUE (RecordingTest::headerMatchesFile (files[(size_t) s])) << s;
        EXPECT_EQ (wav.audio.getNumSamples(), 40 * 128) << s;
        EXPECT_EQ (wav.audio.getNumChannels(), s == TakeRecorder::microphone ? 1 : 2) << s;
        // The first sample must match this stream's fill value within 24-bit rounding.
        EXPECT_NEAR (wav.audio.getSample (0, 0), (float) s / 10.0f + 0.05f, RecordingTest::tolerance24Bit);
    }

    // Both document names are the master's name "take" with a suffix.
    EXPECT_EQ (report.eventsFile, scratch.file ("take-events.json"));
    EXPECT_EQ (report.arrangementFile, scratch.file ("take-arrangement.json"));
    ASSERT_TRUE (report.eventsWritten);
    ASSERT_TRUE (report.arrangementWritten);

    const auto log = juce::JSON::parse (report.eventsFile);
    EXPECT_EQ ((double) log["durationSamples"], 40.0 * 128.0);
    EXPECT_EQ ((double) log["sampleRate"], 48000.0);
    EXPECT_EQ (log["micAudio"].toString(), files[1].getFullPathName());
    EXPECT_EQ (log["arrangement"].toString(), report.arrangementFile.getFullPathName());

    const auto& events = *log["events"].getArray();
    ASSERT_EQ (events.size(), 3);
    EXPECT_EQ (events[0]["type"].toString(), "record_start");
    EXPECT_EQ (events[1]["type"].toString(), "pad_trigger");
    EXPECT_EQ (events[2]["type"].toString(), "record_stop");
    EXPECT_EQ ((double) events[2]["sample"], 40.0 * 128.0);

    const auto arrangement = juce::JSON::parse (report.arrangementFile);
    EXPECT_EQ (arrangement["eventLog"].toString(), report.eventsFile.getFullPathName());
    // Lane 2 points at files[4], the deck C file, so lane indices run two behind the file indices.
    EXPECT_EQ (arrangement["lanes"][2]["renderedAudio"].toString(), files[4].getFullPathName());
}

TEST (MultitrackRecorder, AFailedStartLeavesNoFileBehindAndExistingFilesUntouched)
{
    TalvirenTest::ScratchFolder scratch;
    MultitrackRecorder take;

    // Deck C's file is a folder: nothing is started, the old master stays.
    auto files = takeFiles (scratch.folder);
    // The older master file is there so the test can show that a failed start does not overwrite
    // it.
    ASSERT_TRUE (files[0].replaceWithText ("an older take"));
    ASSERT_TRUE (files[4].createDirectory().wasOk());

    EXPECT_FALSE (take.start (files));
    EXPECT_FALSE (take.isRecording());
    EXPECT_FALSE (take.performanceRecorder.isActive());
    EXPECT_TRUE (take.getLastStartError().contains ("take-deck-C.wav"));
    EXPECT_EQ (files[0].loadFileAsString(), "an older take");
    // Only the two entries made before the start remain, so the failed start created nothing.
    EXPECT_EQ (RecordingTest::filesIn (scratch.folder), juce::StringArray ({ "take-deck-C.wav", "take.wav" }));

    // A parent that is a regular file.
    const auto blocker = scratch.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The parent "blocker" is a regular file, so the folder "sub" cannot exist and the start must
    // fail without adding anything.
    EXPECT_FALSE (take.start (takeFiles (blocker.getChildFile ("sub"))));
    EXPECT_EQ (RecordingTest::filesIn (scratch.folder), juce::StringArray ({ "blocker", "take-deck-C.wav", "take.wav" }));

    // A recorder that fails only when it opens its file (deck B here): the
    // files already started and the folder the start made go again.
    const auto nested = scratch.file ("new").getChildFile ("takes");
    // Returning no stream for deck B makes the open fail partway through the start, after other
    // files and the nested folders were made.
    take.setStreamFactory ([] (const juce::File& file) -> std::unique_ptr<CheckedFileStream>
    {
        if (file.getFileName().contains ("deck-B"))
            return {};

        return std::make_unique<CheckedFileStream> (file, 32768);
    });

    EXPECT_FALSE (take.start (takeFiles (nested)));
    // Both new folders are gone, not just "takes", since "new" itself no longer exists.
    EXPECT_FALSE (scratch.file ("new").exists());
    EXPECT_FALSE (take.performanceRecorder.isActive());

    // Nothing is left open: a later take on good files works.
    take.setStreamFactory ({});
    ASSERT_TRUE (take.start (takeFiles (nested)));
    record (take, 2, 64);
    const auto report = take.stop (128);
    // Index 3 is deck B, the stream that failed to open above; 2 blocks of 64 give 128 samples.
    EXPECT_TRUE (report.written[3]);
    EXPECT_EQ (readWav (takeFiles (nested)[3]).audio.getNumSamples(), 128);
}

TEST (MultitrackRecorder, FailedFilesAndDocumentsAreReported)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls controls;
    MultitrackRecorder take;

    // The microphone's disk fills up; the event log's name is taken by a folder.
    take.micRecorder.setStreamFactory (RecordingTest::controlledStreams (controls));
    // A folder with the event log's name, not empty, means that document cannot be written, while
    // the arrangement still is.
    ASSERT_TRUE (scratch.file ("take-events.json").createDirectory().wasOk());
    ASSERT_TRUE (scratch.file ("take-events.json").getChildFile ("keep").replaceWithText ("x"));

    ASSERT_TRUE (take.start (takeFiles (scratch.folder)));
    // The byte limit is set only after start, so the file opens and the failure comes while
    // recording.
    controls.failAfterBytes = 1000;
    record (take, 100, 256);
    const auto report = take.stop (100 * 256);

    // The microphone's failed write stops the take: every file keeps the
    // microphone's length, readable and reported as cut short.
    EXPECT_EQ (report.failure, "Write error");
    // The take keeps fewer than the 25600 samples handed in, and every file below has exactly that
    // length.
    EXPECT_LT (report.keptSamples, 100 * 256);

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
    {
        EXPECT_FALSE (report.written[(size_t) s]) << s;
        EXPECT_TRUE (report.readable[(size_t) s]) << s;
        EXPECT_EQ (readWav (report.files[(size_t) s]).audio.getNumSamples(), report.keptSamples) << s;
    }

    EXPECT_FALSE (report.eventsWritten);
    EXPECT_TRUE (report.arrangementWritten);
}

TEST (MultitrackRecorder, AFailedWriteEndsEveryFileAndTheTimelineWhereTheAudioEnds)
{
    TalvirenTest::ScratchFolder scratch;
    const auto files = takeFiles (scratch.folder);
    MultitrackRecorder take;
    take.prepare (44100.0, 2, 1);

    // Stereo files reach the limit after about 1.5 s; the mono microphone
    // file's 2.3 s stay below it.
    const FileSizeLimit limit (400000);
    ASSERT_TRUE (take.start (files));
    take.performanceRecorder.logEvent (512, "pad_trigger", "", "pad", "1", "", "");
    record (take, 200, 512);

    // Seen while the take still records, once the file is cut to what it holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (! take.failure().has_value() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    const auto failure = take.failure();
    ASSERT_TRUE (failure.has_value());
    EXPECT_TRUE (take.isRecording());
    EXPECT_EQ (failure->reason, "File size limit reached");
    // Over 60000 kept samples fits the roughly 66666 frames a stereo file holds under the limit.
    EXPECT_GT (failure->keptSamples, 60000);
    EXPECT_LT (failure->keptSamples, 200 * 512);

    // An event after the audio's end belongs to no audio.
    take.performanceRecorder.logEvent (190 * 512, "pad_trigger", "", "pad", "2", "", "");
    const auto report = take.stop (200 * 512);

    EXPECT_EQ (report.failure, "File size limit reached");
    // The microphone did not fail itself, yet its file is cut to the same length as the others.
    EXPECT_FALSE (take.micRecorder.getReport().writeFailed); // cut to the others' length all the same
    EXPECT_LE (report.keptSamples, failure->keptSamples);
    // The final length may drop below the first reported one, but by less than one 512-sample
    // block.
    EXPECT_GT (report.keptSamples, failure->keptSamples - 512);

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
    {
        SCOPED_TRACE (files[(size_t) s].getFileName());
        EXPECT_FALSE (report.written[(size_t) s]);
        EXPECT_TRUE (report.readable[(size_t) s]);
        EXPECT_TRUE (RecordingTest::headerMatchesFile (files[(size_t) s]));

        const auto wav = readWav (files[(size_t) s]);
        ASSERT_EQ (wav.audio.getNumSamples(), report.keptSamples);
        EXPECT_NEAR (wav.audio.getSample (0, (int) report.keptSamples - 1), (float) s / 10.0f + 0.05f, RecordingTest::tolerance24Bit);
    }

    // The problem line gives the kept length in seconds to one decimal place, for example 66560
    // samples as "1.5 s".
    EXPECT_TRUE (report.problems.contains ("take.wav: File size limit reached after "
                                           + juce::String ((double) report.keptSamples / 44100.0, 1) + " s."))
        << report.problems.joinIntoString ("\n");

    // Both documents end where the audio ends.
    ASSERT_TRUE (report.eventsWritten);
    ASSERT_TRUE (report.arrangementWritten);
    const auto log = juce::JSON::parse (report.eventsFile);
    EXPECT_EQ ((double) log["durationSamples"], (double) report.keptSamples);

    const auto& events = *log["events"].getArray();
    ASSERT_EQ (events.size(), 3);
    EXPECT_EQ (events[0]["type"].toString(), "record_start");
    EXPECT_EQ ((double) events[1]["sample"], 512.0);
    EXPECT_EQ (events[2]["type"].toString(), "record_stop");
    EXPECT_EQ ((double) events[2]["sample"], (double) report.keptSamples);
    // record_stop carries the failure reason in its details.
    EXPECT_EQ (events[2]["details"].toString(), "Performance recorder stopped: File size limit reached");
    EXPECT_EQ ((double) juce::JSON::parse (report.arrangementFile)["durationSamples"], (double) report.keptSamples);
}

TEST (MultitrackRecorder, DestroyedWhileRecordingFinishesTheTake)
{
    TalvirenTest::ScratchFolder scratch;
    const auto files = takeFiles (scratch.folder);

    {
        // Going out of scope without stop must still finish the take: 10 blocks of 128 give 1280
        // samples per file.
        MultitrackRecorder take;
        ASSERT_TRUE (take.start (files));
        record (take, 10, 128);
    }

    for (const auto& file : files)
        EXPECT_EQ (readWav (file).audio.getNumSamples(), 1280) << file.getFileName();

    const auto log = juce::JSON::parse (scratch.file ("take-events.json"));
    EXPECT_EQ ((double) log["durationSamples"], 1280.0);
    // With no events logged during the take, record_stop is the second entry.
    EXPECT_EQ (log["events"][1]["type"].toString(), "record_stop");
    EXPECT_TRUE (scratch.file ("take-arrangement.json").existsAsFile());
}

TEST (MultitrackRecorder, StoppingFinishesTheSixFilesSideBySideWithoutWaitingForThem)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls controls;
    const auto files = takeFiles (scratch.folder);
    MultitrackRecorder take;
    take.setStreamFactory (RecordingTest::controlledStreams (controls));
    ASSERT_TRUE (take.start (files));
    record (take, 40, 128);

    // Each file's last sync takes 600 ms: one after another, six take 3.6 s.
    controls.syncDelayMs = 600;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // beginStop returns at once; finishStop(false) does not wait and gives nothing while files are
    // still finishing, and finishStop(true) waits for the report.
    take.beginStop (40 * 128);

    // The stop returned before any file was finished.
    EXPECT_FALSE (take.isRecording());
    EXPECT_TRUE (take.isStopping());
    EXPECT_FALSE (take.finishStop (false).has_value());

    const auto report = take.finishStop (true);
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    ASSERT_TRUE (report.has_value());
    EXPECT_FALSE (take.isStopping());
    // 2400 ms is well below the 3600 ms that six syncs in a row would take, so the files must
    // finish side by side.
    EXPECT_LT (elapsedMs, 2400.0);
    std::cout << "[ figures  ] six files with a 600 ms sync each finished in " << elapsedMs << " ms" << std::endl;

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
    {
        EXPECT_TRUE (report->written[(size_t) s]) << s;
        EXPECT_EQ (readWav (files[(size_t) s]).audio.getNumSamples(), 40 * 128) << s;
    }

    EXPECT_TRUE (report->eventsWritten);
    EXPECT_TRUE (report->arrangementWritten);
    EXPECT_TRUE (report->problems.isEmpty());

    // A report is handed over once.
    EXPECT_FALSE (take.finishStop (true).has_value());
}

TEST (MultitrackRecorder, AWriterStillBusyWhenTheStopTimesOutLeavesTheRestUnwritten)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls slow;
    const auto files = takeFiles (scratch.folder);
    MultitrackRecorder take;
    // Only deck C's recorder is slowed; the other five write at normal speed.
    take.recorderFor (TakeRecorder::deckC).setStreamFactory (RecordingTest::controlledStreams (slow));
    ASSERT_TRUE (take.start (files));

    // Deck C's disk takes 200 kB/s: its 3.5 s of queued audio need 4.6 s.
    slow.bytesPerSecond = 200000.0;
    record (take, 300, 512);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto report = take.stop (300 * 512);
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    // The stop should last about stopTimeoutMs, neither ending early nor far past it.
    EXPECT_GE (elapsedMs, (double) MultitrackRecorder::stopTimeoutMs - 50.0);
    EXPECT_LT (elapsedMs, (double) MultitrackRecorder::stopTimeoutMs + 1500.0);

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
        EXPECT_EQ (report.written[(size_t) s], s != TakeRecorder::deckC) << s;

    // What it wrote is a readable WAV, reported as incomplete.
    const auto& deckC = take.recorderFor (TakeRecorder::deckC).getReport();
    EXPECT_GT (deckC.abandonedSamples, 0);
    // Written and abandoned samples together make up all 153600 frames handed to deck C.
    EXPECT_EQ (deckC.samplesWritten + deckC.abandonedSamples, 300 * 512);
    EXPECT_EQ (readWav (files[TakeRecorder::deckC]).audio.getNumSamples(), deckC.samplesWritten);
    ASSERT_EQ (report.problems.size(), 1);
    EXPECT_TRUE (report.problems[0].startsWith ("take-deck-C.wav: the disk was too slow")) << report.problems[0];
}
