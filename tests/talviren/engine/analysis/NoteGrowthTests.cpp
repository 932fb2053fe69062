// Where a note's partials begin to grow, on short scores whose second note
// swells in while the first fades: the start must lie where the score
// starts the note, though the summed level bottoms out well after it; a
// quick attack is left to the level.

#include "engine/analysis/NoteGrowth.h"

#include "talviren/signals/ScoreSignals.h"

#include <gtest/gtest.h>

namespace
{
using ScoreSignals::makeScore;
using ScoreSignals::Voice;

struct GrowthCase
{
    ScoreSignals::Score score; ///< its second note (or chord) starts at beat 1
    double steepestAfter;      ///< seconds after that start: where the summed level rises fastest
    bool swell;                ///< a start is found (else the rise is left to the level)
};
} // namespace

TEST (NoteGrowth, FindsWhereASwellStartsAndLeavesQuickAttacksToTheLevel)
{
    const GrowthCase cases[] = {
        { makeScore ("strings: one chord to the next", 100.0, { { Voice::strings, "E4+G4+C5:1 F4+A4+D5:1" } }), 0.1, true },
        { makeScore ("strings: a chord repeated over a new bass note", 100.0,
                     { { Voice::strings, "E4+G4+C5:1 E4+G4+C5:1" }, { Voice::strings, "C3:1 A2:1" } }),
          0.1, true },
        { makeScore ("pad: one chord to the next", 96.0, { { Voice::pad, "C4+E4+G4:1 A3+C4+F4:1" } }), 0.04, true },
        { makeScore ("piano: one chord to the next", 100.0, { { Voice::piano, "E4+G4+C5:1 F4+A4+D5:1" } }), 0.005, false },
    };

    for (auto c : cases)
    {
        c.score.seconds = 2.5;
        const auto audio = ScoreSignals::render (c.score);
        const auto rate = c.score.sampleRate;
        const auto noteStart = rate * 60.0 / c.score.bpm;
        AnalysisStop neverStop (nullptr);
        const auto signal = DecimatedMono::measure (audio, rate, neverStop);
        NoteGrowth growth (signal, 0.15 * rate, neverStop);
        double start = -1.0;
        const auto found = growth.findStart (noteStart + c.steepestAfter * rate, start);

        ASSERT_EQ (found, c.swell) << c.score.name;

        if (c.swell)
        {
            EXPECT_NEAR ((start - noteStart) / rate * 1000.0, 0.0, 8.0) << c.score.name;
        }
    }
}
