// The take's state machine: every pair of state and event against the
// table, a take's whole life through apply(), and the one winner when two
// threads move the take at once.

#include "engine/ports/TakeState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using State = TakeState::State;
using Event = TakeState::Event;

// One transition the table allows: the event applied in state from moves the take to state to.
struct Row
{
    State from;
    Event event;
    State to;
};

/** The transitions the table allows; every other pair is refused. */
const std::vector<Row> allowed {
    { State::idle, Event::start, State::starting },
    { State::starting, Event::started, State::recording },
    { State::starting, Event::startFailed, State::idle },
    { State::recording, Event::stop, State::stopping },
    { State::stopping, Event::closed, State::saving },
    { State::saving, Event::saved, State::finished },
    { State::finished, Event::handedOver, State::idle },
};

// Scans the allowed rows and returns the target of the first matching pair, or nullopt when the
// pair is refused; this is the reference that next() and apply() are checked against.
std::optional<State> expectedNext (State from, Event event)
{
    for (const auto& row : allowed)
        if (row.from == from && row.event == event)
            return row.to;

    return std::nullopt;
}

/** A TakeState standing in @p state, reached along the table from idle. */
void bringTo (TakeState& take, State state)
{
    // The single path from idle through starting, recording, stopping and saving to finished. The
    // loop checks before each event, so bringing a take to idle applies nothing and bringing it to
    // finished applies all five; a state not on this path ends at the final check and fails.
    const std::vector<Event> path { Event::start, Event::started, Event::stop, Event::closed, Event::saved };

    for (auto event : path)
    {
        if (take.get() == state)
            return;

        // A fatal assertion here returns only from this helper, so the calling test goes on with
        // the take wherever it stopped.
        ASSERT_TRUE (take.apply (event)) << TakeState::nameOf (event);
    }

    ASSERT_EQ (take.get(), state);
}
} // namespace

TEST (TakeState, EveryStateAndEventAgainstTheTable)
{
    int refused = 0;

    // The integer loops cast to the enums, so every state and event is taken as numbered from 0 up
    // to its count.
    for (int s = 0; s < TakeState::numStates; ++s)
    {
        for (int e = 0; e < TakeState::numEvents; ++e)
        {
            const auto from = (State) s;
            const auto event = (Event) e;
            const auto expected = expectedNext (from, event);
            SCOPED_TRACE (std::string (TakeState::nameOf (from)) + " + " + TakeState::nameOf (event));

            EXPECT_EQ (TakeState::next (from, event), expected);

            // apply() moves exactly as next() says, and a refused event
            // leaves the state where it was.
            TakeState take;
            bringTo (take, from);
            EXPECT_EQ (take.apply (event), expected.has_value());
            // value_or (from) makes a refused event's expectation the unchanged state.
            EXPECT_EQ (take.get(), expected.value_or (from));

            refused += expected.has_value() ? 0 : 1;
        }
    }

    // Each pair is visited once, so for seven allowed rows the refused count must be all pairs
    // minus seven.
    EXPECT_EQ (refused, TakeState::numStates * TakeState::numEvents - (int) allowed.size());
}

TEST (TakeState, WhatEachStateSays)
{
    struct Case
    {
        State state;
        bool records, beingFinished, stopPending;
    };

    // finished still reports a stop pending but is no longer being finished; only recording
    // records.
    for (const auto& c : { Case { State::idle, false, false, false },
                           Case { State::starting, false, false, false },
                           Case { State::recording, true, false, false },
                           Case { State::stopping, false, true, true },
                           Case { State::saving, false, true, true },
                           Case { State::finished, false, false, true } })
    {
        SCOPED_TRACE (TakeState::nameOf (c.state));
        TakeState take;
        bringTo (take, c.state);
        EXPECT_EQ (take.records(), c.records);
        EXPECT_EQ (TakeState::isBeingFinished (c.state), c.beingFinished);
        EXPECT_EQ (TakeState::isStopPending (c.state), c.stopPending);
    }
}

TEST (TakeState, TwoTakesInARowAndAFailedStartBetween)
{
    TakeState take;
    EXPECT_EQ (take.get(), State::idle);

    // A full take, handedOver back to idle, a start that fails back to idle, then a second start
    // that reaches recording.
    for (auto event : { Event::start, Event::started, Event::stop, Event::closed, Event::saved, Event::handedOver,
                        Event::start, Event::startFailed, Event::start, Event::started })
        ASSERT_TRUE (take.apply (event)) << TakeState::nameOf (event) << " in " << TakeState::nameOf (take.get());

    EXPECT_TRUE (take.records());

    // A report is handed over once; a second stop finds nothing to stop.
    EXPECT_TRUE (take.apply (Event::stop));
    // stopping accepts neither a second stop nor handedOver, which the table takes only from
    // finished.
    EXPECT_FALSE (take.apply (Event::stop));
    EXPECT_FALSE (take.apply (Event::handedOver));
    EXPECT_EQ (take.get(), State::stopping);
}

TEST (TakeState, OfThreadsThatStopTheTakeAtOnceExactlyOneDoes)
{
    // Two hundred rounds give the race many chances to let two stops through.
    for (int round = 0; round < 200; ++round)
    {
        TakeState take;
        bringTo (take, State::recording);

        std::atomic<bool> go { false };
        std::atomic<int> stops { 0 };
        std::vector<std::thread> threads;

        for (int t = 0; t < 4; ++t)
            threads.emplace_back ([&]
            {
                // Each thread spins until go is set, so the four apply calls land as close
                // together as possible.
                while (! go.load())
                    std::this_thread::yield();

                if (take.apply (Event::stop))
                    stops.fetch_add (1);
            });

        go = true;

        for (auto& thread : threads)
            thread.join();

        // Of four concurrent stops from recording, exactly one may be accepted, and the take must
        // end in stopping.
        ASSERT_EQ (stops.load(), 1) << "round " << round;
        ASSERT_EQ (take.get(), State::stopping);
    }
}
