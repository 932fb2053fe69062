#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>
#include <vector>

namespace kelvora
{
/** Turns SIGINT, SIGTERM and SIGHUP into a call on the message thread, so an
    application can quit on them the way it quits from its window (state and
    settings saved, a take finished) instead of dying or skipping the save.

    The handler itself only writes the signal's number into a pipe, which is
    all a signal handler may safely do; the message loop watches the pipe's
    other end and makes the call. A SIGHUP that was ignored when the object
    was made (as under nohup) stays ignored. At most one instance at a time;
    the previous handlers come back when it is destroyed.

    Linux only; construct and destroy on the message thread. */
class QuitSignals
{
public:
    /** Called on the message thread once per signal received. */
    using Callback = std::function<void (int signalNumber)>;

    /** Starts catching the signals. */
    explicit QuitSignals (Callback onSignal);

    /** Gives the signals back to the handlers they had before. */
    ~QuitSignals();

    /** The signals caught, as the numbers they arrive with. */
    const std::vector<int>& caughtSignals() const noexcept { return caught; }

    /** "SIGINT", "SIGTERM", "SIGHUP", else "signal <n>". */
    static juce::String nameOf (int signalNumber);

private:
    struct Previous
    {
        int signalNumber;
        struct sigaction action;
    };

    void readPending();

    Callback callback;
    int readEnd = -1;
    int writeEnd = -1;
    std::vector<Previous> previous;
    std::vector<int> caught;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuitSignals)
};
} // namespace kelvora
