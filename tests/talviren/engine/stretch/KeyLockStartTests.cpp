// A key-locked deck started from its track's start, heard through
// prepareToPlay and processBlock: the track sounds at its steady level from
// the end of the deck's fade-in on. Rubber Band's preferred start pad is
// silence before a track's beginning; a fresh stretcher fed that comes out
// up to 8 dB low over its first thousand or so samples on steady tonal
// material (a tone, a held note) that sounds from the track's first sample.

#include "talviren/support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace EngineRig;

namespace
{
/** How the deck comes to play its track from the start. */
enum class Start
{
    fromStop,        ///< track loaded (cued), then Play on
    loadWhilePlaying ///< a silent track plays; the track is loaded with its cue (a standby stretcher takes over)
};

struct Case
{
    const char* what;
    double frequency; ///< of the tone, Hz
    int harmonics;    ///< partials of the tone, falling as 1/h
    double rate;
    int block;
    float masterBpm;  ///< against the track's 120 BPM
    float semitones;
    Start start;
};

/** A steady stereo tone of @p harmonics partials from its first sample on. */
LoadedAudio::Ptr steadyTone (double frequency, int harmonics, double rate, double seconds)
{
    juce::AudioBuffer<float> buffer (2, (int) std::lround (seconds * rate));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        double v = 0.0;

        for (int h = 1; h <= harmonics; ++h)
            v += 0.3 / h * std::sin (juce::MathConstants<double>::twoPi * frequency * h * i / rate);

        buffer.setSample (0, i, (float) v);
        buffer.setSample (1, i, (float) v);
    }

    return DeckTestSupport::makeLane (std::move (buffer), rate);
}

double levelDb (const juce::AudioBuffer<float>& out, int start, int length)
{
    return juce::Decibels::gainToDecibels (TestSignals::rms (out, 0, start, length), -200.0);
}
} // namespace

TEST (KeyLockStart, TrackSoundsAtItsSteadyLevelFromItsFirstSamples)
{
    const Case cases[] = {
        { "440 Hz, 126/120", 440.0, 1, 44100.0, 512, 126.0f, 0.0f, Start::fromStop },
        { "440 Hz, 126/120, +2 st", 440.0, 1, 44100.0, 512, 126.0f, 2.0f, Start::fromStop },
        { "440 Hz, 126/120, loaded while playing", 440.0, 1, 44100.0, 512, 126.0f, 0.0f, Start::loadWhilePlaying },
        { "440 Hz at 48 kHz, 256-sample blocks, -3 st", 440.0, 1, 48000.0, 256, 126.0f, -3.0f, Start::fromStop },
        { "2 kHz, tempo kept, +2 st, 128-sample blocks", 2000.0, 1, 44100.0, 128, 120.0f, 2.0f, Start::fromStop },
        { "660 Hz at 48 kHz, 1024-sample blocks, 114/120, loaded while playing", 660.0, 1, 48000.0, 1024, 114.0f, 0.0f, Start::loadWhilePlaying },
    };

    for (const auto& c : cases)
    {
        Engine e (c.rate, c.block);
        e.set ("crossfader", 0.0f);
        e.set ("masterBpm", c.masterBpm);
        e.set ("deckAKeyLock", 1.0f);
        e.set ("deckAPitch", c.semitones);
        const auto track = steadyTone (c.frequency, c.harmonics, c.rate, 6.0);

        if (c.start == Start::fromStop)
        {
            e.processor.publishDeckAudio (0, 0, track);
            e.processor.decks[0].seekStart();
            e.set ("deckAPlay", 1.0f);
        }
        else
        {
            juce::AudioBuffer<float> silence (2, (int) c.rate * 4);
            silence.clear();
            e.processor.publishDeckAudio (0, 0, DeckTestSupport::makeLane (std::move (silence), c.rate));
            e.set ("deckAPlay", 1.0f);
            e.render ((juce::int64) (0.66 * c.rate));
            e.processor.publishDeckAudio (0, 0, track);
            e.processor.decks[0].seekStart();
        }

        const auto out = e.render ((juce::int64) (2.0 * c.rate));

        // From the end of the deck's fade-in through the first second, in
        // windows of 10 ms, against the level after it.
        const auto onset = firstAbove (out, 0, 0.01f);
        ASSERT_GE (onset, 0) << c.what;
        EXPECT_LT (onset, c.rate * 0.1) << c.what;

        const auto window = (int) std::lround (0.01 * c.rate);
        const auto fade = (int) std::lround (DeckPlayer::crossfadeSeconds * c.rate);
        const auto steady = levelDb (out, onset + (int) (1.2 * c.rate), (int) (0.6 * c.rate));
        auto worst = 0.0;
        auto worstAt = 0;

        for (int s = onset + fade; s + window <= onset + (int) c.rate; s += window / 2)
        {
            const auto off = levelDb (out, s, window) - steady;

            if (std::abs (off) > std::abs (worst))
            {
                worst = off;
                worstAt = s - onset;
            }
        }

        EXPECT_LT (std::abs (worst), 0.5) << c.what << ": " << worst << " dB at " << worstAt << " samples after the start";
    }
}
