// What a DJ hears at the moments the engine changes what it plays, measured
// on processBlock's output: a deck stopped and started, a pad retriggered,
// stopped or loaded, a new track loaded into a playing deck, a synced deck
// passing its loop point. At each the largest sample-to-sample step stays
// within the signal's own slope and what the fade adds, and the timing stays
// where an instant change would have left it.

#include "talviren/support/EngineRig.h"

#include "shared/AudioMath.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineRig;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

/** Samples of a fade in or out, or of a crossfade. */
const int fadeSamples = (int) std::lround (DeckPlayer::crossfadeSeconds * rate);

/** The most a fade of @p amplitude adds to a signal's own slope per sample:
    a raised cosine or an equal-power curve over fadeSamples rises by at most
    pi / 2 / fadeSamples of its height per sample. */
float fadeAllowance (float amplitude)
{
    return 1.05f * amplitude * juce::MathConstants<float>::halfPi / (float) fadeSamples;
}

/** A stereo sine of @p seconds that starts at phase 0 (its own start is no click). */
LoadedAudio::Ptr sine (double hz, double seconds, float amplitude)
{
    return DeckTestSupport::sineLane (hz, rate, seconds, amplitude);
}

/** Peak of one channel over [from, to). */
float peakOf (const juce::AudioBuffer<float>& out, int from, int to)
{
    return out.getMagnitude (0, from, to - from);
}
} // namespace

TEST (TalvirenTransitions, PlayAndStopFadeTheDeckInsteadOfCuttingIt)
{
    // On every path: resampling, and key lock through the stretcher.
    for (const auto keyLock : { false, true })
    {
        const auto what = keyLock ? "key lock" : "resample";
        Engine e (rate, block);
        e.set ("crossfader", 0.0f);
        e.set ("deckAKeyLock", keyLock ? 1.0f : 0.0f);
        e.set ("deckAPitch", keyLock ? 1.0f : 0.0f);
        e.processor.publishDeckAudio (0, 0, sine (330.0, 6.0, 0.3f));
        e.set ("deckAPlay", 1.0f);

        const auto playing = e.render (block * 30);
        const auto ownSlope = largestStep (playing, 0, block * 10);
        const auto allowed = ownSlope + fadeAllowance (0.3f * 1.1f);
        ASSERT_GT (playing.getMagnitude (0, block * 10, block * 20), 0.25f) << what;

        const auto stopPoint = e.processor.decks[0].lastPosition.load();
        e.set ("deckAPlay", 0.0f);
        const auto stopped = e.render (block * 4);
        EXPECT_DOUBLE_EQ (e.processor.decks[0].lastPosition.load(), stopPoint) << what << ": moved by its fade-out";
        EXPECT_LT (largestStep (endToEnd (playing, stopped), 0, block * 29), allowed) << what << ": a click at the stop";
        EXPECT_GT (peakOf (stopped, 0, fadeSamples / 4), 0.1f) << what << ": cut at once";
        EXPECT_EQ (peakOf (stopped, fadeSamples + 1, stopped.getNumSamples()), 0.0f) << what << ": still sounding";

        e.set ("deckAPlay", 1.0f);
        const auto started = e.render (block * 4);
        EXPECT_NEAR (e.processor.decks[0].lastPosition.load() - stopPoint, block * 4.0, 1.0) << what << ": not on from the stop point";
        EXPECT_LT (largestStep (endToEnd (stopped, started), 0, block * 3), allowed) << what << ": a click at the start";
        EXPECT_LT (peakOf (started, 0, 8), 0.05f) << what;
        EXPECT_GT (peakOf (started, fadeSamples, block * 2), 0.25f) << what << ": not up to level after the fade";
    }
}

TEST (TalvirenTransitions, DeckStoppedAndStartedAgainStandsWhereItStopped)
{
    // Sample i of the track tells where it lies within its period. Play
    // goes off after 60 blocks and on again 40 blocks later: the fade-out
    // plays on past the stop point, but the deck starts again exactly from
    // it, 40 blocks later on the clock than if it had not stopped (the EQ's
    // lag is the same throughout).
    constexpr int period = PositionSaw::period;
    Engine e (rate, block);
    e.processor.publishDeckAudio (0, 0, DeckTestSupport::makeLane (PositionSaw::make (rate, 4), rate));
    e.set ("crossfader", 0.0f);
    e.set ("deckAPlay", 1.0f);
    const auto offsetOf = PositionSaw::offsetOf;

    const auto offsetBefore = offsetOf (e.render (block * 60), 0);
    const auto stopPoint = e.processor.decks[0].lastPosition.load();
    EXPECT_DOUBLE_EQ (stopPoint, block * 60.0);

    e.set ("deckAPlay", 0.0f);
    e.render (block * 40);
    EXPECT_DOUBLE_EQ (e.processor.decks[0].lastPosition.load(), stopPoint) << "moved while stopped";

    e.set ("deckAPlay", 1.0f);
    const auto offsetAfter = offsetOf (e.render (block * 20), block * 100);
    EXPECT_DOUBLE_EQ (e.processor.decks[0].lastPosition.load(), stopPoint + block * 20);

    ASSERT_GE (offsetBefore, 0.0);
    ASSERT_GE (offsetAfter, 0.0);
    const auto drift = std::abs (kelvora::wrap (offsetBefore - offsetAfter - block * 40.0, (double) period));
    EXPECT_LT (std::min (drift, period - drift), 0.5);
}

TEST (TalvirenTransitions, PadRetriggerStopAndLoadFadeTheVoiceOut)
{
    // A 110 Hz one-shot, which starts at phase 0, in blocks of 64 samples.
    constexpr int padBlock = 64;
    Engine e (rate, padBlock);
    e.processor.publishPadAudio (0, sine (110.0, 2.0, 0.3f));
    e.processor.triggerPad (0);

    const auto first = e.render (padBlock * 40);
    const auto ownSlope = largestStep (first, 0, padBlock * 4);
    ASSERT_GT (first.getMagnitude (0, 0, first.getNumSamples()), 0.25f);

    // A retrigger: the old voice fades out while the new one starts from its
    // start. Two voices of one tone may add up, hence twice the slope.
    const auto allowed = 2.0f * ownSlope + fadeAllowance (0.3f);
    e.processor.triggerPad (0);
    const auto retriggered = e.render (padBlock * 40);
    EXPECT_LT (largestStep (endToEnd (first, retriggered), 0, first.getNumSamples() - 1), allowed) << "retrigger";

    // After the fade, only the new voice: the sample from its start.
    const auto& source = e.processor.pads[0].loadSample()->buffer;
    for (int i = fadeSamples + 1; i < padBlock * 40; i += 13)
        ASSERT_NEAR (retriggered.getSample (0, i), source.getSample (0, i), 1.0e-4f) << i;

    // A stop and a newly loaded sample fade the voice out, then silence.
    for (const auto* how : { "stop", "load" })
    {
        e.processor.triggerPad (0);
        const auto before = e.render (padBlock * 40);

        if (juce::String (how) == "stop")
            e.processor.pads[0].requestStop();
        else
            e.processor.publishPadAudio (0, sine (220.0, 1.0, 0.3f));

        const auto after = e.render (padBlock * 10);
        EXPECT_LT (largestStep (endToEnd (before, after), 0, before.getNumSamples() - 1), ownSlope + fadeAllowance (0.3f)) << how;
        EXPECT_GT (peakOf (after, 0, 16), 0.05f) << how << ": cut at once";
        EXPECT_EQ (peakOf (after, fadeSamples + 1, after.getNumSamples()), 0.0f) << how;
        EXPECT_FALSE (e.processor.pads[0].playing.load()) << how;
    }
}

TEST (TalvirenTransitions, NewTrackArrivesInOneHandOverAndOldTrackFadesFromWhereItWas)
{
    // Deck A plays a stem mix: its full mix at -60 dB under a stem lane
    // holding the same 220 Hz tone at 0 dB. The new track is quiet 440 Hz
    // for its first half second and loud 1320 Hz after: any of its middle
    // heard first would stand out.
    auto next = TestSignals::sine (2, (int) rate * 4, 440.0, rate, 0.1f);
    const auto loud = TestSignals::sine (2, (int) rate * 4, 1320.0, rate, 0.9f);

    for (int c = 0; c < 2; ++c)
        next.copyFrom (c, (int) rate / 2, loud, c, (int) rate / 2, next.getNumSamples() - (int) rate / 2);

    const auto newTrack = DeckTestSupport::makeLane (std::move (next), rate);

    Engine e (rate, block);
    e.set ("crossfader", 0.0f);
    e.processor.publishDeckAudio (0, 0, sine (220.0, 8.0, 0.3f));
    e.processor.publishDeckAudio (0, 1, sine (220.0, 8.0, 0.3f));
    e.set ("deckAStemFullGain", -60.0f);
    e.set ("deckAPlay", 1.0f);

    const auto before = e.render (block * 200);
    const auto level = before.getMagnitude (0, block * 100, block * 100);
    ASSERT_GT (level, 0.2f);

    // The message thread's steps of a load, with a block falling between
    // them: the lane clear, the full mix's gain back to 0 dB, the new track.
    auto& deck = e.processor.decks[0];
    deck.beginHandOver();
    e.processor.publishDeckAudio (0, 1, nullptr);
    e.set ("deckAStemFullGain", 0.0f);
    e.processor.publishDeckAudio (0, 0, newTrack);
    deck.cueHandOver();

    const auto between = e.render (block);
    EXPECT_NEAR (between.getMagnitude (0, 0, block), level, 0.01f) << "the old mix changed before the hand-over";
    EXPECT_LT (largestStep (endToEnd (before, between), 0, before.getNumSamples() - 2), 1.1f * largestStep (before, 0, block * 100));

    std::array<float, DeckPlayer::numLanes> gains {};
    gains[1] = 0.0f;
    deck.commitHandOver (gains, 120.0f);

    const auto after = e.render (block * 40);
    const auto ownSlope = largestStep (before, 0, block * 100);

    // The old track fades out from where it was, the new one fades in from
    // its start: no step beyond the two slopes and the fade, nothing loud.
    EXPECT_LT (largestStep (endToEnd (between, after), 0, block - 1), 2.0f * ownSlope + fadeAllowance (0.3f));
    EXPECT_LT (peakOf (after, 0, block * 4), 0.42f) << "the new track's middle was heard";

    // Then the new track from its start, at its own level.
    EXPECT_NEAR (peakOf (after, block * 10, block * 30), 0.1f, 0.02f);
    EXPECT_FALSE (deck.isCuePending());
}

TEST (TalvirenTransitions, LoadedOrRestoredTrackStartsAtItsCueWithoutAClick)
{
    TalvirenTest::ScratchFolder scratch;
    auto next = TestSignals::sine (2, (int) rate * 4, 440.0, rate, 0.1f);
    const auto loud = TestSignals::sine (2, (int) rate * 4, 1320.0, rate, 0.9f);

    for (int c = 0; c < 2; ++c)
        next.copyFrom (c, (int) rate / 2, loud, c, (int) rate / 2, next.getNumSamples() - (int) rate / 2);

    const auto file = scratch.file ("next.wav");
    ASSERT_TRUE (TestSignals::writeAudioFile (file, next, rate));

    for (const auto restore : { false, true })
    {
        const auto what = restore ? "restore" : "load";
        Engine e (rate, block);
        e.set ("crossfader", 0.0f);
        e.processor.publishDeckAudio (0, 0, sine (220.0, 8.0, 0.3f));
        e.set ("deckAPlay", 1.0f);
        const auto before = e.render (block * 100);

        if (restore)
        {
            juce::MemoryBlock blob;
            e.processor.getStateInformation (blob);
            auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
            ASSERT_NE (xml, nullptr);
            xml->setAttribute ("deckAFile", file.getFullPathName());
            juce::MemoryBlock changed;
            juce::AudioProcessor::copyXmlToBinary (*xml, changed);
            e.processor.setStateInformation (changed.getData(), (int) changed.getSize());
        }
        else
        {
            e.processor.loadDeckStemFileAsync (0, 0, file);
        }

        ASSERT_TRUE (TalvirenTest::settleLoads (e.processor)) << what;
        ASSERT_EQ (e.processor.decks[0].loadSlot (0)->path, file.getFullPathName()) << what;

        const auto after = e.render (block * 40);
        const auto ownSlope = largestStep (before, 0, block * 50);
        EXPECT_LT (largestStep (endToEnd (before, after), 0, before.getNumSamples() - 1), 2.0f * ownSlope + fadeAllowance (0.3f)) << what;
        EXPECT_LT (peakOf (after, 0, block * 4), 0.42f) << what << ": the new track's middle was heard";
        EXPECT_NEAR (peakOf (after, block * 10, block * 30), 0.1f, 0.02f) << what;
    }
}

TEST (TalvirenTransitions, SyncedDeckStaysOnTheMastersBeatAcrossItsLoopPoint)
{
    // A track of 73.5 beats at 126 BPM (35 s), a pulse on each of its beats,
    // synced to the internal transport: through three passes of its loop
    // point every pulse starts within 1 ms of a master beat. At 120 BPM the
    // deck plays slower (no key lock) and the same holds.
    for (const auto masterBpm : { 126.0, 120.0 })
    {
        Engine e (rate, block);
        e.set ("crossfader", 0.0f);
        e.set ("masterBpm", (float) masterBpm);
        e.set ("hostSync", 1.0f);
        e.set ("beatSync", 1.0f);
        e.set ("deckABpm", 126.0f);
        e.processor.publishDeckAudio (0, 0, pulseRecord (126.0, rate, 35.0, 64, 0.5f));
        e.set ("deckAPlay", 1.0f);

        const auto masterBeat = rate * 60.0 / masterBpm;
        const auto loopSamples = 73.0 * masterBeat;
        const auto total = (juce::int64) (3.2 * loopSamples);
        const auto chunk = (juce::int64) block * 400;
        int onsets = 0, offGrid = 0;
        double worst = 0.0;

        for (juce::int64 start = 0; start < total; start += chunk)
        {
            const auto out = e.render (chunk);

            // Each pulse's first sample above half its height.
            for (int i = firstAbove (out, 0, 0.25f); i >= 0; i = firstAbove (out, 0, 0.25f, i + (int) (masterBeat / 2)))
            {
                if (start + i < (juce::int64) masterBeat || (i > 0 && std::abs (out.getSample (0, i - 1)) > 0.25f))
                    continue;

                const auto phase = kelvora::wrap ((double) (start + i), masterBeat);
                const auto off = std::min (phase, masterBeat - phase);
                worst = std::max (worst, off);
                offGrid += off > 0.001 * rate ? 1 : 0;
                ++onsets;
            }
        }

        EXPECT_GT (onsets, 3 * 70) << masterBpm;
        EXPECT_EQ (offGrid, 0) << masterBpm << " BPM: worst " << worst / rate * 1000.0 << " ms";
    }
}

TEST (TalvirenTransitions, LoopPointOfASyncedDeckIsNoClick)
{
    // A 330 Hz tone 73.5 beats long at 126 BPM: the synced deck loops at beat
    // 73, where the tone is at full level; the half beat after it fades out
    // under the start.
    Engine e (rate, block);
    e.set ("crossfader", 0.0f);
    e.set ("masterBpm", 126.0f);
    e.set ("hostSync", 1.0f);
    e.set ("beatSync", 1.0f);
    e.set ("deckABpm", 126.0f);
    e.processor.publishDeckAudio (0, 0, sine (330.0, 35.0, 0.3f));
    e.set ("deckAPlay", 1.0f);

    const auto loopPoint = (juce::int64) (73.0 * 21000.0);
    e.render (loopPoint - block * 20);
    const auto around = e.render (block * 40);
    const auto ownSlope = largestStep (around, 0, 1, block * 10);

    // Two crossfading tones of one frequency may add up to 1.41 times.
    EXPECT_LT (largestStep (around, 0, 1), 1.5f * ownSlope + fadeAllowance (0.3f));
    EXPECT_GT (around.getMagnitude (0, block * 20, block * 20), 0.25f) << "a gap at the loop point";
}
