// Real-time discipline of the audio path: processBlock allocates nothing,
// on the audio thread or on the workers that render the decks, and a
// replaced record is never freed on the audio thread.

#include "talviren/support/EngineRig.h"
#include "talviren/support/WorkerChecks.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace EngineRig;

namespace
{
constexpr double rate = 44100.0;

/** A stereo sine record with beats, onsets and a key, so that every deck
    builds a grid with markers and matches a key. */
LoadedAudio::Ptr musicalRecord (double frequency, double sampleRate, double seconds, int key)
{
    TrackAnalysis analysis;
    analysis.sampleRate = sampleRate;
    analysis.bpm = 120.0f;
    analysis.key = key;
    analysis.keyConfidence = 0.6f;
    const auto length = (int) (seconds * sampleRate);

    for (double beat = 0.0; beat < length; beat += sampleRate / 2.0)
    {
        analysis.beats.push_back (beat);
        analysis.onsets.push_back (beat + 300.0);
    }

    return DeckTestSupport::makeLane (TestSignals::sine (2, length, frequency, sampleRate, 0.2f), sampleRate, analysis);
}

/** Loads five lanes into every deck and sets every deck playing with a
    different sync mode, key target, pitch, EQ and filter; loads and
    triggers three pads. */
void loadFullSet (MainPluginProcessor& p)
{
    const double laneRates[] = { 44100.0, 48000.0, 44100.0, 22050.0, 96000.0 };

    for (int d = 0; d < 4; ++d)
    {
        const auto id = "deck" + EngineParameters::deckLetter (d);

        for (int lane = 0; lane < 5; ++lane)
            p.publishDeckAudio (d, lane, musicalRecord (110.0 * (lane + 1) + 7.0 * d, laneRates[lane], 3.0, (d * 5 + lane) % 12));

        TalvirenTest::setPlain (p, id + "Play", 1.0f);
        TalvirenTest::setPlain (p, id + "SyncMode", (float) d);
        TalvirenTest::setPlain (p, id + "Bpm", 118.0f + 2.0f * d);
        TalvirenTest::setPlain (p, id + "KeyTarget", (float) (3 * d + 1));
        TalvirenTest::setPlain (p, id + "Pitch", 0.5f * d);
        TalvirenTest::setPlain (p, id + "Low", 3.0f);
        TalvirenTest::setPlain (p, id + "Filter", d % 2 == 0 ? -0.5f : 0.5f);
    }

    TalvirenTest::setPlain (p, "deckCLiveKey", 1.0f);
    p.liveKeyAnalysis.liveKey[2] = 9;
    p.liveKeyAnalysis.liveKeyConfidence[2] = 0.5f;
    TalvirenTest::setPlain (p, "beatSync", 1.0f);
    TalvirenTest::setPlain (p, "micMonitor", 1.0f);
    TalvirenTest::setPlain (p, "masterBpm", 124.0f);

    for (int pad = 0; pad < 3; ++pad)
    {
        p.publishPadAudio (pad, musicalRecord (440.0 * (pad + 1), pad == 1 ? 22050.0 : rate, 2.0, 0));
        p.triggerPad (pad);
    }
}

/** Counts the records freed on the thread that plays the audio. */
struct FreeLog
{
    std::atomic<std::thread::id> audioThread {};
    std::atomic<int> freedOnAudioThread { 0 };
    std::atomic<int> freedElsewhere { 0 };
};

/** A record whose deletion is logged. */
LoadedAudio::Ptr loggedRecord (FreeLog& log, int length)
{
    auto* audio = new LoadedAudio();
    audio->buffer = TestSignals::sine (2, length, 330.0, rate, 0.2f);
    audio->sampleRate = rate;

    return LoadedAudio::Ptr (audio, [&log] (const LoadedAudio* record)
    {
        if (std::this_thread::get_id() == log.audioThread.load())
            ++log.freedOnAudioThread;
        else
            ++log.freedElsewhere;

        delete record;
    });
}
} // namespace

TEST (TalvirenRealtime, ProcessBlockAllocatesNothing)
{
    struct HostPlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    Engine e (rate, 512);
    loadFullSet (e.processor);

    HostPlayHead host;
    host.info.setBpm (126.0);
    host.info.setPpqPosition (8.0);
    host.info.setIsPlaying (true);

    juce::AudioBuffer<float> buffer (2, 2048);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    WorkerChecks::RealtimeHooks workers;
    const WorkerChecks::ScopedHooks hooks (e.processor.deckRenderPool(), workers);

    for (int b = 0; b < 200; ++b)
    {
        // Between blocks, as the message thread would.
        const auto keyLock = (b / 25) % 2 == 0 ? 1.0f : 0.0f;

        for (const auto* id : { "deckAKeyLock", "deckBKeyLock", "deckCKeyLock", "deckDKeyLock" })
            e.set (id, keyLock);

        if (b == 60)
            e.processor.publishDeckAudio (1, 0, musicalRecord (250.0, 48000.0, 3.0, 4)); // replaced mid-play
        if (b == 30 || b == 110)
            e.set (b == 30 ? "deckAPlay" : "deckCPlay", 0.0f); // a fade-out
        if (b == 33 || b == 113)
            e.set (b == 33 ? "deckAPlay" : "deckCPlay", 1.0f); // a fade-in
        if (b == 80)
        {
            // A new track handed over with a lane cleared and a gain changed.
            auto& deck = e.processor.decks[2];
            deck.beginHandOver();
            e.processor.publishDeckAudio (2, 3, nullptr);
            e.processor.publishDeckAudio (2, 0, musicalRecord (330.0, rate, 3.0, 7));
            deck.cueHandOver();
            deck.commitHandOver ({ 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }, 120.0f);
        }
        if (b == 70)
            e.processor.publishPadAudio (0, musicalRecord (550.0, 48000.0, 1.0, 0));
        if (b % 30 == 0)
            e.processor.triggerPad (b / 30 % 8);
        if (b == 90)
            e.processor.decks[3].seekStart();
        if (b == 100)
            e.processor.setPlayHead (&host);
        if (b == 140)
            e.processor.setPlayHead (nullptr);

        // Mostly announced blocks, sometimes shorter, twice longer.
        const auto n = b == 120 || b == 170 ? 2048 : b % 7 == 0 ? 100 : 512;
        buffer.setSize (2, n, false, false, true);
        TestSignals::fillSine (buffer, 220.0, rate, 0.1f);

        AllocationCounter::Scope scope;
        e.processor.processBlock (buffer, midi);
        allocations += scope.count();

        ASSERT_TRUE (TestSignals::allFinite (buffer)) << b;
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (workers.allocations.load(), 0u) << workers.tasks.load() << " decks rendered on workers";
    EXPECT_GT (TestSignals::rms (buffer, 0), 0.01); // it did play
}

TEST (TalvirenRealtime, ReplacedRecordsAreNeverFreedOnTheAudioThread)
{
    // The audio thread renders without pause while the message thread
    // replaces deck lanes and pad samples under it; many replacements land
    // while a block holds the record being replaced.
    Engine e (rate, 256);
    FreeLog log;
    int replaced = 0;

    for (int d = 0; d < 4; ++d)
    {
        e.processor.publishDeckAudio (d, 0, loggedRecord (log, 4096));
        e.set ("deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
    }

    e.set ("deckBKeyLock", 1.0f);
    e.set ("deckBPitch", 2.0f);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        log.audioThread = std::this_thread::get_id();
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
            e.processor.processBlock (buffer, midi);
    });

    while (log.audioThread.load() == std::thread::id())
        std::this_thread::yield();

    for (int i = 0; i < 400; ++i)
    {
        e.processor.publishDeckAudio (i % 4, 0, loggedRecord (log, 4096));
        e.processor.publishPadAudio (i % 8, loggedRecord (log, 2048));
        e.processor.triggerPad (i % 8);
        replaced += i < 8 ? 1 : 2; // the first sample of each pad replaces nothing

        if (i % 16 == 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    stop = true;
    audio.join();

    EXPECT_EQ (log.freedOnAudioThread.load(), 0);

    // A sound cut short fades out from the record it came from, so the
    // audio thread holds a replaced record for a few blocks more: let it
    // finish (a few blocks on this thread), as a running device would.
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;

        for (int b = 0; b < 64; ++b)
            e.processor.processBlock (buffer, midi);
    }

    // Once the audio thread has let go, every replaced record is freed here.
    e.processor.releaseRetiredAudio();
    EXPECT_EQ (e.processor.getNumRetiredAudio(), 0u);
    EXPECT_EQ (log.freedElsewhere.load(), replaced);
}

TEST (TalvirenRealtime, RetiredRecordIsFreedByTheTimerOnceReleased)
{
    Engine e (rate, 256);
    FreeLog log;
    e.processor.publishDeckAudio (0, 0, loggedRecord (log, 4096));

    // Someone (a block, the console) still holds the record when it is replaced.
    auto held = e.processor.decks[0].loadSlot (0);
    e.processor.publishDeckAudio (0, 0, loggedRecord (log, 4096));
    EXPECT_EQ (e.processor.getNumRetiredAudio(), 1u);

    held.reset();
    EXPECT_EQ (log.freedElsewhere.load(), 0);
    EXPECT_TRUE (TalvirenTest::pumpUntil ([&] { return e.processor.getNumRetiredAudio() == 0; }, 2000));
    EXPECT_EQ (log.freedElsewhere.load(), 1);
}
