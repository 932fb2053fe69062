#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

/** The play state of one deck as one state machine: whether it sounds, how
    it fades in and out when Play goes on or off, the cue it was asked for,
    and the jump it owes or is carrying out. Every change of state happens
    in this class; the deck (DeckPlayer) does the audio work each state asks
    for.

    A cue reaches a block in one of two ways, both held here: Cue pressed
    (requestCue, from any thread; taken at the start of the deck's next
    block by takeCueRequest), or a new track whose lanes arrive cued to
    their start (a lane set whose cue count differs from the last one seen,
    found by takeCue). Either is the block's "cue" event below.

    | from                        | event                              | to                 | the deck                                                        |
    |-----------------------------|------------------------------------|--------------------|-----------------------------------------------------------------|
    | stopped                     | cue, or a new track cued           | stopped            | stands at the start at once                                     |
    | stopped                     | new lanes                          | stopped            | takes them at once                                              |
    | stopped                     | Play on with audio                 | fadingIn           | plays on from where it stands (afresh after a cue or new lanes);|
    |                             |                                    |                    | the level rises from 0                                          |
    | fadingIn                    | level full                         | playing            |                                                                 |
    | fadingIn, playing, cueing,  | Play off, or no audio              | fadingOut          | the next few ms of what it plays fade out (rendered ahead, so   |
    | handingOver                 |                                    |                    | the deck itself stays at the stop point: where it stands, or    |
    |                             |                                    |                    | the start when a cue is owed); a standby is dropped             |
    | fadingIn, playing,          | cue, new track, re-seat,           | cueing             | owes a jump, carried out in this block's render                 |
    | handingOver                 | change of render path              |                    |                                                                 |
    | fadingIn, playing           | new lanes, no cue                  | (same)             | crossfades from the old lanes to the new at the same position   |
    | cueing                      | jump on a direct path, or with     | fadingIn / playing | the old sound's next milliseconds fade out under the new        |
    |                             | nothing heard yet                  |                    |                                                                 |
    | cueing                      | jump on a stretcher that is heard  | handingOver        | a standby stretcher primes over the next blocks; the old sound  |
    |                             |                                    |                    | plays on from the old lanes                                     |
    | handingOver                 | standby ready                      | fadingIn / playing | the old sound fades out under the standby's                     |
    | handingOver                 | key lock off                       | fadingIn / playing | standby dropped; crossfade onto the direct path                 |
    | fadingOut                   | level 0                            | stopped            | stands at the stop point; takes the current lanes               |
    | fadingOut                   | cue, or a new track cued           | fadingOut          | the stop point becomes the start                                |
    | fadingOut                   | Play on again                      | fadingOut          | nothing yet: the fade ends first (a few ms), then the deck      |
    |                             |                                    |                    | starts from the stop point like any stopped deck                |

    A deck that is stopped and started again stands exactly where an
    instant stop would have left it: its fade-out is rendered ahead of the
    stop point and never moves the deck (nor its stretcher, which resumes
    without priming again). The level rises along a raised cosine of
    fadeLength samples in every sounding state but fadingOut and falls
    there from where it is, reaching 0 within fadeLength samples.

    Audio thread only, apart from prepare (audio callback stopped) and the
    cue's request side (requestCue, isCueRequested, isCueUnseen: any thread,
    lock-free). Allocates only in prepare.
*/
class DeckPlayState
{
public:
    enum class State
    {
        stopped,     ///< silent; nothing is rendered
        fadingIn,    ///< sounding, the level rising
        playing,     ///< sounding at full level
        fadingOut,   ///< Play went off: the few ms rendered ahead fade out, then the deck stops
        handingOver, ///< a standby stretcher primes for a jump while the old sound plays on
        cueing       ///< a jump is owed to this block's render
    };

    /** What a block brings, read at its start. */
    struct BlockEvents
    {
        bool wantsSound = false; ///< Play is on and the deck has audio
        bool cue = false;        ///< Cue was pressed, or a new track arrived cued to its start
        bool newLanes = false;   ///< the published lanes differ from the ones the deck plays
    };

    /** What the deck carries out at once when a block starts. */
    struct StartActions
    {
        bool moveToStopPoint = false; ///< stand at stopPoint() now, starting its paths afresh
        bool takeLanes = false;       ///< play the published lanes from now on
        bool dropStandby = false;     ///< a standby stretcher that was priming is no longer wanted
    };

    /** The jump a cueing deck owes. */
    struct Jump
    {
        double target = 0.0;  ///< reference-rate samples
        bool toStart = false; ///< a cue (or a new track): the listener is at the start from now on
    };

    /** The standby stretcher's priming, spread over the blocks of its start delay. */
    struct Handover
    {
        int blocksLeft = 0;
        int blocks = 0;
        double start = 0.0;   ///< where the standby starts, reference-rate samples
        double advance = 0.0; ///< source samples per output sample meanwhile
        bool toStart = false; ///< a cue: the listener is at the start meanwhile
    };

    /** Sizes the fade-in and stops the deck where it stands; a jump owed is
        carried out at once. Audio callback stopped.
        @param fadeSamples  length of a fade in, in samples (at least 1 is used)
        @param standingAt   where the deck stands, reference-rate samples */
    void prepare (int fadeSamples, double standingAt);

    State getState() const noexcept { return state; }

    /** Whether the deck renders this block (every state but stopped). */
    bool sounds() const noexcept { return state != State::stopped; }

    /** Whether Play went off and the deck only fades out what it played. */
    bool isFadingOut() const noexcept { return state == State::fadingOut; }

    /** Where a stopped or fading-out deck stands (reference-rate samples). */
    double stopPoint() const noexcept { return stoppedAt; }

    /** The events at the start of a block; see the table. @p standingAt is
        where the listener is now (the stop point if Play goes off). */
    StartActions blockStarts (const BlockEvents& events, double standingAt) noexcept;

    /** Whether the deck's path was heard in the last block (it sounded and
        was not fading out): only then does a jump fade its tail out. */
    bool wasHeard() const noexcept { return heardLastBlock; }

    /** Whether Play has just gone off and the few ms to fade out are still
        to be rendered; true once per fade-out. */
    bool takeFadeOutTail() noexcept { return std::exchange (tailOwed, false); }

    /** Whether a jump is owed (cueing), and which. */
    bool jumpOwed() const noexcept { return state == State::cueing; }
    const Jump& owedJump() const noexcept { return jump; }

    /** A re-seat or a change of render path found by the render: owes a jump
        to @p target (playing, fadingIn; also handingOver, for a new standby). */
    void needJump (double target) noexcept;

    /** The owed jump was carried out on a direct path (or by priming at
        once): cueing → fadingIn / playing. */
    void jumpDone() noexcept;

    /** The owed jump goes to a standby stretcher: → handingOver. */
    void beginHandover (const Handover& standby) noexcept;

    /** The running handover. */
    const Handover& handover() const noexcept { return standby; }

    /** Whether a standby stretcher is priming (handingOver, or cueing again
        during a handover). */
    bool isStandbyPriming() const noexcept { return standbyPriming; }

    /** One block of the handover's priming done. @returns true once the
        standby is ready to take over (no blocks left). */
    bool handoverStep() noexcept;

    /** The standby took over (handingOver → fadingIn / playing), or was
        dropped because key lock went off. */
    void handoverEnded() noexcept;

    //==============================================================================
    // The cue.

    /** Files a cue to the start, taken at the start of the deck's next
        block. Any thread but the audio thread. */
    void requestCue() noexcept { cueFiled.store (true, std::memory_order_release); }

    /** Whether a filed cue still waits for the audio thread (any thread). */
    bool isCueRequested() const noexcept { return cueFiled.load (std::memory_order_acquire); }

    /** Takes a filed cue at the start of the deck's block; the block's
        takeCue then reports it. Audio thread.
        @returns true when a cue was filed (the deck stands at its start) */
    bool takeCueRequest() noexcept;

    /** The block's cue event: a cue taken at its start, or a lane set whose
        cue count differs from the last one seen (a new track cued to its
        start), which is noted as seen. Audio thread, once a block.
        @param setCues  the cue count of the block's lane set; none without a set */
    bool takeCue (std::optional<juce::uint64> setCues) noexcept;

    /** Whether a published lane set's cue count is one the audio thread has
        not seen yet: a new track's cue still on its way (any thread). */
    bool isCueUnseen (juce::uint64 publishedCues) const noexcept
    {
        return publishedCues != cuesSeen.load (std::memory_order_acquire);
    }

    /** The play level for the next output sample, moving it one step. */
    float nextLevel() noexcept
    {
        if (state != State::fadingOut)
            return level >= fadeLength ? 1.0f : curve[(size_t) level++];

        return level <= 0 ? 0.0f : curve[(size_t) --level];
    }

    /** Ends the block: fadingIn → playing once the level is full; fadingOut
        → stopped once it is 0.
        @returns true when the deck has just stopped; @p resumable tells
                 whether its paths still stand at the stop point (it resumes
                 from them), else they start afresh there */
    bool blockEnds (bool& resumable) noexcept;

private:
    void settle() noexcept;

    State state = State::stopped;
    Jump jump;
    Handover standby;
    bool standbyPriming = false;
    double stoppedAt = 0.0;
    bool pathsAtStopPoint = false; // the deck's paths stand at the stop point: it can resume from them
    bool heardLastBlock = false;   // the deck sounded in the last block and was not fading out
    bool tailOwed = false;         // fading out: the tail is still to be rendered

    // The cue: filed by any thread, taken by the audio thread.
    std::atomic<bool> cueFiled { false };      // Cue pressed, not yet taken
    bool cueTaken = false;                     // a filed cue taken at this block's start
    std::atomic<juce::uint64> cuesSeen { 0 };  // the cue count of the last lane set seen (written by the audio thread)

    std::vector<float> curve; // raised cosine, rising over fadeLength samples
    int fadeLength = 1;
    int level = 0;            // 0..fadeLength: where on the curve the level is
};
