#include "engine/MainPluginProcessor.h"

#include "talviren/signals/MusicSignals.h"
#include "talviren/support/TalvirenTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace TalvirenTest;

namespace
{
constexpr double rate = 44100.0;

const std::vector<MusicSignals::Chord> cMajor { { 48, 60, 64, 67 }, { 53, 60, 65, 69 }, { 55, 59, 62, 67 }, { 48, 60, 64, 67 } };
const std::vector<MusicSignals::Chord> fSharpMajor { { 42, 61, 66, 70 }, { 47, 59, 63, 66 }, { 49, 61, 65, 68 }, { 42, 61, 66, 70 } };

LoadedAudio::Ptr record (juce::AudioBuffer<float> buffer, double sampleRate = rate)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->analysis = TrackAnalyzer::analyze (buffer, sampleRate);
    audio->buffer = std::move (buffer);
    audio->sampleRate = sampleRate;
    audio->path = "/generated";
    return audio;
}

/** 16 s in C major, then 16 s in F# major. */
LoadedAudio::Ptr twoKeys()
{
    auto audio = MusicSignals::progression (cMajor, 2.0, rate, 32.0, 4);
    const auto second = MusicSignals::progression (fSharpMajor, 2.0, rate, 16.0, 4);

    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, (int) (16 * rate), second, ch, 0, second.getNumSamples());

    return record (std::move (audio));
}

/** Asks for the due analyses at @p nowMs, then, as the console's ticks do,
    writes the results once the background thread has them. */
bool analyseAt (MainPluginProcessor& p, double nowMs)
{
    p.updateLiveKeyAnalysis (nowMs);

    return TalvirenTest::pumpUntil ([&]
    {
        p.updateLiveKeyAnalysis (nowMs);
        return ! p.liveKeyAnalysis.isBusy();
    });
}
} // namespace

TEST (LiveKey, WindowFollowsThePlayPosition)
{
    // Through the live path the console drives: update() hands the deck's
    // full mix and play position to the background thread, which analyses
    // the window around it (analyseAround), and a later update() writes the
    // key into the result fields.
    MainPluginProcessor p;
    auto& deck = p.decks[0];
    setPlain (p, "deckALiveKey", 1.0f);

    // A deck without a full mix has no key.
    p.liveKeyAnalysis.liveKey[0] = 4;
    p.liveKeyAnalysis.liveKeyConfidence[0] = 0.5f;
    ASSERT_TRUE (analyseAt (p, 10000.0));
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), -1);
    EXPECT_FLOAT_EQ (p.liveKeyAnalysis.liveKeyConfidence[0].load(), 0.0f);

    deck.storeSlot (0, twoKeys());

    /** The window the live analysis takes of the deck: its full mix around its play position. */
    const auto liveWindow = [] (const DeckPlayer& d)
    {
        return LiveKeyAnalysis::analyseAround (*d.loadSlot (0), d.lastPosition.load (std::memory_order_acquire));
    };

    struct Case { double seconds; int key; };
    const Case cases[] = { { 0.0, 0 }, { 6.0, 0 }, { 26.0, 6 }, { 40.0, 6 } }; // 40 s lies past the end
    auto nowMs = 10000.0;

    for (const auto& c : cases)
    {
        deck.lastPosition = c.seconds * rate;
        nowMs += 1000.0; // past the live key interval: the deck is due again
        ASSERT_TRUE (analyseAt (p, nowMs)) << c.seconds << " s";
        EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), c.key) << c.seconds << " s";
        EXPECT_EQ (p.liveKeyAnalysis.liveKeyMinor[0].load(), 0) << c.seconds << " s";

        const auto a = liveWindow (deck);
        EXPECT_EQ (a.key, c.key) << c.seconds << " s";
        EXPECT_FALSE (a.minor) << c.seconds << " s";
        EXPECT_NEAR (a.durationSeconds, 8.0, 1.0e-9) << c.seconds << " s";
    }

    // A clip shorter than the window is analysed whole, also at rates where
    // eight seconds are fewer than one key frame, and from any position.
    DeckPlayer shortDeck;
    shortDeck.storeSlot (0, record (MusicSignals::progression (cMajor, 1.0, rate, 3.0, 4)));
    EXPECT_NEAR (liveWindow (shortDeck).durationSeconds, 3.0, 1.0e-9);

    juce::AudioBuffer<float> quiet (1, 3500);
    quiet.clear(); // marked clear: the window is zeros
    shortDeck.storeSlot (0, record (std::move (quiet), 400.0));
    shortDeck.lastPosition = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NEAR (liveWindow (shortDeck).durationSeconds, 3500.0 / 400.0, 1.0e-9);
}

TEST (LiveKey, TheWindowAroundAPositionOfAFullMix)
{
    const auto audio = twoKeys();

    struct Case { double seconds; int key; };
    const Case cases[] = { { 0.0, 0 }, { 6.0, 0 }, { 26.0, 6 }, { 40.0, 6 } }; // 40 s lies past the end

    for (const auto& c : cases)
    {
        const auto a = LiveKeyAnalysis::analyseAround (*audio, c.seconds * rate);
        EXPECT_EQ (a.key, c.key) << c.seconds << " s";
        EXPECT_FALSE (a.minor) << c.seconds << " s";
        EXPECT_NEAR (a.durationSeconds, LiveKeyAnalysis::windowSeconds, 1.0e-9) << c.seconds << " s";
    }

    // A clip shorter than the window is analysed whole, from any position;
    // a buffer marked clear is a window of zeros.
    const auto shortClip = record (MusicSignals::progression (cMajor, 1.0, rate, 3.0, 4));
    EXPECT_NEAR (LiveKeyAnalysis::analyseAround (*shortClip, std::numeric_limits<double>::quiet_NaN()).durationSeconds, 3.0, 1.0e-9);

    juce::AudioBuffer<float> quiet (1, 3500);
    quiet.clear();
    const auto silent = LiveKeyAnalysis::analyseAround (*record (std::move (quiet), 400.0), 1.0e9);
    EXPECT_NEAR (silent.durationSeconds, 3500.0 / 400.0, 1.0e-9);
    EXPECT_EQ (silent.key, -1);

    // Nothing usable: the default record.
    LoadedAudio empty;
    EXPECT_EQ (LiveKeyAnalysis::analyseAround (empty, 0.0).durationSeconds, 0.0);
}

TEST (LiveKey, UpdateHonoursTheSwitchAndTheInterval)
{
    MainPluginProcessor p;
    p.decks[0].storeSlot (0, record (MusicSignals::progression (cMajor, 2.0, rate, 10.0, 4)));
    p.decks[2].storeSlot (0, record (MusicSignals::progression (fSharpMajor, 2.0, rate, 10.0, 4)));
    setPlain (p, "deckALiveKey", 1.0f);
    setPlain (p, "deckBLiveKey", 1.0f); // on, but nothing loaded

    // The tick that asks does not wait: deck A's key arrives on a later
    // one, once the background thread has it. Deck B has nothing to analyse.
    p.liveKeyAnalysis.liveKey[1] = 4;
    p.liveKeyAnalysis.liveKeyConfidence[1] = 0.5f;
    p.updateLiveKeyAnalysis (10000.0);
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), -1);
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[1].load(), -1);
    EXPECT_FLOAT_EQ (p.liveKeyAnalysis.liveKeyConfidence[1].load(), 0.0f);

    ASSERT_TRUE (analyseAt (p, 10000.0));
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), 0);
    EXPECT_EQ (p.liveKeyAnalysis.liveKeyMinor[0].load(), 0);
    EXPECT_GT (p.liveKeyAnalysis.liveKeyConfidence[0].load(), 0.0f);
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[1].load(), -1);
    EXPECT_FLOAT_EQ (p.liveKeyAnalysis.liveKeyConfidence[1].load(), 0.0f);
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[2].load(), -1); // switch off: untouched
    EXPECT_EQ (p.liveKeyAnalysis.lastLiveKeyMs[0], 10000);
    EXPECT_EQ (p.liveKeyAnalysis.lastLiveKeyMs[2], 0);

    // New audio on deck A is not looked at again within 950 ms.
    p.decks[0].storeSlot (0, p.decks[2].loadSlot (0));
    ASSERT_TRUE (analyseAt (p, 10500.0));
    ASSERT_TRUE (analyseAt (p, 10949.9));
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), 0);

    ASSERT_TRUE (analyseAt (p, 10950.7));
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), 6);
    EXPECT_EQ (p.liveKeyAnalysis.lastLiveKeyMs[0], 10950);

    // Turning the switch off keeps the last result.
    setPlain (p, "deckALiveKey", 0.0f);
    p.decks[0].storeSlot (0, nullptr);
    ASSERT_TRUE (analyseAt (p, 20000.0));
    EXPECT_EQ (p.liveKeyAnalysis.liveKey[0].load(), 6);
}

TEST (LiveKey, AnalysesUnderWayEndWithTheProcessor)
{
    // Four long decks due at once, and the processor goes at once: the
    // background thread stops before the decks and the records go.
    for (int run = 0; run < 3; ++run)
    {
        auto p = std::make_unique<MainPluginProcessor>();
        const auto song = record (MusicSignals::progression (cMajor, 2.0, rate, 30.0, 4));

        for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
        {
            p->decks[(size_t) d].storeSlot (0, song);
            p->decks[(size_t) d].lastPosition = 12.0 * rate;
            setPlain (*p, "deck" + EngineParameters::deckLetter (d) + "LiveKey", 1.0f);
        }

        p->updateLiveKeyAnalysis (5000.0);
        EXPECT_TRUE (p->liveKeyAnalysis.isBusy());

        if (run > 0)
            TalvirenTest::pumpFor (run * 5);

        p.reset();
    }
}

TEST (LiveKey, ActiveAnalysisPrefersAValidLiveResult)
{
    MainPluginProcessor p;

    const auto none = p.getDeckActiveAnalysis (3);
    EXPECT_EQ (none.key, -1);
    EXPECT_FLOAT_EQ (none.bpm, 0.0f);

    auto clip = MusicSignals::progression (cMajor, 2.0, rate, 10.0, 4);
    MusicSignals::mixInto (clip, MusicSignals::clickTrack (120.0, rate, 10.0));
    const auto full = record (std::move (clip));
    p.decks[1].storeSlot (0, full);
    ASSERT_GT (full->analysis.bpm, 0.0f);

    p.liveKeyAnalysis.liveKey[1] = 9;
    p.liveKeyAnalysis.liveKeyMinor[1] = 1;
    p.liveKeyAnalysis.liveKeyConfidence[1] = 0.8f;

    // Switch off: the full mix's analysis, whatever the live fields hold.
    auto shown = p.getDeckActiveAnalysis (1);
    EXPECT_EQ (shown.key, full->analysis.key);
    EXPECT_FLOAT_EQ (shown.bpm, full->analysis.bpm);
    EXPECT_EQ (shown.beats, full->analysis.beats);

    setPlain (p, "deckBLiveKey", 1.0f);
    shown = p.getDeckActiveAnalysis (1);
    EXPECT_EQ (shown.key, 9);
    EXPECT_TRUE (shown.minor);
    EXPECT_FLOAT_EQ (shown.keyConfidence, 0.8f);
    EXPECT_FLOAT_EQ (shown.bpm, 0.0f);
    EXPECT_TRUE (shown.beats.empty());

    // An invalid live result falls back to the full mix.
    p.liveKeyAnalysis.liveKeyConfidence[1] = 0.0f;
    EXPECT_FLOAT_EQ (p.getDeckActiveAnalysis (1).bpm, full->analysis.bpm);
    p.liveKeyAnalysis.liveKeyConfidence[1] = 0.8f;
    p.liveKeyAnalysis.liveKey[1] = -1;
    EXPECT_FLOAT_EQ (p.getDeckActiveAnalysis (1).bpm, full->analysis.bpm);
}
