// Rendered through the processor: the frequency of the sub that comes out.

#include "BrumoraTestRig.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
// Indices of Follow Pitch, Lock Note and MIDI Note in the declared tuning choices.
constexpr int follow = 0, lock = 1, midiNote = 2;

// Builds a MIDI source for render that adds one note-on (channel 1, velocity 100, sample 17) only
// in the block with the given index. The middle argument is ignored.
BrumoraTestRig::MidiSource noteOnAt (int block, int note)
{
    // Captures by value, so the callback keeps block and note after this function returns.
    return [=] (int index, int, juce::MidiBuffer& midi)
    {
        if (index == block)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 17);
    };
}
} // namespace

TEST (BrumoraSubPitch, LockedNotesGiveTheirPitches)
{
    struct Case { const char* name; int mode, note, octave; double expected; };
    // Mode indices follow Clean|Power|Deep|808|Perc-to-Sub. The expectations encode the pitch
    // rules: Deep halves the pitch, results below 25 Hz are doubled, whatever is still below 25 is
    // held at 25, and anything above 160 is held at 160. For example, Deep C1 gives 32.703 / 2 =
    // 16.35, which is doubled back to 32.703.
    const Case cases[] = {
        { "A1 (default)", 1, 9, 1, 55.0 },
        { "C0 is 16.35 Hz, doubled", 1, 0, 0, 32.703 },
        { "C3", 0, 0, 3, 130.813 },
        { "F#2, 808", 3, 6, 2, 92.499 },
        { "B3 clamps to 160", 1, 11, 3, 160.0 },
        { "Deep halves A1", 2, 9, 1, 27.5 },
        { "Deep E2", 2, 4, 2, 41.203 },
        { "Deep C1 (16.35, doubled)", 2, 0, 1, 32.703 },
        { "Deep C0 (8.18, doubled) clamps to 25", 2, 0, 0, 25.0 },
        { "Perc-to-Sub G1", 4, 7, 1, 48.999 },
    };

    for (const auto& c : cases)
    {
        BrumoraTestRig rig;
        rig.cleanSub (lock);
        rig.set ("mode", (float) c.mode);
        rig.set ("note", (float) c.note);
        rig.set ("octave", (float) c.octave);

        // A pitch a follower would chase (and a note-on) must not matter.
        const auto out = rig.render (rig.bassTone (2.0, 120.0), noteOnAt (100, 90));
        // The tolerance is 0.2% of the expected pitch, for example ±0.11 Hz at 55 Hz.
        EXPECT_NEAR (rig.tailFrequency (out), c.expected, c.expected * 0.002) << c.name;
    }
}

TEST (BrumoraSubPitch, FollowsABassTone)
{
    struct Case { const char* name; double rate; int block; int mode; double tone; double expected; };
    const Case cases[] = {
        { "140 Hz at 48 kHz / 512", 48000, 512, 1, 140.0, 140.0 },
        { "110 Hz at 48 kHz / 1024", 48000, 1024, 1, 110.0, 110.0 },
        { "55 Hz needs longer blocks: 48 kHz / 2048", 48000, 2048, 1, 55.0, 55.0 },
        { "41.2 Hz at 44.1 kHz / 4096", 44100, 4096, 0, 41.2, 41.2 },
        { "73.4 Hz at 96 kHz / 4096", 96000, 4096, 3, 73.4, 73.4 },
        { "65.4 Hz at 192 kHz / 8192", 192000, 8192, 4, 65.4, 65.4 },
        { "Deep: 100 Hz aims at 50", 48000, 2048, 2, 100.0, 50.0 },
        { "Deep: 40 Hz aims at 20, doubled back", 48000, 4096, 2, 40.0, 40.0 },
    };

    for (const auto& c : cases)
    {
        BrumoraTestRig rig (c.rate, c.block);
        rig.cleanSub (follow);
        rig.set ("mode", (float) c.mode);
        // Renders at least 2 s, or 150 blocks when blocks are long; the last case gives 150 × 8192
        // / 192000 = 6.4 s.
        const auto seconds = std::max (2.0, 150.0 * c.block / c.rate);
        const auto out = rig.render (rig.bassTone (seconds, c.tone));
        EXPECT_NEAR (rig.tailFrequency (out), c.expected, c.expected * 0.005) << c.name;
    }
}

TEST (BrumoraSubPitch, ALowToneInShortBlocksLeavesThePitchAlone)
{
    // 512 samples at 48 kHz hold less than a period of 55 Hz: the tone is
    // not found, so the oscillator stays where it was (the last locked note).
    BrumoraTestRig rig;
    rig.cleanSub (lock);
    rig.set ("note", 0);
    rig.set ("octave", 3); // C3
    // One second locked at C3 fixes the pitch the oscillator holds afterwards.
    rig.render (rig.constant (1.0));

    rig.set ("tuning", follow);
    const auto out = rig.render (TestSignals::sine (2, 48000, 55.0, 48000.0, 0.5f));
    EXPECT_NEAR (rig.tailFrequency (out), 130.813, 0.3);
}

TEST (BrumoraSubPitch, MidiNotesAreReachedAndHeld)
{
    BrumoraTestRig rig;
    rig.cleanSub (midiNote);

    // A bass tone at 130 Hz that a follower would chase; the notes win and stay.
    const auto tone = rig.bassTone (2.0, 130.0);
    const auto e2 = rig.render (tone, noteOnAt (0, 40));
    // MIDI note 40 is E2, 82.407 Hz, well away from the 130 Hz tone.
    EXPECT_NEAR (rig.tailFrequency (e2, 1.0), 82.407, 0.2);

    const auto a1 = rig.render (tone, [] (int index, int, juce::MidiBuffer& midi)
    {
        if (index == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 90), 0);
        if (index == 1)
        {
            // The last note-on of a block wins; note-offs and velocity 0 change nothing.
            midi.addEvent (juce::MidiMessage::noteOn (1, 50, (juce::uint8) 90), 10);
            midi.addEvent (juce::MidiMessage::noteOn (1, 33, (juce::uint8) 90), 300);
            midi.addEvent (juce::MidiMessage::noteOff (1, 33), 400);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 500);
        }
    });
    // The surviving note 33 is A1, 55 Hz. Note 45 from block 0 was replaced by it.
    EXPECT_NEAR (rig.tailFrequency (a1, 1.0), 55.0, 0.15);

    // Note 100 (2637 Hz) clamps to 160 Hz; "Deep" halves a held note.
    const auto high = rig.render (tone, noteOnAt (0, 100));
    EXPECT_NEAR (rig.tailFrequency (high, 1.0), 160.0, 0.3);

    rig.set ("mode", 2);
    // Deep halves E2's 82.407 Hz to 41.203 Hz.
    const auto deep = rig.render (tone, noteOnAt (0, 40));
    EXPECT_NEAR (rig.tailFrequency (deep, 1.0), 41.203, 0.1);
}

TEST (BrumoraSubPitch, MidiNoteBeforeAnyNoteFollowsTheInput)
{
    BrumoraTestRig rig;
    rig.cleanSub (midiNote);
    // Before any note-on arrives, MIDI Note tuning follows the 140 Hz tone instead.
    const auto out = rig.render (rig.bassTone (2.0, 140.0));
    EXPECT_NEAR (rig.tailFrequency (out), 140.0, 0.7);
}

TEST (BrumoraSubPitch, SilenceInGivesSilenceOut)
{
    // Exact zero is required even at full amount and richness, with a note-on in block 3, in every
    // tuning.
    for (const auto mode : { 0, 2, 3 })
    {
        for (const auto tuning : { follow, lock, midiNote })
        {
            BrumoraTestRig rig;
            rig.set ("mode", (float) mode);
            rig.set ("tuning", (float) tuning);
            rig.set ("amount", 1.5f);
            rig.set ("richness", 1.0f);

            juce::AudioBuffer<float> silence (2, 24000);
            silence.clear();
            const auto out = rig.render (silence, noteOnAt (3, 40));
            EXPECT_EQ (TestSignals::peak (out), 0.0f) << "mode " << mode << ", tuning " << tuning;
        }
    }
}

TEST (BrumoraSubPitch, LimiterCeilingHoldsOnFullScaleNoise)
{
    for (const auto ceiling : { 0.25f, 0.5f, 0.82f, 0.98f })
    {
        for (const auto mode : { 0, 3 })
        {
            BrumoraTestRig rig;
            rig.set ("subonly", 1.0f);
            rig.set ("mode", (float) mode);
            rig.set ("amount", 1.5f);
            rig.set ("richness", 1.0f);
            rig.set ("attack", 0.001f);
            rig.set ("limiter", ceiling);

            // Full-scale noise with the fastest attack and full drive. The peak must exceed 90% of
            // the ceiling but never pass it, and sub-only keeps both channels identical.
            const auto out = rig.render (TestSignals::noise (2, 48000, 1.0f, 11));
            EXPECT_LE (TestSignals::peak (out), ceiling + 1.0e-6f) << ceiling << ", mode " << mode;
            EXPECT_GT (TestSignals::peak (out), 0.9f * ceiling) << ceiling << ", mode " << mode;

            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));
        }
    }

    // With the dry input mixed in, the output is still hard-limited.
    BrumoraTestRig rig;
    rig.set ("dry", 1.0f);
    rig.set ("amount", 1.5f);
    const auto out = rig.render (TestSignals::noise (2, 24000, 1.0f, 12));
    // 0.98 is the highest ceiling the limiter parameter allows.
    EXPECT_LE (TestSignals::peak (out), 0.98f);
}
