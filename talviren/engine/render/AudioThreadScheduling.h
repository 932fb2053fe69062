#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

/** Real-time scheduling for the thread that runs the audio callback.

    JUCE 7 starts its ALSA device thread as an ordinary time-shared thread,
    so any busy program on the machine can delay the thread that every deck
    waits for. Once requests are on, each start of the device (arm(), from
    prepareToPlay) makes the next block ask, from the callback's own thread,
    for SCHED_FIFO at targetPriority(): one above the deck render workers',
    so the thread they work for is never behind them. When the system does
    not allow that priority but its real-time limit (RLIMIT_RTPRIO) allows a
    lower one, the thread takes the limit. A thread the device already runs
    real-time (JACK's, say) is left as the device set it. The request also
    sets SCHED_RESET_ON_FORK, so no child ever inherits it.

    The request is a few system calls once per device start; nothing is
    allocated, locked, logged or formatted on the audio thread. Its outcome
    is published as one atomic word; the message thread turns it into text
    (describe) and, when the system refused, into a notice saying how to
    allow it (refusalNotice).

    Threads: setRequestsEnabled, arm and the readers on the message thread
    (arm while the audio callback is stopped); onAudioBlock on the audio
    thread. POSIX; elsewhere nothing is asked for.
*/
class AudioThreadScheduling
{
public:
    /** What came of the last request. */
    enum class Outcome : std::uint8_t
    {
        notRequested,    ///< requests are off (the default: tests render on their own threads)
        pending,         ///< armed: the next block asks
        raised,          ///< the thread now runs real-time (policy and priority say how)
        alreadyRealtime, ///< the device ran the thread real-time already; left as it was
        refused          ///< the system refused: the thread runs time-shared
    };

    /** The outcome and what the thread runs with after it. */
    struct Report
    {
        Outcome outcome = Outcome::notRequested;
        int policy = 0;          ///< SCHED_OTHER, SCHED_FIFO, ... after the request
        int priority = 0;        ///< real-time priority after the request (0 when time-shared)
        int wanted = 0;          ///< the priority asked for
        int error = 0;           ///< errno of a refusal
        int limit = -1;          ///< the real-time priority limit (RLIMIT_RTPRIO) seen by a refusal or a lowered request; -1 none
        std::uint32_t requests = 0; ///< requests made since construction (modulo 65536)
    };

    AudioThreadScheduling() = default;

    /** The real-time priority asked for: one above the deck render
        workers' SCHED_RR priority (80 on Linux), within SCHED_FIFO's range. */
    static int targetPriority() noexcept;

    /** Turns requests on or off (off by default). Off leaves the next
        blocks' thread alone. Message thread. */
    void setRequestsEnabled (bool shouldRequest) noexcept;

    /** Whether requests are on. */
    bool areRequestsEnabled() const noexcept { return enabled.load (std::memory_order_relaxed); }

    /** Makes the next block ask (when requests are on): the device is about
        to start, maybe on a new thread. Message thread, while the audio
        callback is stopped. */
    void arm() noexcept;

    /** Audio thread, at the start of every block: the first block after
        arm() makes the request. Never allocates, locks or blocks. */
    void onAudioBlock() noexcept
    {
        if (armed.load (std::memory_order_relaxed))
            requestFromAudioThread();
    }

    /** The last outcome, read in one piece. Any thread. */
    Report report() const noexcept;

    /** Asks for SCHED_FIFO at @p wanted for the calling thread, as the
        audio thread does (falling back to the real-time limit), and tells
        what came of it. Any thread; a few system calls, no allocation.
        @param raisedBefore  an earlier request raised this very thread, so
                             real-time scheduling found on it is that request's */
    static Report requestForCallingThread (int wanted, bool raisedBefore = false) noexcept;

    /** The scheduling of the audio thread as text: "SCHED_FIFO priority 80",
        "SCHED_OTHER (real-time scheduling refused)", "SCHED_RR priority 70
        (the device's own)", "waiting for the device" before the first
        block, or "real-time not requested". */
    static juce::String describe (const Report& report);
    juce::String describe() const { return describe (report()); }

    /** For a refusal, what the performer is told (once) about how to
        allow real-time scheduling; empty for any other outcome.
        @param productName  the application's name, to open the text with */
    static juce::String refusalNotice (const Report& report, const juce::String& productName);

private:
    void requestFromAudioThread() noexcept;

    static std::uint64_t pack (const Report& report) noexcept;
    static Report unpack (std::uint64_t word) noexcept;

    std::atomic<bool> enabled { false };
    std::atomic<bool> armed { false };
    std::atomic<int> wanted { 0 };              // the priority the armed request asks for
    std::atomic<std::uint64_t> published { 0 }; // a packed Report
    // Audio thread only.
    std::uint32_t requestsMade = 0;
    juce::Thread::ThreadID raisedThread = nullptr; // the thread the last request raised

    JUCE_DECLARE_NON_COPYABLE (AudioThreadScheduling)
};
