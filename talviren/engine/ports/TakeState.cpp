/*
 * Holds the take's transition table and applies it to one atomic state. next() looks up where a
 * state and event lead, and apply() moves the atomic with a compare-and-swap, so two threads never
 * both make a move the table allows once.
 */
#include "engine/ports/TakeState.h"

#include <array>

namespace
{
using State = TakeState::State;
using Event = TakeState::Event;

struct Transition
{
    State from;
    Event event;
    State to;
};

// The table of the header, row for row; every pair not in it is refused.
constexpr std::array<Transition, 7> transitions { {
    { State::idle, Event::start, State::starting },
    { State::starting, Event::started, State::recording },
    { State::starting, Event::startFailed, State::idle },
    { State::recording, Event::stop, State::stopping },
    { State::stopping, Event::closed, State::saving },
    { State::saving, Event::saved, State::finished },
    { State::finished, Event::handedOver, State::idle },
} };

// Indexed by the enum's value, so the order must follow State; nameOf gives "?" past the end.
constexpr std::array<const char*, TakeState::numStates> stateNames { "idle", "starting", "recording",
                                                                     "stopping", "saving", "finished" };

constexpr std::array<const char*, TakeState::numEvents> eventNames { "start", "started", "startFailed", "stop",
                                                                     "closed", "saved", "handedOver" };
} // namespace

std::optional<TakeState::State> TakeState::next (State from, Event event) noexcept
{
    // Each pair of state and event appears at most once in the table, so the first match is the
    // only one.
    for (const auto& row : transitions)
        if (row.from == from && row.event == event)
            return row.to;

    return std::nullopt;
}

bool TakeState::apply (Event event) noexcept
{
    auto from = state.load (std::memory_order_acquire);

    // A compare-and-swap: of two threads that move the take at once, one
    // wins and the other finds the state it left.
    for (;;)
    {
        // After a failed exchange, from holds the state another thread left, and the event is
        // checked again against it: two threads applying stop while recording see one reach
        // stopping and the other refused.
        const auto to = next (from, event);

        if (! to.has_value())
            return false;

        if (state.compare_exchange_weak (from, *to, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    }
}

const char* TakeState::nameOf (State s) noexcept
{
    return (size_t) s < stateNames.size() ? stateNames[(size_t) s] : "?";
}

const char* TakeState::nameOf (Event e) noexcept
{
    return (size_t) e < eventNames.size() ? eventNames[(size_t) e] : "?";
}
