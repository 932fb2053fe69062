#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>

/** Where one take stands, from its start until its report is handed over,
    as one state machine. Every change of a take's state happens here; the
    take recorder does the work each state asks for.

    | from      | event        | to        | the take                                                         |
    |-----------|--------------|-----------|------------------------------------------------------------------|
    | idle      | start        | starting  | its files are checked and opened; no block records yet           |
    | starting  | started      | recording | all six files are open: every block records from now on          |
    | starting  | startFailed  | idle      | a file could not be made: the files already started and the      |
    |           |              |           | folders the start made go again, nothing is left behind          |
    | recording | stop         | stopping  | no block records from here on; the writers are asked to end and  |
    |           |              |           | the timeline closes with "record_stop"                           |
    | stopping  | closed       | saving    | the timeline is handed over: the documents are written, the      |
    |           |              |           | writers drained and the files closed in the background           |
    | saving    | saved        | finished  | every file is closed and the report filed                        |
    | finished  | handedOver   | idle      | the report has gone to whoever stopped the take                  |

    Every other pair is refused and changes nothing: a take is stopped only
    while it records, a new one starts only once the last one's report has
    been handed over, and a report is handed over once.

    A write that fails while the take records (a full disk, a file-size
    limit, a removed drive) is no state of its own: the take goes on
    recording (its files take nothing more) until it is stopped like any
    other, and its report says what was kept.

    The state is one atomic, lock-free: the audio thread asks records()
    once per block, the thread that finishes a stopped take moves it from
    saving to finished, and any thread may look. */
class TakeState
{
public:
    enum class State : std::uint8_t
    {
        idle,      ///< no take, none being finished, no report waiting
        starting,  ///< the take's files are being opened; no block records
        recording, ///< every block records
        stopping,  ///< stopped: no block records; the timeline is being closed
        saving,    ///< the files and documents are being finished in the background
        finished   ///< finished; its report waits to be handed over
    };

    enum class Event : std::uint8_t
    {
        start,       ///< a start was asked for
        started,     ///< all six files are open
        startFailed, ///< a file of the take could not be made
        stop,        ///< a stop was asked for
        closed,      ///< the timeline is closed and handed to the finishing thread
        saved,       ///< the files are closed and the report filed
        handedOver   ///< the report was handed over
    };

    static constexpr int numStates = 6;
    static constexpr int numEvents = 7;

    /** The state @p event leads to from @p from; nothing when the table
        refuses it. */
    static std::optional<State> next (State from, Event event) noexcept;

    /** Moves the take along the table. @returns false, changing nothing,
        when the table refuses @p event in the current state. Any thread;
        never blocks. */
    bool apply (Event event) noexcept;

    /** The current state (any thread). */
    State get() const noexcept { return state.load (std::memory_order_acquire); }

    /** Whether blocks record: recording (the audio thread, once per block). */
    bool records() const noexcept { return get() == State::recording; }

    /** Whether a stopped take is being closed or finished: stopping or saving. */
    static bool isBeingFinished (State s) noexcept { return s == State::stopping || s == State::saving; }

    /** Whether a take was stopped and its report not yet handed over:
        stopping, saving or finished. */
    static bool isStopPending (State s) noexcept { return isBeingFinished (s) || s == State::finished; }

    /** The state's name as in the table ("idle", "recording", ...). */
    static const char* nameOf (State s) noexcept;

    /** The event's name as in the table ("start", "stop", ...). */
    static const char* nameOf (Event e) noexcept;

private:
    std::atomic<State> state { State::idle };

    static_assert (std::atomic<State>::is_always_lock_free);
};
