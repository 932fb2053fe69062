// Decks heard as a DJ hears them, through prepareToPlay and processBlock:
// no click when a control moves, no gap or click when a deck jumps (cue,
// re-seat, key lock on or off), and no sample that is not a number.

#include "talviren/support/EngineRig.h"

#include "engine/stretch/TimePitchEngine.h"

#include "shared/AudioMath.h"

#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

using namespace EngineRig;

namespace
{
constexpr double rate = 44100.0;
constexpr double toneHz = 330.0;

/** A host play head that reports whatever the test sets. */
struct HostPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    PositionInfo info;
};

/** Smallest peak over consecutive windows of @p window samples in [from, to):
    how far the sound dips at its quietest moment. */
float quietestWindow (const juce::AudioBuffer<float>& buffer, int channel, int from, int to, int window = 256)
{
    auto quietest = std::numeric_limits<float>::max();

    for (int start = from; start + window <= to; start += window)
        quietest = juce::jmin (quietest, buffer.getMagnitude (channel, start, window));

    return quietest;
}

/** A stereo sine of @p seconds whose first @p loudSeconds are at
    @p loud and the rest at @p quiet, in one continuous phase. */
LoadedAudio::Ptr sineWithLoudStart (double seconds, double loudSeconds, float loud, float quiet)
{
    auto buffer = TestSignals::sine (2, (int) (seconds * rate), toneHz, rate, 1.0f);

    for (int c = 0; c < 2; ++c)
    {
        buffer.applyGain (c, 0, (int) (loudSeconds * rate), loud);
        buffer.applyGain (c, (int) (loudSeconds * rate), buffer.getNumSamples() - (int) (loudSeconds * rate), quiet);
    }

    return DeckTestSupport::makeLane (std::move (buffer), rate);
}

/** The deck stretcher's own delay from input to output, in output
    samples, at a tempo ratio and pitch scale. */
int stretcherLatency (double timeRatio, double pitchScale)
{
    auto stretcher = TimePitchEngine::createStretcher (rate, 2, TimePitchEngine::deckOptions);
    stretcher->setTimeRatio (1.0 / timeRatio);
    stretcher->setPitchScale (pitchScale);
    return (int) stretcher->getStartDelay();
}
} // namespace

TEST (TalvirenSeamless, KeyLockedDeckNudgedAcrossUnityHasNoGapNoSilentBlockAndNoClick)
{
    // A synced, key-locked deck whose Source BPM is nudged a hundred times
    // across the host's tempo: every nudge moves the grid target far enough
    // to re-seat the deck, the ratio crosses 1 (now and then long enough for
    // the deck to leave key lock) and key lock is switched off and on twice.
    Engine e (rate, 512);
    HostPlayHead host;
    host.info.setBpm (120.0);
    host.info.setIsPlaying (true);
    e.processor.setPlayHead (&host);
    e.set ("crossfader", 0.0f);
    e.set ("hostSync", 1.0f);
    e.set ("beatSync", 1.0f);
    e.set ("deckAKeyLock", 1.0f);
    e.set ("deckABpm", 120.3f);
    e.set ("deckAPlay", 1.0f);
    // A minute of track: the transport's beat 100 lies inside it, so the
    // target is 100 beats in and never wraps at the track's loop point.
    e.processor.publishDeckAudio (0, 0, DeckTestSupport::sineLane (toneHz, rate, 60.0, 0.3f));

    struct Step { float bpm; bool keyLock; };
    std::vector<Step> schedule (32, Step { 120.3f, true }); // settled after the first 10 blocks
    const float nudges[] = { 120.3f, 120.0f, 119.7f, 120.0f };

    for (int nudge = 0; nudge < 100; ++nudge)
    {
        const auto bpm = nudges[nudge % 4];
        const auto keyLock = nudge != 42 && nudge != 82;
        const auto blocks = nudge % 24 == 1 ? 48 : ! keyLock ? 10 : 2; // 48 blocks: long enough to leave key lock

        schedule.insert (schedule.end(), (size_t) blocks, Step { bpm, keyLock });
    }

    int block = 0, jumps = 0;
    auto lastPosition = 0.0;

    const auto out = e.render ((juce::int64) schedule.size() * 512, {}, [&] (juce::int64 start)
    {
        // The host's transport runs from beat 100, so that a nudge of 0.25 %
        // moves the deck's target by a quarter of a beat.
        host.info.setPpqPosition (100.0 + (double) start / rate * 2.0);
        e.set ("deckABpm", schedule[(size_t) block].bpm);
        e.set ("deckAKeyLock", schedule[(size_t) block].keyLock ? 1.0f : 0.0f);

        const auto position = e.processor.decks[0].lastPosition.load();
        if (block > 1 && std::abs (position - lastPosition - 512.0) > 1000.0 && std::abs (position - lastPosition) < 400000.0)
            ++jumps;

        lastPosition = position;
        ++block;
    });

    // The steady sound before the nudges: its level and its own slope.
    const auto reference = out.getMagnitude (0, 512 * 10, 512 * 22);
    const auto ownSlope = largestStep (out, 0, 512 * 10, 512 * 32);
    ASSERT_GT (reference, 0.15f);

    EXPECT_GE (jumps, 50) << "the nudges re-seat the deck";
    EXPECT_GT (quietestWindow (out, 0, 512, out.getNumSamples()), 0.5f * reference) << "a gap or a silent block";

    // Two crossfading sines of one frequency can add up to at most 1.41
    // times the level; a click is a step of the order of the level itself.
    EXPECT_LT (largestStep (out, 0, 512), 1.5f * ownSlope);
    EXPECT_TRUE (TestSignals::allFinite (out));
}

TEST (TalvirenSeamless, CueOnAKeyLockedDeckSoundsWithinTheStretchersLatency)
{
    // The track starts loud for half a second and goes on quietly.
    Engine e (rate, 512);
    e.set ("crossfader", 0.0f);
    e.set ("masterBpm", 126.0f);
    e.set ("deckAKeyLock", 1.0f);
    e.set ("deckAPitch", 2.0f);
    e.set ("deckAPlay", 1.0f);
    e.processor.publishDeckAudio (0, 0, sineWithLoudStart (6.0, 0.5, 0.5f, 0.15f));

    // Started from its beginning, the tone sounds from the first samples on
    // (the stretcher is primed, nothing comes late) and is at full level
    // once the stretcher's window has passed the silence before the start.
    const auto start = e.render (512 * 172);
    const auto loud = start.getMagnitude (0, 512 * 4, 512 * 20);
    const auto quiet = start.getMagnitude (0, 512 * 120, 512 * 50);
    ASSERT_GT (loud, 2.5f * quiet);
    // The first samples fade in over the deck's fade length.
    const auto fadeIn = (int) std::lround (DeckPlayer::crossfadeSeconds * rate);
    EXPECT_GT (start.getMagnitude (0, 0, fadeIn + 128), 0.3f * loud) << "the start comes late";
    EXPECT_GT (start.getMagnitude (0, 1024, 512), 0.9f * loud) << "the start fades in slowly";

    // Cue while it plays: the start is heard again within the stretcher's
    // latency, and meanwhile the deck plays on without a gap or a click.
    e.processor.decks[0].seekStart();
    const auto cued = e.render (512 * 20);
    // The start rises out of the quiet part (over the stretcher's window,
    // like any abrupt onset after silence); it sounds where it clearly
    // leaves the quiet level.
    const auto onset = firstAbove (cued, 0, quiet + 0.1f * (loud - quiet));
    const auto latency = stretcherLatency (126.0 / 120.0, std::pow (2.0, 2.0 / 12.0));

    EXPECT_GE (onset, 0);
    EXPECT_LE (onset, latency) << "latency " << latency;
    EXPECT_GT (quietestWindow (cued, 0, 0, 512 * 20), 0.5f * quiet);
    EXPECT_LT (largestStep (cued, 0, 1), 1.2f * largestStep (start, 0, 512, 512 * 20)) << "a click";

    // A stopped deck cued and started again starts like a fresh one.
    e.set ("deckAPlay", 0.0f);
    e.render (512 * 10);
    e.processor.decks[0].seekStart();
    e.render (512);
    e.set ("deckAPlay", 1.0f);
    const auto restarted = e.render (512 * 4);
    EXPECT_GT (restarted.getMagnitude (0, 0, fadeIn + 128), 0.3f * loud);
    EXPECT_GT (restarted.getMagnitude (0, 1024, 512), 0.9f * loud);
}

TEST (TalvirenSeamless, DeckControlsGlideAcrossTheBlock)
{
    // Each control steps between two blocks; the sound moves along a ramp
    // over the next block instead of jumping with the step. Key lock changes only where the stem gains ramp (on the stretcher's
    // input), so it is tried with the gains alone.
    struct Case { const char* id; float from, to; bool keyLock; };
    const Case cases[] = {
        { "deckAVolume", 0.0f, -40.0f, false },     { "deckAVolume", -40.0f, 6.0f, true },
        { "deckAStemFullGain", 0.0f, -40.0f, false }, { "deckAStemFullGain", -40.0f, 0.0f, true },
        { "deckALow", -24.0f, 12.0f, false },       { "deckAMid", 12.0f, -24.0f, false },
        { "deckAHigh", -24.0f, 12.0f, false },      { "deckAFilter", 0.0f, -1.0f, false },
        { "deckAFilter", -1.0f, 0.0f, false },      { "deckAFilter", -1.0f, 1.0f, false },
        { "deckAFilter", 0.0f, 0.8f, false },
    };

    for (const auto& c : cases)
    {
        const auto keyLock = c.keyLock;
        Engine e (rate, 512);
        e.set ("crossfader", 0.0f);
        e.set ("deckAKeyLock", keyLock ? 1.0f : 0.0f);
        e.set ("deckAPitch", keyLock ? 1.0f : 0.0f);
        e.set ("deckAPlay", 1.0f);
        e.set (c.id, c.from);
        e.processor.publishDeckAudio (0, 0, DeckTestSupport::sineLane (toneHz, rate, 4.0, 0.3f));

        const auto before = e.render (512 * 24);
        e.set (c.id, c.to);
        const auto after = e.render (512 * 24);

        // A ramp adds at most a few percent to the steeper of the two
        // steady slopes.
        const auto allowed = 1.1f * juce::jmax (largestStep (before, 0, 512 * 12), largestStep (after, 0, 512 * 12));
        const auto what = juce::String (c.id) + " " + juce::String (c.from) + " to " + juce::String (c.to)
                          + (keyLock ? ", key lock" : "");

        EXPECT_LT (std::abs (after.getSample (0, 0) - before.getSample (0, before.getNumSamples() - 1)), allowed) << what;
        EXPECT_LT (largestStep (after, 0, 1, 512 * 2), allowed) << what;
    }
}

TEST (TalvirenSeamless, TrackWithNonFiniteSamplesPlaysItsFiniteParts)
{
    // Stray NaN and infinite samples, and a stretch of NaN a tenth of a
    // second long, in a 330 Hz sine.
    auto buffer = TestSignals::sine (2, (int) rate * 4, toneHz, rate, 0.3f);
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 5000; i < buffer.getNumSamples(); i += 9973)
            buffer.setSample (c, i, i % 3 == 0 ? nan : i % 3 == 1 ? inf : -inf);

        for (int i = 66150; i < 70560; ++i)
            buffer.setSample (c, i, nan);
    }

    const auto track = DeckTestSupport::makeLane (std::move (buffer), rate);

    for (const auto keyLock : { false, true })
    {
        Engine e (rate, 512);
        e.set ("crossfader", 0.0f);
        e.set ("deckAKeyLock", keyLock ? 1.0f : 0.0f);
        e.set ("deckAPitch", keyLock ? 3.0f : 0.0f);
        e.set ("deckALow", 6.0f);
        e.set ("deckAFilter", 0.4f);
        e.set ("deckAPlay", 1.0f);
        e.processor.publishDeckAudio (0, 0, track);

        const auto out = e.render ((juce::int64) rate * 3);
        const auto what = keyLock ? "key lock" : "resample";
        ASSERT_TRUE (TestSignals::allFinite (out)) << what;

        // Level before the long stretch, and again well after it (the
        // stretcher's window and the filters have moved on by then).
        const auto early = TestSignals::rms (out, 0, 20000, 20000);
        const auto late = TestSignals::rms (out, 0, 110000, 20000);
        const auto end = TestSignals::rms (out, 0, out.getNumSamples() - 20000, 20000);
        EXPECT_GT (early, 0.05) << what;
        EXPECT_NEAR (late, early, 0.1 * early) << what;
        EXPECT_NEAR (end, early, 0.1 * early) << what;
    }
}

TEST (TalvirenSeamless, MixerGainsGlideAcrossTheBlock)
{
    // A gain of the mix steps between two 512-sample blocks while a sine
    // plays through it (deck A, pad 1 or the microphone); the output follows
    // along a ramp instead of jumping, also where the gain goes to nothing.
    enum class Source { deck, pad, microphone };
    struct Case { const char* id; float from, to; Source source; };
    const Case cases[] = {
        { "crossfader", 0.0f, 1.0f, Source::deck },      { "crossfader", 1.0f, 0.0f, Source::deck },
        { "crossfader", 0.2f, 0.7f, Source::deck },      { "deckAFader", 1.0f, 0.0f, Source::deck },
        { "deckAFader", 0.0f, 1.0f, Source::deck },      { "deckAVolume", -60.0f, 0.0f, Source::deck },
        { "master", 0.0f, -60.0f, Source::deck },        { "master", -30.0f, 0.0f, Source::deck },
        { "pad1Gain", 0.0f, -60.0f, Source::pad },       { "pad1Gain", -60.0f, 6.0f, Source::pad },
        { "micGain", -60.0f, 0.0f, Source::microphone }, { "micGain", 0.0f, -40.0f, Source::microphone },
    };

    const InputFill microphone = [] (juce::AudioBuffer<float>& block, juce::int64 start)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) (start + i) / rate));
    };

    for (const auto& c : cases)
    {
        Engine e (rate, 512);
        e.set ("crossfader", 0.0f);
        e.set (c.id, c.from);

        if (c.source == Source::deck)
        {
            e.processor.publishDeckAudio (0, 0, DeckTestSupport::sineLane (toneHz, rate, 4.0, 0.3f));
            e.set ("deckAPlay", 1.0f);
        }
        else if (c.source == Source::pad)
        {
            e.processor.publishPadAudio (0, DeckTestSupport::sineLane (toneHz, rate, 4.0, 0.3f));
            e.processor.triggerPad (0);
        }
        else
        {
            e.set ("micMonitor", 1.0f);
        }

        const auto input = c.source == Source::microphone ? microphone : InputFill();
        const auto before = e.render (512 * 8, input);
        e.set (c.id, c.to);
        const auto after = e.render (512 * 8, input);

        // The steeper of the two steady slopes, and a little for the ramp.
        const auto allowed = 1.1f * juce::jmax (largestStep (before, 0, 512 * 4), largestStep (after, 0, 512 * 4));
        const auto what = juce::String (c.id) + " " + juce::String (c.from) + " to " + juce::String (c.to);

        ASSERT_GT (allowed, 0.01f) << what;
        EXPECT_LT (std::abs (after.getSample (0, 0) - before.getSample (0, before.getNumSamples() - 1)), allowed) << what;
        EXPECT_LT (largestStep (after, 0, 1, 512 * 2), allowed) << what;
    }
}

TEST (TalvirenSeamless, DeckFadedOutKeepsTime)
{
    // Each sample of the track tells where it lies within its period. The
    // deck plays at its own tempo (ratio 1), is faded out by the crossfader
    // for ten seconds and faded back in.
    constexpr int period = PositionSaw::period;
    Engine e (rate, 512);
    e.processor.publishDeckAudio (0, 0, DeckTestSupport::makeLane (PositionSaw::make (rate, 12), rate));
    e.set ("crossfader", 0.0f);
    e.set ("deckAPlay", 1.0f);
    const auto offsetOf = PositionSaw::offsetOf;

    const auto offsetBefore = offsetOf (e.render ((juce::int64) rate), 0);

    e.set ("crossfader", 1.0f);
    const auto faded = e.render ((juce::int64) rate * 10);
    EXPECT_LT (faded.getMagnitude (0, 2048, faded.getNumSamples() - 2048), 1.0e-6f);

    e.set ("crossfader", 0.0f);
    const auto offsetAfter = offsetOf (e.render ((juce::int64) rate), (juce::int64) rate * 11);

    // Ten seconds on from where it was faded out, to the sample (a deck that
    // stood still meanwhile would be 258 samples off).
    ASSERT_GE (offsetBefore, 0.0);
    const auto drift = std::abs (offsetAfter - offsetBefore);
    EXPECT_LT (std::min (drift, period - drift), 0.5);
}

TEST (TalvirenSeamless, KeyLockedDeckFadedOutKeepsTime)
{
    // A pulse every half second, key-locked and pitched up: the pulses come
    // back on their grid after a fade-out that lasts no whole number of beats.
    Engine e (rate, 512);
    e.processor.publishDeckAudio (0, 0, pulseRecord (120.0, rate, 6.0, 256, 0.5f));
    e.set ("crossfader", 0.0f);
    e.set ("deckAKeyLock", 1.0f);
    e.set ("deckAPitch", 2.0f);
    e.set ("deckAPlay", 1.0f);

    const auto edges = [] (const juce::AudioBuffer<float>& out, juce::int64 offset)
    {
        std::vector<double> found;

        for (int i = firstAbove (out, 0, 0.2f); i >= 0; i = firstAbove (out, 0, 0.2f, i + 11025))
            found.push_back ((double) (offset + i));

        return found;
    };

    const auto before = edges (e.render ((juce::int64) rate * 2), 0);
    e.set ("crossfader", 1.0f);
    e.render ((juce::int64) (rate * 1.3));
    e.set ("crossfader", 0.0f);
    const auto after = edges (e.render ((juce::int64) rate * 2), (juce::int64) (rate * 3.3));

    ASSERT_GE (before.size(), 3u);
    ASSERT_GE (after.size(), 3u);

    // Every pulse after lies on the grid of the pulses before.
    const auto beat = rate / 2.0;

    for (const auto edge : after)
    {
        const auto beats = (edge - before.back()) / beat;
        EXPECT_NEAR (beats, std::round (beats), 64.0 / beat) << edge;
    }
}

TEST (TalvirenSeamless, MasterStaysFiniteAndRecoversFromNonFiniteInput)
{
    // The microphone delivers NaN and infinite samples now and then, and a
    // stretch of them; the master never passes one and plays on.
    Engine e (rate, 512);
    e.set ("micMonitor", 1.0f);
    e.set ("micGain", 0.0f);

    const InputFill input = [] (juce::AudioBuffer<float>& block, juce::int64 start)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto t = start + i;
                auto x = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * (double) t / rate);

                if (t % 5003 == 0 || (t > 30000 && t < 34000))
                    x = std::numeric_limits<float>::quiet_NaN();
                else if (t % 7001 == 0)
                    x = (t % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();

                block.setSample (c, i, x);
            }
        }
    };

    const auto out = e.render ((juce::int64) rate, input);
    ASSERT_TRUE (TestSignals::allFinite (out));
    EXPECT_LE (out.getMagnitude (0, 0, out.getNumSamples()), 0.995f);

    // Between the bad samples the tone is heard at its level.
    EXPECT_NEAR (TestSignals::rms (out, 0, 1000, 4000), 0.3 / std::sqrt (2.0), 0.01);
    EXPECT_NEAR (TestSignals::rms (out, 0, 40000, 4000), 0.3 / std::sqrt (2.0), 0.01);
}
