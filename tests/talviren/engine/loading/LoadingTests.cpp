// Loading through the processor: what a load publishes to a deck or pad,
// which requests queue work, which request wins, and how loads end.

#include "talviren/support/LoadingFixtures.h"

#include "engine/MainPluginProcessor.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TalvirenTest;
using namespace LoadingFixtures;

TEST_F (LoadingTest, FullMixLoadPublishesCuesSetsSourceBpmAndRecordsPath)
{
    MainPluginProcessor p;
    setPlain (p, "deckBBpm", 100.0f);
    const auto file = writeFixture (scratch.file ("groove.wav"), MusicSignals::clickTrack (126.0, 48000.0, 10.0), 48000.0);

    p.loadDeckStemFileAsync (1, 0, file);
    ASSERT_TRUE (pumpUntil ([&] { return p.decks[1].loadSlot (0) != nullptr; }));

    const auto audio = p.decks[1].loadSlot (0);
    EXPECT_EQ (audio->path, file.getFullPathName());
    EXPECT_EQ (audio->name, "groove.wav");
    EXPECT_DOUBLE_EQ (audio->sampleRate, 48000.0);
    EXPECT_EQ (audio->buffer.getNumChannels(), 2);
    EXPECT_EQ (audio->buffer.getNumSamples(), 480000);
    EXPECT_NEAR (audio->analysis.bpm, 126.0f, 0.1f);
    EXPECT_DOUBLE_EQ (audio->analysis.sampleRate, 48000.0);

    EXPECT_TRUE (p.decks[1].isCuePending());
    EXPECT_NEAR (plain (p, "deckBBpm"), audio->analysis.bpm, 0.001f);
    EXPECT_EQ (stateText (p, "deckBFile"), file.getFullPathName());

    for (int other : { 0, 2, 3 })
        EXPECT_EQ (p.decks[(size_t) other].loadSlot (0), nullptr);
}

TEST_F (LoadingTest, StemLaneLoadOnlyPublishesAndRecordsPath)
{
    MainPluginProcessor p;
    const auto file = clickFile ("drums.wav", 128.0);

    p.loadDeckStemFileAsync (3, 3, file);
    ASSERT_TRUE (pumpUntil ([&] { return p.decks[3].loadSlot (3) != nullptr; }));

    EXPECT_FALSE (p.decks[3].isCuePending());
    EXPECT_FLOAT_EQ (plain (p, "deckDBpm"), 120.0f);
    EXPECT_EQ (stateText (p, "deckDStemMusicFile"), file.getFullPathName());
    EXPECT_FALSE (p.parameters.state.hasProperty ("deckDFile"));
    EXPECT_EQ (p.decks[3].loadSlot (0), nullptr);
}

TEST_F (LoadingTest, FullMixWithoutTempoKeepsSourceBpm)
{
    MainPluginProcessor p;
    setPlain (p, "deckABpm", 99.0f);
    const auto file = toneFile ("blip.wav", 0.15); // too short for a tempo

    p.loadDeckStemFileAsync (0, 0, file);
    ASSERT_TRUE (pumpUntil ([&] { return p.decks[0].loadSlot (0) != nullptr; }));

    EXPECT_FLOAT_EQ (p.decks[0].loadSlot (0)->analysis.bpm, 0.0f);
    EXPECT_NEAR (plain (p, "deckABpm"), 99.0f, 1.0e-3f);
    EXPECT_TRUE (p.decks[0].isCuePending());
    EXPECT_EQ (stateText (p, "deckAFile"), file.getFullPathName());
}

TEST_F (LoadingTest, PadLoadStoresSampleStopsPadAndRecordsPath)
{
    MainPluginProcessor p;
    p.pads[1].playing = true;
    p.pads[1].restartPending = true;
    const auto file = toneFile ("hit.wav", 0.5);

    p.loadPadFileAsync (1, file);
    ASSERT_TRUE (pumpUntil ([&] { return p.pads[1].loadSample() != nullptr; }));

    EXPECT_EQ (p.pads[1].loadSample()->path, file.getFullPathName());
    EXPECT_FALSE (p.pads[1].playing.load());
    EXPECT_FALSE (p.pads[1].restartPending.load());
    EXPECT_EQ (stateText (p, "pad2File"), file.getFullPathName());
}

TEST_F (LoadingTest, RequestsThatQueueNothing)
{
    MainPluginProcessor p;
    const auto good = toneFile ("good.wav", 0.2);
    const auto fifo = scratch.file ("stream.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    p.loadDeckStemFileAsync (4, 0, good);
    p.loadDeckStemFileAsync (-1, 0, good);
    p.loadDeckStemFileAsync (0, 5, good);
    p.loadDeckStemFileAsync (0, -1, good);
    p.loadDeckStemFileAsync (0, 0, scratch.file ("missing.wav"));
    p.loadDeckStemFileAsync (0, 0, juce::File());
    p.loadDeckStemFileAsync (0, 0, scratch.folder);
    p.loadDeckStemFileAsync (0, 0, fifo); // reading it would block for ever
    p.loadPadFileAsync (0, fifo);
    p.loadPadFileAsync (8, good);

    bool called = false;
    p.loadAudioAsync (fifo, [&called] (LoadedAudio::Ptr) { called = true; });

    EXPECT_EQ (p.loadPool.getNumJobs(), 0);
    pumpFor (50);
    EXPECT_FALSE (called);
    EXPECT_EQ (p.decodeAudioFile (fifo, neverExit), nullptr);
}

TEST_F (LoadingTest, LastRequestForASlotWins)
{
    MainPluginProcessor p;
    ReaderLog slowLog;
    const auto longFile = scriptedFile (p, scratch, "long.slow", 2 * 65536, 150, slowLog);
    const auto shortFile = toneFile ("short.wav", 0.2);

    // The long file is chosen first; its decode would end after the short one's.
    p.loadDeckStemFileAsync (2, 0, longFile);
    p.loadDeckStemFileAsync (2, 0, shortFile);
    p.loadPadFileAsync (4, longFile);
    p.loadPadFileAsync (4, shortFile);
    ASSERT_TRUE (settleLoads (p));

    EXPECT_FALSE (slowLog.finished.load()); // superseded: its decode stopped early
    ASSERT_NE (p.decks[2].loadSlot (0), nullptr);
    EXPECT_EQ (p.decks[2].loadSlot (0)->path, shortFile.getFullPathName());
    EXPECT_EQ (stateText (p, "deckCFile"), shortFile.getFullPathName());
    ASSERT_NE (p.pads[4].loadSample(), nullptr);
    EXPECT_EQ (p.pads[4].loadSample()->path, shortFile.getFullPathName());
    EXPECT_EQ (stateText (p, "pad5File"), shortFile.getFullPathName());

    // Chosen last, the long file wins even though it finishes last too.
    p.loadDeckStemFileAsync (2, 0, shortFile);
    p.loadDeckStemFileAsync (2, 0, longFile);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.decks[2].loadSlot (0)->path, longFile.getFullPathName());
}

TEST_F (LoadingTest, DestroyingDuringALongDecodeReturnsPromptly)
{
    ReaderLog log;
    auto p = std::make_unique<MainPluginProcessor>();

    // Ten minutes of audio read in chunks of 20 ms: eight seconds in all.
    const auto file = scriptedFile (*p, scratch, "long.slow", (juce::int64) (600 * rate), 20, log);

    p->loadDeckStemFileAsync (0, 0, file);
    ASSERT_TRUE (pumpUntil ([&] { return log.reads.load() > 0; }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    p.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // A sanitizer build runs the decoder and the pool several times slower;
    // what matters there is that the eight seconds of decoding were cut short.
    EXPECT_LT (elapsed, KELVORA_COUNTS_THROUGH_SANITIZER ? 4000.0 : 1000.0);
    EXPECT_FALSE (log.finished.load());
    pumpFor (50); // nothing was posted for the destroyed processor
}

TEST_F (LoadingTest, CompletionArrivingAfterTheProcessorIsGoneDoesNothing)
{
    auto p = std::make_unique<MainPluginProcessor>();
    const auto file = toneFile ("late.wav", 0.3);

    p->loadDeckStemFileAsync (0, 0, file);
    p->loadPadFileAsync (0, file);

    // Let the decodes finish and post their completions without running them.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 5000.0;

    while (p->loadPool.getNumJobs() > 0 && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (5);

    ASSERT_EQ (p->loadPool.getNumJobs(), 0);
    EXPECT_EQ (p->decks[0].loadSlot (0), nullptr);

    p.reset();
    pumpFor (50);

    // A new processor in the same place sees none of it.
    MainPluginProcessor fresh;
    pumpFor (20);
    EXPECT_EQ (fresh.decks[0].loadSlot (0), nullptr);
    EXPECT_FALSE (fresh.parameters.state.hasProperty ("deckAFile"));
}

TEST_F (LoadingTest, ASupersededDecodeStopsAtItsNextChunk)
{
    MainPluginProcessor p;
    ReaderLog log;

    // Ten minutes read in chunks of 20 ms: eight seconds if left to run.
    const auto slow = scriptedFile (p, scratch, "long.slow", (juce::int64) (600 * rate), 20, log);
    const auto quick = toneFile ("quick.wav", 0.2);

    p.loadDeckStemFileAsync (1, 2, slow);
    ASSERT_TRUE (pumpUntil ([&] { return log.reads.load() > 0; }));

    p.loadDeckStemFileAsync (1, 2, quick);
    const auto readsWhenReplaced = log.reads.load();
    ASSERT_TRUE (settleLoads (p, 4000));

    EXPECT_FALSE (log.finished.load());
    EXPECT_LE (log.reads.load(), readsWhenReplaced + 1); // at most the chunk under way
    ASSERT_NE (p.decks[1].loadSlot (2), nullptr);
    EXPECT_EQ (p.decks[1].loadSlot (2)->path, quick.getFullPathName());
    EXPECT_EQ (stateText (p, "deckBStemBassFile"), quick.getFullPathName());
}
