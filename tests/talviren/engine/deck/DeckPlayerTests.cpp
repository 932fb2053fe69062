#include "talviren/support/DeckTestSupport.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace DeckTestSupport;

namespace
{
constexpr double cd = 44100.0;

/** Sample indices where @p channel rises above @p threshold. */
std::vector<int> risingEdges (const juce::AudioBuffer<float>& buffer, int channel, float threshold)
{
    std::vector<int> edges;
    const auto* x = buffer.getReadPointer (channel);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (x[i] > threshold && (i == 0 || x[i - 1] <= threshold))
            edges.push_back (i);

    return edges;
}

/** A record of @p length samples, silent but for a burst of 1.0 on one channel. */
LoadedAudio::Ptr burstLane (int length, double sampleRate, int channel)
{
    juce::AudioBuffer<float> buffer (2, length);
    buffer.clear();

    for (int i = 0; i < 64; ++i)
        buffer.setSample (channel, i, 1.0f);

    return makeLane (std::move (buffer), sampleRate);
}

double zeroCrossingHz (const juce::AudioBuffer<float>& joined, double rate, int fromSample)
{
    return TestSignals::zeroCrossingFrequency (joined, 0, rate, fromSample, joined.getNumSamples() - fromSample);
}
} // namespace

TEST (DeckPlayer, DeckWithoutUsableAudioRendersNothingAndKeepsItsPosition)
{
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = sineLane (440.0, cd, 1.0);
    rig.render();
    rig.render();
    ASSERT_DOUBLE_EQ (rig.deck.lastPosition.load(), 1024.0);

    // What it played fades out; the deck stands where it was.
    rig.lanes = DeckPlayer::Lanes {};
    const auto fade = (int) std::lround (DeckPlayer::crossfadeSeconds * cd);
    EXPECT_GT (rig.render().getMagnitude (0, 0, 16), 0.05f);
    EXPECT_EQ (rig.output.getMagnitude (0, fade + 1, 512 - fade - 1), 0.0f);
    EXPECT_DOUBLE_EQ (rig.deck.lastPosition.load(), 1024.0);

    for (const auto& lanes : { DeckPlayer::Lanes { makeLane (juce::AudioBuffer<float> (2, 1), cd) }, DeckPlayer::Lanes {},
                               DeckPlayer::Lanes { makeLane (juce::AudioBuffer<float> (0, 400), cd) } })
    {
        rig.lanes = lanes;
        rig.request.keyLock = true;
        rig.request.semitones = 3.0f;
        EXPECT_EQ (TestSignals::peak (rig.render()), 0.0f);
        EXPECT_DOUBLE_EQ (rig.deck.lastPosition.load(), 1024.0);
    }
}

TEST (DeckPlayer, CueIsServedAtTheStartOfTheNextBlock)
{
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = sineLane (440.0, cd, 2.0);

    for (const bool keyLock : { false, true })
    {
        rig.request.keyLock = keyLock;
        rig.request.masterBpm = keyLock ? 150.0 : 120.0;

        for (int b = 0; b < 20; ++b)
            rig.render();

        ASSERT_GT (rig.deck.lastPosition.load(), 5000.0);

        rig.deck.seekStart();
        EXPECT_GT (rig.deck.lastPosition.load(), 5000.0) << "not before the audio thread serves it";

        // Served even while the deck is stopped and renders nothing.
        rig.deck.servicePendingCue();
        EXPECT_DOUBLE_EQ (rig.deck.lastPosition.load(), 0.0);

        rig.render();
        EXPECT_LE (rig.deck.lastPosition.load(), 512.0 * 1.25 + 1e-6) << "played on from the start";
        EXPECT_GT (TestSignals::rms (rig.output, 0), 0.0);
    }
}

TEST (DeckPlayer, ResamplePathAdvancesAtTheFileRate)
{
    // A 48 kHz file on a 44.1 kHz device at ratio 1.
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = sineLane (1000.0, 48000.0, 2.0);

    const auto joined = rig.renderJoined (40);
    EXPECT_NEAR (rig.deck.lastPosition.load(), 40 * 512 * 48000.0 / 44100.0, 1e-6);
    EXPECT_NEAR (zeroCrossingHz (joined, cd, 2048), 1000.0, 2.0);
}

TEST (DeckPlayer, LanesOfMixedRatesLoopOnTheirOwnLengths)
{
    // Full mix: 48 kHz, 0.5 s, a burst on the left at its start. Stem: 44.1 kHz,
    // 0.25 s, a burst on the right. The deck runs at 48 kHz reference, 24000 long.
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = burstLane (24000, 48000.0, 0);
    rig.lanes[2] = burstLane (11025, cd, 1);

    juce::AudioBuffer<float> joined (2, 100 * 512);

    for (int b = 0; b < 100; ++b)
    {
        rig.render();
        for (int c = 0; c < 2; ++c)
            joined.copyFrom (c, b * 512, rig.output, c, 0, 512);
    }

    // The bursts at the very start lie under the deck's fade-in.
    const auto fullMixEdges = risingEdges (joined, 0, 0.5f);
    const auto stemEdges = risingEdges (joined, 1, 0.5f);
    const std::vector<int> fullMixExpected { 22050, 44100 };
    const std::vector<int> stemExpected { 11025, 22050, 33075, 44100 };

    ASSERT_EQ (fullMixEdges.size(), fullMixExpected.size());
    ASSERT_EQ (stemEdges.size(), stemExpected.size());

    for (size_t i = 0; i < fullMixExpected.size(); ++i)
        EXPECT_NEAR (fullMixEdges[i], fullMixExpected[i], 1) << i;

    for (size_t i = 0; i < stemExpected.size(); ++i)
        EXPECT_NEAR (stemEdges[i], stemExpected[i], 1) << i;

    EXPECT_LT (rig.deck.lastPosition.load(), 24000.0);
}

TEST (DeckPlayer, OutputChannelMapping)
{
    // Opposite signs left and right: the mono sum is silence.
    juce::AudioBuffer<float> buffer = TestSignals::sine (2, 88200, 330.0, cd, 0.5f);
    buffer.applyGain (1, 0, buffer.getNumSamples(), -1.0f);
    const auto lane = makeLane (std::move (buffer), cd);

    for (const bool keyLock : { false, true })
    {
        for (const int channels : { 1, 3 })
        {
            DeckRig rig (cd, 512, channels);
            rig.lanes[0] = lane;
            rig.request.keyLock = keyLock;
            rig.request.masterBpm = 132.0;

            for (int b = 0; b < 30; ++b)
            {
                const auto& out = rig.render();
                const auto what = juce::String (keyLock ? "key lock" : "resample") + " block " + juce::String (b);

                if (channels == 1)
                {
                    EXPECT_LT (out.getMagnitude (0, 0, 512), 1e-6f) << what;
                    continue;
                }

                if (! keyLock)
                {
                    EXPECT_EQ (out.getMagnitude (2, 0, 512), 0.0f) << what;

                    for (int i = 0; i < 512; ++i)
                        ASSERT_EQ (out.getSample (0, i), -out.getSample (1, i)) << what << ":" << i;
                }
                else if (b > 10)
                {
                    // The stretcher works on the channels together, which
                    // leaves small differences between them.
                    juce::AudioBuffer<float> sum (1, 512);
                    sum.copyFrom (0, 0, out, 0, 0, 512);
                    sum.addFrom (0, 0, out, 1, 0, 512);
                    const auto level = TestSignals::rms (out, 0);
                    EXPECT_GT (level, 0.2) << what;
                    EXPECT_LT (TestSignals::rms (sum, 0), 0.02 * level) << what;
                    EXPECT_LT (TestSignals::rms (out, 2), 0.02 * level) << what;
                }
            }
        }
    }
}

TEST (DeckPlayer, PitchAndTempoMeasuredOnEveryPath)
{
    struct Case
    {
        const char* name;
        bool prepared; // an unprepared deck has no stretcher: granular key lock
        bool keyLock;
        double masterBpm;
        float semitones;
        double expectedHz;
        double expectedAdvance; // source samples per output sample
    };

    const Case cases[] = {
        { "key lock, octave up", true, true, 120.0, 12.0f, 880.0, 1.0 },
        { "key lock, faster, fifth down", true, true, 150.0, -7.0f, 440.0 * std::pow (2.0, -7.0 / 12.0), 1.25 },
        { "key lock keeps the key when faster", true, true, 150.0, 0.0f, 440.0, 1.25 },
        { "resample, fourth up", true, false, 120.0, 5.0f, 440.0 * std::pow (2.0, 5.0 / 12.0), std::pow (2.0, 5.0 / 12.0) },
        { "resample, faster", true, false, 150.0, 0.0f, 550.0, 1.25 },
        { "granular, fifth up", false, true, 120.0, 7.0f, 440.0 * std::pow (2.0, 7.0 / 12.0), 1.0 },
    };

    for (const auto& c : cases)
    {
        DeckRig rig (cd, 512, 2, c.prepared);
        rig.lanes[0] = sineLane (440.0, cd, 4.0);
        rig.request.keyLock = c.keyLock;
        rig.request.masterBpm = c.masterBpm;
        rig.request.semitones = c.semitones;

        rig.renderJoined (20);
        const auto start = rig.deck.lastPosition.load();
        const auto joined = rig.renderJoined (40);
        const auto advanced = rig.deck.lastPosition.load() - start;

        EXPECT_NEAR (zeroCrossingHz (joined, cd, 0), c.expectedHz, c.expectedHz * 0.01) << c.name;
        EXPECT_NEAR (advanced, 40 * 512 * c.expectedAdvance, 40 * 512 * c.expectedAdvance * 0.01) << c.name;
        EXPECT_TRUE (TestSignals::allFinite (joined)) << c.name;
    }
}

TEST (DeckPlayer, KeyLockedSyncedDeckPlaysContinuouslyAndReseatsOnlyOnAJump)
{
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = sineLane (440.0, cd, 10.0);
    rig.request = { 126.0, 120.0f, 0.0f, true, true, true, BeatSyncEngine::SyncMode::strict };
    const auto speed = 126.0 / 120.0;
    const auto threshold = DeckPlayer::reseatThresholdSeconds * cd;

    auto playBlocks = [&] (int blocks, const char* phase)
    {
        std::vector<double> levels;

        for (int b = 0; b < blocks; ++b)
        {
            const auto before = rig.deck.lastPosition.load();
            rig.render();
            const auto advance = rig.deck.lastPosition.load() - before;
            levels.push_back (TestSignals::rms (rig.output, 0));

            // A steady 537.6 samples per block: no re-seat, no jump.
            ASSERT_NEAR (advance, 512 * speed, 1.0) << phase << " block " << b;

            // The audible position stays with the transport's target.
            const auto target = rig.plan().playback.targetPosition;
            ASSERT_LT (std::abs (rig.deck.lastPosition.load() - target), 0.5 * threshold) << phase << " block " << b;
        }

        // Continuous sound: every block after the stretcher's start is at full level.
        std::sort (levels.begin() + 12, levels.end());
        EXPECT_GT (levels[12], 0.8 * levels.back()) << phase;
    };

    // The first block starts the stretcher from the target itself.
    const auto firstBefore = rig.deck.lastPosition.load();
    rig.render();
    EXPECT_NEAR (rig.deck.lastPosition.load() - firstBefore, 512 * speed, 1.0);

    playBlocks (300, "synced");

    // A transport jump of eight beats re-seats the deck once ...
    rig.ppq += 8.0;
    rig.render();
    EXPECT_LT (std::abs (rig.deck.lastPosition.load() - rig.plan().playback.targetPosition), 0.5 * threshold);

    // ... after which it plays on continuously again.
    playBlocks (100, "after the jump");
}

TEST (DeckPlayer, SwitchingPathsKeepsThePositionAndDropsStaleAudio)
{
    // 440 Hz for the first 2.5 s of the track, 880 Hz after.
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = twoToneLane (440.0, 880.0, cd, 5.0);
    rig.request.masterBpm = 126.0;
    const auto perBlock = 512 * 126.0 / 120.0;

    rig.request.keyLock = true;
    EXPECT_NEAR (zeroCrossingHz (rig.renderJoined (100), cd, 8192), 440.0, 4.4);

    // Key lock off: resampling carries on from where the listener is.
    rig.request.keyLock = false;
    auto before = rig.deck.lastPosition.load();
    rig.render();
    EXPECT_NEAR (rig.deck.lastPosition.load() - before, perBlock, 1.0);

    const auto resampled = rig.renderJoined (150);
    EXPECT_NEAR (zeroCrossingHz (resampled, cd, 512 * 140), 880.0 * 126.0 / 120.0, 9.0);
    ASSERT_GT (rig.deck.lastPosition.load(), 2.5 * cd + 4096.0);

    // Key lock on again: the stretcher starts clean from the same place, so
    // nothing of the first half (stale 440 Hz audio) comes back.
    rig.request.keyLock = true;
    before = rig.deck.lastPosition.load();
    rig.render();
    EXPECT_NEAR (rig.deck.lastPosition.load() - before, perBlock, perBlock * 0.1);

    const auto relocked = rig.renderJoined (10);
    EXPECT_NEAR (zeroCrossingHz (relocked, cd, 1024), 880.0, 8.8);
}

TEST (DeckPlayer, ResamplePathUnderSyncReseatsOnlyBeyondTheDrift)
{
    // Two semitones up without key lock: the deck runs 12 % faster than the
    // transport's target and drifts 63 samples a block.
    DeckRig rig (cd, 512, 2);
    rig.lanes[0] = sineLane (440.0, cd, 10.0);
    rig.request = { 120.0, 120.0f, 2.0f, false, true, true, BeatSyncEngine::SyncMode::strict };
    const auto nominal = 512 * std::pow (2.0, 2.0 / 12.0);

    int reseats = 0;

    for (int b = 0; b < 200; ++b)
    {
        const auto before = rig.deck.lastPosition.load();
        rig.render();
        const auto advance = rig.deck.lastPosition.load() - before;

        if (std::abs (advance - nominal) > 1.0)
            ++reseats;

        const auto target = rig.plan().playback.targetPosition;
        ASSERT_LT (std::abs (rig.deck.lastPosition.load() - target), DeckPlayer::reseatThresholdSeconds * cd + 2 * nominal);
    }

    // About every 35 blocks, not every block.
    EXPECT_GE (reseats, 4);
    EXPECT_LE (reseats, 7);
}

TEST (DeckPlayer, KeyLockRendersAtMostTheAnnouncedBlock)
{
    DeckRig rig (cd, 256, 2);
    rig.lanes[0] = sineLane (440.0, cd, 2.0);
    rig.request.keyLock = true;
    rig.request.semitones = 2.0f;

    for (int b = 0; b < 20; ++b)
        rig.render (512);

    // Past the announced size only the EQ's decaying tail remains.
    const auto head = TestSignals::rms (rig.output, 0, 0, 256);
    EXPECT_GT (head, 0.1);
    EXPECT_LT (TestSignals::rms (rig.output, 0, 384, 128), 0.02 * head);
    EXPECT_TRUE (TestSignals::allFinite (rig.output));
}

TEST (DeckPlayer, NonPositiveDeviceRateRunsAt44100)
{
    for (const auto rate : { 0.0, -48000.0, std::nan ("") })
    {
        DeckPlayer deck;
        deck.prepare (rate, 512, 2);

        WarpEngine engine;
        engine.prepare (rate, 512, 2);

        const auto lane = sineLane (440.0, cd, 1.0);
        deck.storeSlot (0, lane);
        const auto grid = BeatSyncEngine::makeGridView (lane->analysis, 120.0f, 0, 0, {}, {});
        juce::AudioBuffer<float> out (2, 512);

        for (const bool keyLock : { false, true })
        {
            const auto before = deck.lastPosition.load();
            const auto plan = engine.makePlan ({ 132.0, true, 0.0 }, grid, 44100.0, 44100.0, 0.0f, keyLock, false);

            for (int b = 0; b < 20; ++b)
            {
                out.clear();
                const auto set = deck.readLanes();
                deck.renderBlock (plan, set.get(), {}, true, out, 512);
            }

            EXPECT_TRUE (TestSignals::allFinite (out)) << rate;
            EXPECT_GT (TestSignals::rms (out, 0), 0.05) << rate;

            if (! keyLock)
            {
                EXPECT_NEAR (deck.lastPosition.load() - before, 20 * 512 * 1.1, 0.01) << rate;
            }
        }
    }
}

TEST (DeckPlayer, RenderingAllocatesNothing)
{
    struct Case { const char* name; bool prepared; bool keyLock; float semitones; bool sync; };
    const Case cases[] = {
        { "key lock with pitch under sync", true, true, 3.0f, true },
        { "resample under sync", true, false, -2.0f, true },
        { "granular", false, true, 5.0f, true },
    };

    for (const auto& c : cases)
    {
        DeckRig rig (cd, 512, 2, c.prepared);
        rig.lanes[0] = sineLane (220.0, 48000.0, 2.0);
        rig.lanes[1] = sineLane (330.0, cd, 1.5);
        rig.lanes[2] = sineLane (110.0, 22050.0, 3.0);
        rig.lanes[3] = sineLane (660.0, cd, 0.7);
        rig.lanes[4] = sineLane (880.0, 96000.0, 1.0);
        rig.request = { 128.0, 120.0f, c.semitones, c.keyLock, c.sync, true, BeatSyncEngine::SyncMode::anchor };
        rig.controls.filter = -0.4f;
        rig.controls.lowDb = 6.0f;
        rig.render();

        AllocationCounter::Scope scope;

        for (int b = 0; b < 60; ++b)
        {
            // Pitch and tempo nudged through arbitrary values, as a DJ's
            // fingers and a drifting host tempo would; the pitch scales of
            // these semitones would each make Rubber Band's resampler build
            // a new filter table of more than a megabyte.
            if (b < 12)
            {
                const float nudges[] = { 0.407f, -0.888f, -1.110f, -1.258f, -2.072f, -3.848f };
                rig.request.semitones = nudges[b % 6];
                rig.request.masterBpm = 128.0 + 0.0137 * b;
            }

            if (b == 12)
                rig.request.semitones = c.semitones;

            if (b == 20)
                rig.deck.seekStart();
            if (b == 40)
                rig.ppq += 16.0; // a transport jump re-seats the deck
            if (b == 50)
                rig.request.keyLock = ! rig.request.keyLock; // a path switch

            rig.render();
        }

        EXPECT_EQ (scope.count(), 0u) << c.name;
    }
}
