// The cue in the deck's play state: a Cue filed from another thread and a
// new track's cue count, taken block by block, and what other threads see
// of both meanwhile.

#include "engine/deck/DeckPlayState.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
/** One block: what happens before it, what it brings, and what is expected. */
struct Step
{
    int presses;                          // requestCue() calls before the block
    std::optional<juce::uint64> setCues;  // the cue count of the block's set (none: no set)
    bool requestedBefore;                 // isCueRequested() before the block starts
    bool taken;                           // takeCueRequest() at the block's start
    bool cue;                             // the block's cue event (takeCue)
    bool unseenAfter;                     // isCueUnseen (the set's count, or 0 without a set) after the block
};
} // namespace

TEST (DeckPlayStateCue, CuePressedAndNewTracksAreEachOneCueEvent)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    const Case cases[] = {
        { "nothing", { { 0, std::nullopt, false, false, false, false }, { 0, 0u, false, false, false, false } } },
        { "Cue pressed once is one cue",
          { { 1, 0u, true, true, true, false }, { 0, 0u, false, false, false, false } } },
        { "Cue pressed twice before a block is one cue",
          { { 2, std::nullopt, true, true, true, false }, { 0, std::nullopt, false, false, false, false } } },
        { "a new track's cue count is one cue",
          { { 0, 1u, false, false, true, false }, { 0, 1u, false, false, false, false } } },
        { "a new track and Cue in one block are one cue",
          { { 1, 1u, true, true, true, false }, { 0, 1u, false, false, false, false } } },
        { "two new tracks are two cues",
          { { 0, 1u, false, false, true, false }, { 0, 2u, false, false, true, false }, { 0, 2u, false, false, false, false } } },
        { "a block without a set keeps the count it saw",
          { { 0, 3u, false, false, true, false }, { 0, std::nullopt, false, false, false, true }, { 0, 3u, false, false, false, false } } },
    };

    for (const auto& c : cases)
    {
        DeckPlayState state;
        state.prepare (64, 0.0);

        for (size_t b = 0; b < c.steps.size(); ++b)
        {
            const auto& step = c.steps[b];

            for (int k = 0; k < step.presses; ++k)
                state.requestCue();

            EXPECT_EQ (state.isCueRequested(), step.requestedBefore) << c.name << ", block " << b;

            EXPECT_EQ (state.takeCueRequest(), step.taken) << c.name << ", block " << b;
            EXPECT_FALSE (state.isCueRequested()) << c.name << ", block " << b;
            EXPECT_EQ (state.takeCue (step.setCues), step.cue) << c.name << ", block " << b;
            EXPECT_EQ (state.isCueUnseen (step.setCues.value_or (0)), step.unseenAfter) << c.name << ", block " << b;
        }
    }
}

TEST (DeckPlayStateCue, ANewTracksCueIsUnseenUntilABlockTakesIt)
{
    DeckPlayState state;
    state.prepare (64, 0.0);

    // Published sets count cues from 0: the first set is seen already.
    EXPECT_FALSE (state.isCueUnseen (0));
    EXPECT_TRUE (state.isCueUnseen (1));

    EXPECT_TRUE (state.takeCue (1u));
    EXPECT_FALSE (state.isCueUnseen (1));
    EXPECT_TRUE (state.isCueUnseen (2));

    // A cue survives a new device: prepare neither takes nor drops it.
    state.requestCue();
    state.prepare (128, 5.0);
    EXPECT_TRUE (state.isCueRequested());
    EXPECT_TRUE (state.takeCueRequest());
    EXPECT_TRUE (state.takeCue (1u));
    EXPECT_FALSE (state.takeCue (1u));
}
