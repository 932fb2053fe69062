// The decks rendered in parallel by the deck render workers give the output
// of the decks rendered one after another, to the bit: the application's
// processor (its recorders, its chains with real plug-ins) twice, one
// rendering serially, one in parallel, fed the same scripted performance
// block by block. Workers held back on purpose change nothing. Neither the
// audio thread nor a worker allocates or waits while the decks render.

#include "HostTestSupport.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "services/MediaServices.h"
#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "talviren/support/WorkerChecks.h"
#include "ui/TalvirenApplication.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

using namespace HostTest;

namespace
{
constexpr double rate = 44100.0;
constexpr int preparedBlock = 256;

/** A stereo lane: a tone with a little seeded noise, a different one per seed. */
LoadedAudio::Ptr toneLane (double frequency, double sampleRate, double seconds, juce::int64 seed, float bpm = 120.0f)
{
    auto buffer = TestSignals::sine (2, (int) (seconds * sampleRate), frequency, sampleRate, 0.2f);
    const auto noise = TestSignals::noise (2, buffer.getNumSamples(), 0.02f, seed);

    for (int c = 0; c < 2; ++c)
        buffer.addFrom (c, 0, noise, c, 0, buffer.getNumSamples());

    TrackAnalysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.bpm = bpm;
    analysis.key = (int) (seed % 12);
    analysis.keyConfidence = 0.5f;

    for (double beat = 0.0; beat < buffer.getNumSamples(); beat += sampleRate * 60.0 / bpm)
        analysis.beats.push_back (beat);

    return DeckTestSupport::makeLane (std::move (buffer), sampleRate, analysis);
}

/** The application's processor, rendering its decks serially or in parallel. */
struct Twin
{
    explicit Twin (bool parallel) : processor (createTalvirenProcessor())
    {
        processor->setParallelDeckRendering (parallel);
        processor->prepareToPlay (rate, preparedBlock);
    }

    void set (const juce::String& id, float value) { TalvirenTest::setPlain (*processor, id, value); }

    std::unique_ptr<MainPluginProcessor> processor;
    TalvirenTest::ScratchFolder scratch;
};

/** Something the performer does, to both twins alike, between blocks. */
using Action = std::function<void (Twin&)>;

/** Loads @p description into @p chain of @p twin (and sets its "Mode", when given). */
void loadEffect (Twin& twin, int chain, const juce::PluginDescription& description, float mode = -1.0f)
{
    auto& host = hostOf (*twin.processor);
    ASSERT_TRUE (load (host, chain, description).ok);

    if (mode >= 0.0f)
    {
        ASSERT_TRUE (setParameter (*hosted (host, chain), "Mode", mode, 0.0f, 2.0f));
    }
}

/** Four decks (one with four stems), three pads, both twins alike. */
void loadSet (Twin& twin)
{
    auto& p = *twin.processor;
    p.publishDeckAudio (0, 0, toneLane (220.0, 44100.0, 9.0, 1, 118.0f));

    // Deck B: a full mix at 48 kHz and four stems.
    p.publishDeckAudio (1, 0, toneLane (330.0, 48000.0, 7.0, 2, 122.0f));

    for (int lane = 1; lane < 5; ++lane)
        p.publishDeckAudio (1, lane, toneLane (110.0 * lane, lane == 3 ? 22050.0 : 48000.0, 7.0, 10 + lane, 122.0f));

    p.publishDeckAudio (2, 0, toneLane (440.0, 22050.0, 5.0, 3, 126.0f));
    p.publishDeckAudio (3, 0, toneLane (550.0, 44100.0, 6.0, 4, 120.0f));

    for (int pad = 0; pad < 3; ++pad)
        p.publishPadAudio (pad, toneLane (660.0 + 110.0 * pad, pad == 1 ? 48000.0 : 44100.0, 0.7, 20 + pad));

    for (int d = 0; d < 4; ++d)
    {
        const auto id = "deck" + EngineParameters::deckLetter (d);
        twin.set (id + "Play", 1.0f);
        twin.set (id + "Bpm", 118.0f + 2.0f * (float) d);
        twin.set (id + "SyncMode", (float) d);
        twin.set (id + "Low", d == 1 ? -6.0f : 2.0f);
    }

    twin.set ("masterBpm", 124.0f);
    twin.set ("micMonitor", 1.0f);
    twin.set ("micGain", -18.0f);
}

/** The output channels of two blocks are the same to the bit. */
::testing::AssertionResult sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < 2; ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) n) != 0)
            for (int i = 0; i < n; ++i)
                if (std::memcmp (a.getReadPointer (c) + i, b.getReadPointer (c) + i, sizeof (float)) != 0)
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": "
                                                         << a.getSample (c, i) << " against " << b.getSample (c, i);

    return ::testing::AssertionSuccess();
}

/** Block sizes the device may hand over: the prepared one mostly, shorter
    ones, a single sample, and one longer than prepared (rendered in slices). */
int blockSizeAt (int block)
{
    static constexpr int sizes[] = { preparedBlock, 64, preparedBlock, 128, 100, preparedBlock, 1, preparedBlock, 700, 37 };
    return sizes[block % (int) std::size (sizes)];
}

/** Renders both twins block by block through @p seconds of audio, running
    the actions due before each block on both; every block must match to
    the bit. @returns the number of blocks, or -1 on the first mismatch. */
int renderInStep (Twin& serial, Twin& parallel, double seconds, const std::vector<std::pair<double, Action>>& script,
                  const std::function<void (int block)>& beforeBlock = {})
{
    juce::AudioBuffer<float> a (2, 1024), b (2, 1024);
    juce::MidiBuffer midi;
    size_t next = 0;
    juce::int64 done = 0;
    int block = 0;

    for (; done < (juce::int64) (seconds * rate); ++block)
    {
        const auto now = (double) done / rate;

        for (; next < script.size() && script[next].first <= now; ++next)
        {
            script[next].second (serial);
            script[next].second (parallel);
        }

        if (beforeBlock)
            beforeBlock (block);

        const auto n = blockSizeAt (block);
        a.setSize (2, n, false, false, true);
        b.setSize (2, n, false, false, true);

        // The microphone: a tone on both.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                a.setSample (c, i, 0.05f * (float) std::sin (0.031 * (double) (done + i) + c));

        b.makeCopyOf (a, true);
        serial.processor->processBlock (a, midi);
        parallel.processor->processBlock (b, midi);

        const auto same = sameBits (a, b, n);
        EXPECT_TRUE (same) << "block " << block << " at " << now << " s";

        if (! same)
            return -1;

        done += n;
    }

    return block;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}
} // namespace

TEST (ParallelDeckRendering, SameOutputAsSerialOverAScriptedMinute)
{
    Twin serial (false), parallel (true);
    ASSERT_FALSE (serial.processor->isRenderingDecksInParallel());

    if (DeckRenderPool::usableCores() < 2)
        GTEST_SKIP() << "one core: both render serially";

    ASSERT_TRUE (parallel.processor->isRenderingDecksInParallel());

    // Effects in the chains: the suite's test effect, whose "Stray values"
    // mode counts samples (a state the decks' order would show), on deck B;
    // inverting on the master; Debian's state-variable filter on deck A
    // when it is installed.
    auto& host = hostOf (*serial.processor);
    const auto testEffect = describe (host, "VST3", testEffectBundle);
    ASSERT_TRUE (testEffect.has_value());
    const auto filter = describe (host, "LV2", filterUri);

    for (auto* twin : { &serial, &parallel })
    {
        loadSet (*twin);
        loadEffect (*twin, HostGraph::deckB, *testEffect, 1.0f);
        loadEffect (*twin, HostGraph::masterBus, *testEffect, 0.0f);

        if (filter.has_value())
            loadEffect (*twin, HostGraph::deckA, *filter);
    }

    const auto keyLock = [] (int deck, bool on) -> Action
    {
        return [=] (Twin& t) { t.set ("deck" + EngineParameters::deckLetter (deck) + "KeyLock", on ? 1.0f : 0.0f); };
    };
    const auto setTo = [] (const juce::String& id, float value) -> Action
    {
        return [=] (Twin& t) { t.set (id, value); };
    };

    // A minute of a set: key lock goes on and off deck by deck (with a
    // pitch change and a key target under it), cues, Play off and on,
    // the crossfader, beat sync, pads, stem gains, a new track handed over,
    // EQ and filter moves, and a take recorded from 4 s to 44 s.
    const std::vector<std::pair<double, Action>> script {
        { 0.0, keyLock (0, true) },
        { 1.0, setTo ("crossfader", 0.2f) },
        { 2.0, [] (Twin& t) { t.processor->triggerPad (0); } },
        { 3.0, keyLock (2, true) },
        { 4.0, [] (Twin& t) { ASSERT_TRUE (t.processor->startRecording (t.scratch.file ("take.wav"))); } },
        { 5.0, [] (Twin& t) { t.processor->decks[0].seekStart(); } },
        { 6.0, keyLock (0, false) },
        { 7.0, setTo ("deckCPitch", 2.0f) },
        { 8.0, keyLock (2, false) },
        { 9.0, setTo ("beatSync", 1.0f) },
        { 10.0, keyLock (1, true) },
        { 11.0, [] (Twin& t) { t.processor->triggerPad (1); } },
        { 12.0, setTo ("deckDPlay", 0.0f) },
        { 13.0, setTo ("deckBKeyTarget", 4.0f) },
        { 14.5, setTo ("deckDPlay", 1.0f) },
        { 16.0, keyLock (1, false) },
        { 18.0, [] (Twin& t) { t.processor->applyPremiumStemMix (1); } },
        { 20.0, setTo ("crossfader", 0.8f) },
        { 22.0, keyLock (3, true) },
        { 23.0, setTo ("deckDFilter", -0.6f) },
        { 25.0, [] (Twin& t)
          {
              // A new track into deck C: its lanes, cue, gains and tempo in one block.
              auto& deck = t.processor->decks[2];
              deck.beginHandOver();
              t.processor->publishDeckAudio (2, 0, toneLane (380.0, 48000.0, 6.0, 5, 124.0f));
              deck.cueHandOver();
              t.set ("deckCBpm", 124.0f);
              deck.commitHandOver ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 124.0f);
          } },
        { 27.0, keyLock (3, false) },
        { 29.0, setTo ("deckAHigh", -12.0f) },
        { 31.0, [] (Twin& t) { t.processor->triggerPad (2); } },
        { 33.0, setTo ("beatSync", 0.0f) },
        { 35.0, keyLock (0, true) },
        { 36.0, setTo ("deckAPitch", -3.0f) },
        { 38.0, keyLock (0, false) },
        { 40.0, setTo ("crossfader", 0.5f) },
        { 44.0, [] (Twin& t) { ASSERT_TRUE (t.processor->stopRecording().savedEverything()); } },
        { 46.0, [] (Twin& t) { t.processor->decks[1].seekStart(); } },
        { 48.0, setTo ("deckBFilter", 0.7f) },
        { 50.0, keyLock (2, true) },
        { 53.0, setTo ("deckCPlay", 0.0f) },
        { 55.0, keyLock (2, false) },
        { 57.0, setTo ("deckCPlay", 1.0f) },
    };

    const auto blocks = renderInStep (serial, parallel, 60.0, script);
    ASSERT_GT (blocks, 0);

    // The decks did render on the workers.
    EXPECT_GT (parallel.processor->deckRenderPool().getTasksRunByWorkers(), (std::uint64_t) blocks);

    // The take's six files: the same bytes.
    const juce::StringArray streams { "", "-mic", "-deck-A", "-deck-B", "-deck-C", "-deck-D" };

    for (const auto& suffix : streams)
    {
        const auto name = "take" + suffix + ".wav";
        const auto one = bytesOf (serial.scratch.file (name));
        const auto other = bytesOf (parallel.scratch.file (name));
        EXPECT_GT (one.getSize(), (size_t) (39.0 * rate * 3 * 2)) << name;
        EXPECT_TRUE (one == other) << name;
    }
}

TEST (ParallelDeckRendering, WorkersHeldBackStillGiveTheSameBlocks)
{
    if (DeckRenderPool::usableCores() < 2)
        GTEST_SKIP() << "one core: no workers";

    Twin serial (false), parallel (true);

    for (auto* twin : { &serial, &parallel })
    {
        loadSet (*twin);

        for (int d = 0; d < 4; ++d)
        {
            twin->set ("deck" + EngineParameters::deckLetter (d) + "KeyLock", 1.0f);
            twin->set ("deck" + EngineParameters::deckLetter (d) + "Pitch", 1.0f);
        }
    }

    // Some blocks find a worker held before it claims a deck (the audio
    // thread renders that deck itself), others one held after it has
    // claimed one (the audio thread waits for it).
    struct Holding final : DeckRenderPool::WorkerHooks
    {
        void workerWoke (int worker) noexcept override
        {
            if (worker == 0 && block.load() % 5 == 1)
            {
                ++heldBeforeClaiming;
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            }
        }

        void taskStarting (int, int) noexcept override
        {
            if (block.load() % 7 == 3)
            {
                ++heldWithADeck;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        }

        std::atomic<int> block { 0 };
        std::atomic<int> heldBeforeClaiming { 0 }, heldWithADeck { 0 };
    } holding;

    const WorkerChecks::ScopedHooks hooks (parallel.processor->deckRenderPool(), holding);
    const auto blocks = renderInStep (serial, parallel, 2.0, {}, [&] (int b) { holding.block = b; });

    ASSERT_GT (blocks, 0);
    EXPECT_GT (holding.heldBeforeClaiming.load(), 0);
    EXPECT_GT (holding.heldWithADeck.load(), 0);
}

TEST (ParallelDeckRendering, NoThreadAllocatesOrWaitsWhileTheDecksRender)
{
    Twin twin (true);
    auto& host = hostOf (*twin.processor);
    loadSet (twin);

    // Debian's amplifier when it is there (JUCE 7's VST3 wrapper allocates
    // in every block, an LV2 effect does not), on decks A and C, the
    // microphone and the master. JUCE's LV2 plug-ins share one work queue
    // without a lock, so decks A and C stay on the audio thread.
    const auto amplifier = describe (host, "LV2", amplifierUri);

    if (amplifier)
        for (const auto chain : { EffectChains::deckA, EffectChains::deckC, EffectChains::micVocal, EffectChains::masterBus })
            loadEffect (twin, chain, *amplifier);

    for (int d = 0; d < 4; ++d)
        twin.set ("deck" + EngineParameters::deckLetter (d) + "KeyLock", 1.0f);

    twin.set ("deckBPitch", 2.0f);
    ASSERT_TRUE (twin.processor->startRecording (twin.scratch.file ("take.wav")));

    juce::AudioBuffer<float> buffer (2, 1024);
    juce::MidiBuffer midi;

    // The decks' first blocks set up their stretch.
    for (int b = 0; b < 8; ++b)
        twin.processor->processBlock (buffer, midi);

    WorkerChecks::RealtimeHooks workers;
    const WorkerChecks::ScopedHooks hooks (twin.processor->deckRenderPool(), workers);
    std::size_t allocations = 0;
    long waits = 0;

    for (int b = 0; b < 300; ++b)
    {
        if (b == 100)
            twin.processor->decks[2].seekStart();
        if (b == 150)
            twin.processor->triggerPad (1);
        if (b == 200)
            twin.set ("deckAKeyLock", 0.0f);

        const auto n = blockSizeAt (b);
        buffer.setSize (2, n, false, false, true);
        TestSignals::fillSine (buffer, 220.0, rate, 0.05f);

        const auto switches = WorkerChecks::voluntarySwitches();
        {
            const AllocationCounter::Scope scope;
            twin.processor->processBlock (buffer, midi);
            allocations += scope.count();
        }
        waits += WorkerChecks::voluntarySwitches() - switches;
    }

    EXPECT_TRUE (twin.processor->stopRecording().savedEverything());

    EXPECT_EQ (allocations, 0u);
    // ThreadSanitizer's runtime takes locks of its own inside the audio
    // thread's atomics, so there a switch counts the checker, not the code.
    if (! KELVORA_UNDER_THREAD_SANITIZER)
    {
        EXPECT_EQ (waits, 0);
    }
    EXPECT_EQ (workers.allocations.load(), 0u);
    EXPECT_EQ (workers.waits.load(), 0u);

    if (DeckRenderPool::usableCores() >= 2)
    {
        EXPECT_GT (workers.tasks.load(), 0u);
    }

    if (amplifier)
    {
        EXPECT_EQ (workers.tasksSeen.load() & 0b0101u, 0u) << "a deck with an LV2 effect rendered on a worker";
    }
}
