// Golden schedules of the step engine: note-on/off sample positions and
// velocities for the rates, swing, gate, patterns, octaves, transpose and
// velocity modes, rendered through processBlock in blocks of many sizes.

#include "ArpTestHarness.h"

#include <set>

using namespace arptest;

namespace
{
// Block patterns a schedule must not depend on: single samples, odd sizes,
// a size that matches the step, large blocks and a ragged mix.
const std::vector<std::vector<int>> blockPatterns {
    { 1 }, { 37 }, { 256 }, { 6000 }, { 4096 }, { 48000 }, { 1, 500, 3, 4096, 77, 1024 },
};

std::vector<Note> expectedBasicSchedule()
{
    std::vector<Note> expected;

    for (std::int64_t step = 0; step < 5; ++step)
    {
        expected.push_back (on (100 + step * 6000, 60, 100));
        expected.push_back (off (100 + step * 6000 + 4320, 60));
    }

    return expected;
}
} // namespace

TEST (ArpSchedule, SixteenthsAt120BpmAreSampleAccurateInBlocksOfAnySize)
{
    // 120 BPM, 1/16, 48 kHz, gate 0.72: steps every 6000, note-offs 4320 later.
    for (const auto& blocks : blockPatterns)
    {
        Harness h;
        h.render (30000, blocks, { noteOn (100, 60, 100) });

        SCOPED_TRACE ("first block size " + std::to_string (blocks.front()));
        EXPECT_EQ (h.notes(), expectedBasicSchedule());
        EXPECT_FALSE (h.eventOutsideBlock);
    }
}

TEST (ArpSchedule, StepLengthOfEachRate)
{
    struct Case
    {
        int rate;
        double sampleRate;
        double bpm;
        std::int64_t step;
    };

    const Case cases[] {
        { 0, 48000.0, 120.0, 24000 }, // 1/4
        { 1, 48000.0, 120.0, 12000 }, // 1/8
        { 2, 48000.0, 120.0, 8000 },  // 1/8T
        { 3, 48000.0, 120.0, 6000 },  // 1/16
        { 4, 48000.0, 120.0, 4000 },  // 1/16T
        { 5, 48000.0, 120.0, 3000 },  // 1/32
        { 2, 44100.0, 120.0, 7350 },  // 1/8T at 44.1 kHz
        { 0, 44100.0, 20.0, 132300 }, // 1/4 at 20 BPM: steps span many blocks
        { 4, 44100.0, 97.0, 4546 },   // 1/16T at 97 BPM: 4546.39 rounds down
    };

    for (const auto& c : cases)
    {
        Harness h (c.sampleRate, c.bpm);
        h.set ("rate", (float) c.rate);
        h.render (c.step * 3 + 10, 512, { noteOn (0, 60, 90) });

        std::vector<std::int64_t> starts;

        for (const auto& n : h.notes())
            if (n.on)
                starts.push_back (n.position);

        SCOPED_TRACE ("rate " + std::to_string (c.rate) + " at " + std::to_string (c.bpm) + " BPM");
        EXPECT_EQ (starts, (std::vector<std::int64_t> { 0, c.step, 2 * c.step, 3 * c.step }));
    }
}

TEST (ArpSchedule, SwingAlternatesLongAndShortStepsButNotOnTriplets)
{
    Harness h;
    h.set ("swing", 0.5f);
    h.render (24001, 333, { noteOn (0, 60, 100) });

    std::vector<std::int64_t> starts;

    for (const auto& n : h.notes())
        if (n.on)
            starts.push_back (n.position);

    // The phrase starts on the long half: 9000, 3000, 9000, 3000.
    EXPECT_EQ (starts, (std::vector<std::int64_t> { 0, 9000, 12000, 21000, 24000 }));

    // Gates follow each step's own length: 9000 * 0.72 and 3000 * 0.72.
    const auto notes = h.notes();
    EXPECT_EQ (notes[1], off (6480, 60));
    EXPECT_EQ (notes[3], off (9000 + 2160, 60));

    Harness triplets;
    triplets.set ("swing", 0.5f);
    triplets.set ("rate", 4.0f);
    triplets.render (12001, 333, { noteOn (0, 60, 100) });

    starts.clear();

    for (const auto& n : triplets.notes())
        if (n.on)
            starts.push_back (n.position);

    EXPECT_EQ (starts, (std::vector<std::int64_t> { 0, 4000, 8000, 12000 }));
}

TEST (ArpSchedule, GateLengths)
{
    struct Case
    {
        float gate;
        std::int64_t length;
    };

    // Single-precision product of step and gate, rounded down.
    for (const auto& c : { Case { 0.1f, 600 }, Case { 0.25f, 1500 }, Case { 0.72f, 4320 }, Case { 0.99f, 5940 } })
    {
        Harness h;
        h.set ("gate", c.gate);
        h.render (7000, 256, { noteOn (0, 60, 100) });

        const auto notes = h.notes();
        ASSERT_GE (notes.size(), 2u);
        EXPECT_EQ (notes[1], off (c.length, 60)) << "gate " << c.gate;
    }

    // Gate 1.0: each note-off shares its sample with the next note-on, and
    // comes first.
    Harness full;
    full.set ("gate", 1.0f);
    full.render (12001, 1000, { noteOn (0, 60, 100), noteOn (0, 64, 100) });

    const std::vector<Note> expected {
        on (0, 60, 100), off (6000, 60), on (6000, 64, 100), off (12000, 64), on (12000, 60, 100),
    };
    EXPECT_EQ (full.notes(), expected);
}

TEST (ArpSchedule, PatternOrders)
{
    struct Case
    {
        int pattern;
        std::vector<Timed> held;
        std::vector<int> onsets;
    };

    const std::vector<Timed> chord { noteOn (0, 60, 100), noteOn (0, 64, 100), noteOn (0, 67, 100) };
    const std::vector<Timed> pressedHighFirst { noteOn (0, 64, 100), noteOn (0, 60, 100) };
    const std::vector<Timed> single { noteOn (0, 62, 100) };

    const Case cases[] {
        { 0, chord, { 60, 64, 67, 60, 64, 67, 60, 64 } },              // Up
        { 1, chord, { 67, 64, 60, 67, 64, 60, 67, 64 } },              // Down
        { 2, chord, { 60, 64, 67, 64, 60, 64, 67, 64 } },              // Up-Down
        { 3, chord, { 67, 64, 60, 64, 67, 64, 60, 64 } },              // Down-Up
        { 0, pressedHighFirst, { 60, 64, 60, 64, 60, 64, 60, 64 } },   // Up sorts
        { 4, pressedHighFirst, { 64, 60, 64, 60, 64, 60, 64, 60 } },   // As Played keeps arrival
        { 2, pressedHighFirst, { 60, 64, 60, 64, 60, 64, 60, 64 } },   // two entries: no reshaping
    };

    for (const auto& c : cases)
    {
        Harness h;
        h.set ("pattern", (float) c.pattern);
        h.render (6000 * 8, 480, c.held);
        EXPECT_EQ (h.onsets(), c.onsets) << "pattern " << c.pattern;
    }

    // One held note: every pattern repeats it.
    for (int pattern = 0; pattern <= 6; ++pattern)
    {
        Harness h;
        h.set ("pattern", (float) pattern);
        h.render (6000 * 4, 480, single);
        EXPECT_EQ (h.onsets(), (std::vector<int> { 62, 62, 62, 62 })) << "pattern " << pattern;
    }
}

TEST (ArpSchedule, OctavesAndTranspose)
{
    {
        Harness h;
        h.set ("octaves", 2.0f);
        h.render (6000 * 6, 512, { noteOn (0, 60, 100), noteOn (0, 64, 100) });
        EXPECT_EQ (h.onsets(), (std::vector<int> { 60, 64, 72, 76, 60, 64 }));
    }
    {
        // 100 + 24 = 124 stays; 136 and 148 fall outside 0..127 and are dropped.
        Harness h;
        h.set ("octaves", 3.0f);
        h.set ("transpose", 24.0f);
        h.render (6000 * 3, 512, { noteOn (0, 100, 100) });
        EXPECT_EQ (h.onsets(), (std::vector<int> { 124, 124, 124 }));
    }
    {
        // Transposed below 0 every value is dropped: the steps stay silent.
        Harness h;
        h.set ("transpose", -24.0f);
        h.render (6000 * 3, 512, { noteOn (0, 10, 100) });
        EXPECT_TRUE (h.notes().empty());
    }
}

TEST (ArpSchedule, ChordPulseSendsTheWholeSequenceDuplicatesIncluded)
{
    Harness h;
    h.set ("pattern", 6.0f);
    h.set ("octaves", 2.0f);
    h.render (6001, 700, { noteOn (0, 60, 100), noteOn (0, 72, 110) });

    // 60 72 72 84: two note-ons for 72, and two note-offs at the gate end.
    const std::vector<Note> expected {
        on (0, 60, 110),  on (0, 72, 110),  on (0, 72, 110),  on (0, 84, 110),
        off (4320, 60),   off (4320, 72),   off (4320, 72),   off (4320, 84),
        on (6000, 60, 110), on (6000, 72, 110), on (6000, 72, 110), on (6000, 84, 110),
    };
    EXPECT_EQ (h.notes(), expected);
}

TEST (ArpSchedule, VelocityModes)
{
    {
        // Accent: 118 on steps 0, 4, 8, ... after a restart, 88 otherwise.
        Harness h;
        h.set ("velocityMode", 2.0f);
        h.render (6000 * 9, 1024, { noteOn (0, 60, 30) });
        EXPECT_EQ (h.velocities(), (std::vector<int> { 118, 88, 88, 88, 118, 88, 88, 88, 118 }));
    }
    {
        // Fixed.
        Harness h;
        h.set ("velocityMode", 1.0f);
        h.set ("fixedVelocity", 57.0f);
        h.render (6000 * 2, 1024, { noteOn (0, 60, 30) });
        EXPECT_EQ (h.velocities(), (std::vector<int> { 57, 57 }));
    }
    {
        // Input with Up: the held notes' velocities in arrival order, whichever
        // note the step plays (64 arrived first with 50, 60 second with 100).
        Harness h;
        h.render (6000 * 3, 1024, { noteOn (0, 64, 50), noteOn (0, 60, 100) });
        EXPECT_EQ (h.onsets(), (std::vector<int> { 60, 64, 60 }));
        EXPECT_EQ (h.velocities(), (std::vector<int> { 50, 100, 50 }));
    }

    // Input with Random or Chord Pulse: the latest held note's velocity.
    for (const int pattern : { 5, 6 })
    {
        Harness h;
        h.set ("pattern", (float) pattern);
        h.render (6000 * 3, 1024, { noteOn (0, 60, 50), noteOn (0, 64, 100) });

        for (const auto velocity : h.velocities())
            EXPECT_EQ (velocity, 100) << "pattern " << pattern;
    }
}

TEST (ArpSchedule, HumanizeStaysInsideItsSpreadAndClamps)
{
    Harness h;
    h.set ("velocityMode", 1.0f);
    h.set ("fixedVelocity", 120.0f);
    h.set ("humanize", 20.0f);
    h.set ("rate", 5.0f);
    h.render (3000 * 400, 4096, { noteOn (0, 60, 100) });

    const auto velocities = h.velocities();
    ASSERT_EQ (velocities.size(), 400u);

    std::set<int> seen (velocities.begin(), velocities.end());

    // 120 - 20 .. 120 + 20, the upper part clamped to 127.
    EXPECT_GE (*seen.begin(), 100);
    EXPECT_LE (*seen.begin(), 103);
    EXPECT_EQ (*seen.rbegin(), 127);
    EXPECT_GT (seen.size(), 20u);
}

TEST (ArpSchedule, SeededRandomPatternAndHumanizeDrawInOrder)
{
    Harness h;
    h.set ("pattern", 5.0f);
    h.set ("octaves", 2.0f);
    h.set ("humanize", 5.0f);
    h.set ("velocityMode", 1.0f);
    h.processor.random.setSeed (20240611);
    h.render (6000 * 32, 999, { noteOn (0, 60, 100), noteOn (0, 64, 100), noteOn (0, 67, 100) });

    // Sequence 60 64 67 72 76 79; per step the pattern's draw comes first,
    // then the humanizing offset.
    const int sequence[] { 60, 64, 67, 72, 76, 79 };
    juce::Random reference (20240611);
    std::vector<int> expectedNotes, expectedVelocities;

    for (int step = 0; step < 32; ++step)
    {
        expectedNotes.push_back (sequence[reference.nextInt (6)]);
        expectedVelocities.push_back (96 - 5 + reference.nextInt (11));
    }

    EXPECT_EQ (h.onsets(), expectedNotes);
    EXPECT_EQ (h.velocities(), expectedVelocities);
}

TEST (ArpSchedule, TempoChangesTakeEffectFromTheNextStep)
{
    Harness h;
    h.render (5000, 500, { noteOn (0, 60, 100) });
    h.playHead.bpm = 60.0; // the running 6000-sample step keeps its length
    h.render (25001, 500);

    std::vector<std::int64_t> starts;

    for (const auto& n : h.notes())
        if (n.on)
            starts.push_back (n.position);

    EXPECT_EQ (starts, (std::vector<std::int64_t> { 0, 6000, 18000, 30000 }));
}
