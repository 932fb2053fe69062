/*
 * Tests the processor's take control from start to finish through RecordingRig. A take writes six
 * WAV streams (master, microphone and decks A to D) and two JSON documents, all named after the
 * master. The tests cover how names are derived and how failed starts are undone. They also cover
 * starting and stopping while another thread renders, and what the master and deck files hold.
 * stopRecording returns an outcome that reports saved, failed and incomplete files and the take's
 * length. Destroying the processor during a take, or while one is being saved, must still leave
 * complete files.
 */
#include "talviren/support/RecordingRig.h"

#include "common/AllocationCounter.h"
#include "engine/recording/RecordingControl.h"
#include "engine/recording/TakeFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using RecordingTest::readWav;
using RecordingTest::RecordingRig;

TEST (RecordingControl, TakeFilesAreNamedAfterTheChosenFile)
{
    const juce::File folder ("/music/sets");

    // chosen is the name picked for the take; master is the master file name that must result from
    // it.
    struct Case
    {
        const char* chosen;
        const char* master;
    };

    // A missing or .aiff extension becomes .wav, and .WAV is kept as written. The stream names
    // always use the stem plus a lowercase .wav.
    for (const auto& c : { Case { "take", "take.wav" }, Case { "take.aiff", "take.wav" }, Case { "take.WAV", "take.WAV" },
                           Case { "take.wav", "take.wav" } })
    {
        // streams lists the master, then the microphone, then decks A to D, all in the master's
        // folder.
        const auto files = TakeFiles::streams (TakeFiles::masterFor (folder.getChildFile (c.chosen)));
        juce::StringArray names;

        for (const auto& f : files)
        {
            EXPECT_EQ (f.getParentDirectory(), folder);
            names.add (f.getFileName());
        }

        EXPECT_EQ (names.joinIntoString (","), juce::String (c.master) + ",take-mic.wav,take-deck-A.wav,"
                                               "take-deck-B.wav,take-deck-C.wav,take-deck-D.wav") << c.chosen;
    }

    // A take on a name without extension leaves exactly its eight files.
    RecordingRig rig;
    // The chosen name has no extension, so the master must come out as take.wav.
    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("take")));
    EXPECT_TRUE (rig.processor->isRecording());
    rig.render (4);
    const auto outcome = rig.processor->stopRecording();

    EXPECT_TRUE (outcome.stopped);
    EXPECT_TRUE (outcome.savedEverything());
    EXPECT_EQ (outcome.masterFile(), rig.scratch.file ("take.wav"));
    // Eight files: the six WAV streams plus the events and arrangement documents, with nothing
    // else left behind.
    EXPECT_EQ (RecordingTest::filesIn (rig.scratch.folder).joinIntoString (","),
               "take-arrangement.json,take-deck-A.wav,take-deck-B.wav,take-deck-C.wav,take-deck-D.wav,"
               "take-events.json,take-mic.wav,take.wav");
    EXPECT_EQ (rig.processor->lastArrangementFile(), rig.scratch.file ("take-arrangement.json"));
    EXPECT_EQ (rig.processor->lastEventsFile(), rig.scratch.file ("take-events.json"));
    // Index 2 of the deck files is deck C.
    EXPECT_EQ (rig.processor->deckRecordingFiles()[2], rig.scratch.file ("take-deck-C.wav"));
}

TEST (RecordingControl, FailedStartsLeaveNothingBehind)
{
    RecordingRig rig;

    // A parent that is a regular file.
    const auto blocker = rig.scratch.file ("blocker");
    // Because blocker is a regular file, no folder can be made at its path for the take to go in.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (rig.processor->startRecording (blocker.getChildFile ("take.wav")));
    EXPECT_FALSE (rig.processor->getRecordingError().isEmpty());
    // An empty File is refused too, and neither refusal may leave a take running.
    EXPECT_FALSE (rig.processor->startRecording (juce::File()));
    EXPECT_FALSE (rig.processor->isRecording());
    // Only the blocker remains, so the failed starts left no files behind.
    EXPECT_EQ (RecordingTest::filesIn (rig.scratch.folder), juce::StringArray ({ "blocker" }));

    // The microphone's recorder fails when it opens: the master goes again,
    // and the last take's events stay as they were.
    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("first.wav")));
    rig.render (2);
    rig.processor->stopRecording();
    const auto lastEvents = rig.events().size();

    // The microphone recorder's factory yields no stream, so opening the second take fails partway
    // through.
    rig.media.getRecording().micRecorder.setStreamFactory ([] (const juce::File&) { return nullptr; });
    EXPECT_FALSE (rig.processor->startRecording (rig.scratch.file ("second.wav")));
    rig.render (2);

    EXPECT_FALSE (rig.processor->isRecording());
    // The master, opened before the microphone failed, has been removed again.
    EXPECT_FALSE (rig.scratch.file ("second.wav").exists());
    // A failed start must not begin a new event list; the first take's events are still the ones
    // returned.
    EXPECT_EQ (rig.events().size(), lastEvents);
    // The deck file names still point at the first take.
    EXPECT_EQ (rig.processor->deckRecordingFiles()[0], rig.scratch.file ("first-deck-A.wav"));
    // With no take running, stopRecording reports that nothing stopped.
    EXPECT_FALSE (rig.processor->stopRecording().stopped);
}

TEST (RecordingControl, SixFilesBeginAndEndOnTheSameBlockWhileAudioRuns)
{
    RecordingRig rig;
    rig.processor->publishDeckAudio (0, 0, RecordingTest::trackAt ("/music/a.wav"));
    rig.set ("deckAPlay", 1.0f);

    // The audio thread keeps rendering while the take starts and stops.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // Stands in for the audio thread, rendering a block roughly every 200 µs until running is
    // cleared.
    std::thread audio ([&]
    {
        while (running.load())
        {
            rig.render (1);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // Waits until n more blocks have been rendered since the call, counting from that moment.
    const auto waitBlocks = [&] (int n)
    {
        const auto target = blocks.load() + n;

        while (blocks.load() < target)
            std::this_thread::yield();
    };

    waitBlocks (5);
    // Start and stop are called from this thread while blocks are being rendered on the other.
    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("live.wav")));
    waitBlocks (50);
    const auto outcome = rig.processor->stopRecording();
    waitBlocks (5);
    running = false;
    audio.join();

    ASSERT_TRUE (outcome.savedEverything());
    EXPECT_GT (outcome.lengthSamples, 0);
    // The length is a whole number of blocks, because start and stop take effect at block
    // boundaries.
    EXPECT_EQ (outcome.lengthSamples % RecordingRig::blockSize, 0);

    // All six files hold exactly the outcome's length, so they began and ended on the same blocks.
    for (const auto& file : TakeFiles::streams (rig.scratch.file ("live.wav")))
        EXPECT_EQ (readWav (file).audio.getNumSamples(), outcome.lengthSamples) << file.getFileName();

    // The events document agrees with the WAV files on the length, and record_stop is stamped at
    // that same sample.
    const auto log = juce::JSON::parse (outcome.eventsFile);
    EXPECT_EQ ((double) log["durationSamples"], (double) outcome.lengthSamples);
    EXPECT_EQ (log["events"][0]["type"].toString(), "record_start");

    const auto& events = *log["events"].getArray();
    EXPECT_EQ (events.getLast()["type"].toString(), "record_stop");
    EXPECT_EQ ((double) events.getLast()["sample"], (double) outcome.lengthSamples);
}

TEST (RecordingControl, TheMasterFileHoldsTheRenderedOutput)
{
    RecordingRig rig;
    rig.processor->publishDeckAudio (0, 0, RecordingTest::trackAt ("/music/a.wav"));
    rig.processor->publishDeckAudio (1, 0, RecordingTest::trackAt ("/music/b.wav"));
    rig.set ("deckAPlay", 1.0f);
    rig.set ("deckBPlay", 1.0f);
    rig.set ("micMonitor", 1.0f);
    // Three blocks before the take, so the decks and the microphone are already running when it
    // starts.
    rig.render (3);

    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("render.wav")));
    juce::AudioBuffer<float> rendered (2, 0);
    // Captures the output of the 60 rendered blocks, to compare with what the master file holds.
    rig.render (60, &rendered);
    const auto outcome = rig.processor->stopRecording();

    const auto master = readWav (outcome.masterFile());
    ASSERT_EQ (master.audio.getNumSamples(), rendered.getNumSamples());
    float worst = 0.0f;

    // Finds the largest sample difference between the file and the render. It must stay within
    // 24-bit quantisation.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < rendered.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (master.audio.getSample (c, i) - rendered.getSample (c, i)));

    EXPECT_LE (worst, RecordingTest::tolerance24Bit);
    // Makes sure the render is not silent, otherwise the comparison above would prove nothing.
    EXPECT_GT (rendered.getMagnitude (0, rendered.getNumSamples()), 0.05f);

    // Deck A's file holds deck A alone, from the take's first block.
    const auto deckA = readWav (rig.scratch.file ("render-deck-A.wav"));
    EXPECT_EQ (deckA.audio.getNumSamples(), rendered.getNumSamples());
    // Deck A plays from the first block of the take, so that block is not silent.
    EXPECT_GT (deckA.audio.getMagnitude (0, 0, RecordingRig::blockSize), 0.0f);
    // Deck C has no track and was never started, so its file must be silent throughout.
    EXPECT_EQ (readWav (rig.scratch.file ("render-deck-C.wav")).audio.getMagnitude (0, rendered.getNumSamples()), 0.0f);
}

TEST (RecordingControl, FailuresAtTheStopAreReportedFileByFile)
{
    RecordingRig rig;
    RecordingTest::ControlledStream::Controls controls;
    // Index 1 is deck B, whose streams the test can make fail.
    rig.media.getRecording().deckRecorders[1].setStreamFactory (RecordingTest::controlledStreams (controls));

    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("broken.wav")));
    // Writes to deck B fail once 2000 bytes have been written.
    controls.failAfterBytes = 2000;

    // The arrangement's name is taken by a folder with something in it.
    const auto arrangement = rig.scratch.file ("broken-arrangement.json");
    // A folder with a file in it occupies the arrangement's path, so saving the arrangement must
    // fail.
    ASSERT_TRUE (arrangement.createDirectory().wasOk());
    ASSERT_TRUE (arrangement.getChildFile ("keep").replaceWithText ("x"));

    rig.render (100);
    const auto outcome = rig.processor->stopRecording();

    EXPECT_TRUE (outcome.stopped);
    EXPECT_FALSE (outcome.savedEverything());

    // Deck B's failed write ends the take where deck B's audio ends: the six
    // files are kept, cut short to that length; the arrangement is not saved.
    EXPECT_EQ (outcome.failedFiles(), (juce::Array<juce::File> { arrangement }));
    juce::Array<juce::File> wavs;

    for (const auto& file : TakeFiles::streams (rig.scratch.file ("broken.wav")))
    {
        wavs.add (file);
        EXPECT_EQ (readWav (file).audio.getNumSamples(), outcome.lengthSamples) << file.getFileName();
    }

    // All six WAV files are reported incomplete, and each has been cut to the shared length.
    EXPECT_EQ (outcome.incompleteFiles(), wavs);
    EXPECT_EQ (outcome.failure, "Write error");
    // The length of the take equals what was kept, and the events document was still written.
    EXPECT_EQ (outcome.lengthSamples, outcome.keptSamples);
    EXPECT_TRUE (outcome.eventsWritten);
}

TEST (RecordingControl, QuittingWhileRecordingFinishesTheTake)
{
    TalvirenTest::ScratchFolder scratch;
    const auto master = scratch.file ("quit.wav");

    {
        RecordingRig rig;
        ASSERT_TRUE (rig.processor->startRecording (master));
        rig.render (10);
        // Destroys the processor with the take still running. The checks below expect all ten
        // blocks in every file and both documents written.
        rig.processor.reset();
    }

    for (const auto& file : TakeFiles::streams (master))
        EXPECT_EQ (readWav (file).audio.getNumSamples(), 10 * RecordingRig::blockSize) << file.getFileName();

    const auto log = juce::JSON::parse (scratch.file ("quit-events.json"));
    EXPECT_EQ ((double) log["durationSamples"], 10.0 * RecordingRig::blockSize);
    EXPECT_EQ (log["events"].getArray()->getLast()["type"].toString(), "record_stop");
    EXPECT_TRUE (scratch.file ("quit-arrangement.json").existsAsFile());
}

TEST (RecordingControl, ProcessBlockAllocatesNothingWhileATakeRecords)
{
    RecordingRig rig;

    for (int d = 0; d < 4; ++d)
    {
        // Each deck gets its own track and is started, so all four deck streams carry audio.
        rig.processor->publishDeckAudio (d, 0, RecordingTest::trackAt ("/music/" + juce::String (d) + ".wav"));
        rig.set ("deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
    }

    rig.set ("micMonitor", 1.0f);
    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("rt.wav")));
    rig.render (20);

    // Raw values are stored straight into the parameters, so only processBlock runs inside each
    // counted scope.
    auto* crossfader = rig.processor->parameters.getRawParameterValue ("crossfader");
    auto* fader = rig.processor->parameters.getRawParameterValue ("deckBFader");
    std::size_t allocations = 0, releases = 0;

    for (int b = 0; b < 200; ++b)
    {
        // Moves past their thresholds: the capture queues a change each block.
        crossfader->store (b % 2 == 0 ? 0.2f : 0.8f);
        fader->store (b % 3 == 0 ? 0.5f : 0.9f);

        // The scope covers processBlock alone, and releases are counted along with allocations.
        AllocationCounter::Scope scope;
        rig.processor->processBlock (rig.buffer, rig.midi);
        allocations += scope.count();
        releases += AllocationCounter::releaseCount();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (releases, 0u);

    const auto outcome = rig.processor->stopRecording();
    EXPECT_TRUE (outcome.savedEverything());
    // No block was dropped while writing, even with the capture queuing changes on every block.
    EXPECT_EQ (outcome.totalDroppedBlocks(), 0);
}

TEST (RecordingControl, QuittingWhileATakeIsBeingSavedFinishesIt)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls slowSync;
    const auto master = scratch.file ("late.wav");

    {
        RecordingRig rig;
        // Every recorder's stream comes from the test, so the save can be slowed down.
        rig.media.getRecording().setStreamFactory (RecordingTest::controlledStreams (slowSync));
        ASSERT_TRUE (rig.processor->startRecording (master));
        rig.render (10);

        // Each sync is delayed by 300 ms, so saving is still going on when the processor is
        // destroyed.
        slowSync.syncDelayMs = 300;
        // beginStopRecording returns while the save goes on, which isSavingRecording confirms.
        ASSERT_TRUE (rig.processor->beginStopRecording());
        EXPECT_TRUE (rig.processor->isSavingRecording());
        // Destroying the processor mid-save must still finish all the files, as the checks below
        // require.
        rig.processor.reset();
    }

    for (const auto& file : TakeFiles::streams (master))
        EXPECT_EQ (readWav (file).audio.getNumSamples(), 10 * RecordingRig::blockSize) << file.getFileName();

    const auto log = juce::JSON::parse (scratch.file ("late-events.json"));
    EXPECT_EQ (log["events"].getArray()->getLast()["type"].toString(), "record_stop");
    EXPECT_TRUE (juce::JSON::parse (scratch.file ("late-arrangement.json")).isObject());
}
