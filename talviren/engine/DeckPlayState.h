#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The play state of one deck as one state machine: whether it sounds, the
    level that fades it in and out when Play goes on or off, and the jump it
    owes or is carrying out. Every change of state happens in this class;
    the deck (DeckPlayer) does the audio work each state asks for.

    | from                        | event                              | to                     | the deck                                                        |
    |-----------------------------|------------------------------------|------------------------|-----------------------------------------------------------------|
    | stopped                     | cue, or a new track cued           | stopped                | stands at the start at once                                     |
    | stopped                     | new lanes                          | stopped                | takes them at once                                              |
    | stopped                     | Play on with audio                 | fadingIn               | starts afresh where it stands; the level rises from 0           |
    | fadingIn                    | level full                         | playing                |                                                                 |
    | fadingIn, playing, cueing,  | Play off, or no audio              | fadingOut              | what it plays goes on under a falling level; the stop point is   |
    | handingOver                 |                                    |                        | where it stands (the start when a cue is owed); standby dropped |
    | fadingIn, playing,          | cue, new track, re-seat,           | cueing                 | owes a jump, carried out in this block's render                 |
    | handingOver                 | change of render path              |                        |                                                                 |
    | fadingIn, playing           | new lanes, no cue                  | (same)                 | crossfades from the old lanes to the new at the same position   |
    | cueing                      | jump on a direct path, or with     | fadingIn / playing     | the old sound's next milliseconds fade out under the new        |
    |                             | nothing heard yet                  |                        |                                                                 |
    | cueing                      | jump on a stretcher that is heard  | handingOver            | a standby stretcher primes over the next blocks; the old sound  |
    |                             |                                    |                        | plays on from the old lanes                                     |
    | handingOver                 | standby ready                      | fadingIn / playing     | the old sound fades out under the standby's                     |
    | handingOver                 | key lock off                       | fadingIn / playing     | standby dropped; crossfade onto the direct path                 |
    | fadingOut                   | level 0                            | stopped                | moves to the stop point, drops its stretchers' contents, takes  |
    |                             |                                    |                        | the current lanes                                               |
    | fadingOut                   | nothing left to play               | stopped                | as above, at once                                               |
    | fadingOut                   | Play on with audio                 | cueing                 | jumps back to the stop point; the level rises again             |
    | fadingOut                   | cue, or a new track cued           | fadingOut              | the stop point becomes the start                                |

    The level rises towards full in every sounding state but fadingOut and
    falls there, along a raised cosine of fadeLength samples; a reversal
    half-way turns back from where it is. So a deck that is stopped and
    started again stands exactly where it stood, as if it had stopped at
    once: the fade-out's audio is rendered past the stop point and then
    taken back.

    Audio thread only, apart from prepare (audio callback stopped).
    Allocates only in prepare.
*/
class DeckPlayState
{
public:
    enum class State
    {
        stopped,     ///< silent; nothing is rendered
        fadingIn,    ///< sounding, the level rising
        playing,     ///< sounding at full level
        fadingOut,   ///< Play went off: the level falls, then the deck stops at the stop point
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
        bool moveToStopPoint = false; ///< stand at stopPoint() now
        bool takeLanes = false;       ///< play the published lanes from now on
        bool dropStandby = false;     ///< a standby stretcher that was priming is no longer wanted
    };

    /** The jump a cueing deck owes. */
    struct Jump
    {
        double target = 0.0;   ///< reference-rate samples
        bool toStart = false;  ///< a cue (or a new track): the listener is at the start from now on
        bool restart = false;  ///< Play on again during a fade-out: back to the stop point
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

    /** Sizes the fades and stops the deck where it stands; a jump owed is
        carried out at once. Audio callback stopped.
        @param fadeSamples  length of a fade in or out, in samples (at least 1 is used)
        @param standingAt   where the deck stands, reference-rate samples */
    void prepare (int fadeSamples, double standingAt);

    State getState() const noexcept { return state; }

    /** Whether the deck renders this block (every state but stopped). */
    bool sounds() const noexcept { return state != State::stopped; }

    /** Where a stopped or fading-out deck stands (reference-rate samples). */
    double stopPoint() const noexcept { return stoppedAt; }

    /** The events at the start of a block; see the table. @p standingAt is
        where the listener is now (the stop point if Play goes off). */
    StartActions blockStarts (const BlockEvents& events, double standingAt) noexcept;

    /** Whether a jump is owed (cueing), and which. */
    bool jumpOwed() const noexcept { return state == State::cueing; }
    const Jump& owedJump() const noexcept { return jump; }

    /** A re-seat or a change of render path found by the render: owes a jump
        to @p target (playing, fadingIn; also handingOver, for a new standby). */
    void needJump (double target) noexcept;

    /** Whether a crossfade from the old lanes to the new ones at the same
        position is owed (lanes changed without a cue). */
    bool swapOwed() const noexcept { return lanesSwap; }

    /** The lanes were swapped (the deck plays the published ones now). */
    void swapDone() noexcept { lanesSwap = false; }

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

    /** The play level for the next output sample, moving it one step. */
    float nextLevel() noexcept
    {
        if (rising)
            return level >= fadeLength ? 1.0f : curve[(size_t) level++];

        return level <= 0 ? 0.0f : curve[(size_t) --level];
    }

    /** Fading out with nothing left to play: stops at once (fadingOut → stopped). */
    void fadeOutEmpty() noexcept;

    /** Ends the block: fadingIn → playing once the level is full, fadingOut
        → stopped once it is 0. @returns true when the deck has just stopped
        (it then moves to the stop point and takes the current lanes). */
    bool blockEnds() noexcept;

    /** Length of a fade in or out, in samples. */
    int getFadeLength() const noexcept { return fadeLength; }

private:
    void settle() noexcept;
    void beginFadeOut (double at) noexcept;

    State state = State::stopped;
    Jump jump;
    Handover standby;
    bool standbyPriming = false;
    bool lanesSwap = false;
    double stoppedAt = 0.0;

    std::vector<float> curve; // raised cosine, rising over fadeLength samples
    int fadeLength = 1;
    int level = 0;            // 0..fadeLength: where on the curve the level is
    bool rising = false;
};
