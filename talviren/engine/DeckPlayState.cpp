/*
 * The deck's play-state machine. prepare sizes the fade curve and stops the deck, and blockStarts
 * applies a block's events. The render then reports back through needJump, jumpDone, the handover
 * calls and fadeOutEmpty, and blockEnds closes the block. All of these share state, jump, standby
 * and level; beginFadeOut and settle are the common exits into fadingOut and into fadingIn or
 * playing.
 */
#include "DeckPlayState.h"

#include <algorithm>
#include <cmath>

void DeckPlayState::prepare (int fadeSamples, double standingAt)
{
    fadeLength = std::max (fadeSamples, 1);
    // Sampling at k + 0.5 keeps the curve off exact 0 and 1: with fadeLength 4 it runs about 0.04,
    // 0.31, 0.69, 0.96, and nextLevel supplies the final 1.0 or 0.0.
    curve.resize ((size_t) fadeLength);

    // A raised cosine: no corner where the fade begins or ends.
    for (int k = 0; k < fadeLength; ++k)
        curve[(size_t) k] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 0.5) / fadeLength));

    stoppedAt = jumpOwed() && jump.toStart ? 0.0 : standingAt;
    state = State::stopped;
    jump = {};
    standby = {};
    standbyPriming = false;
    lanesSwap = false;
    level = 0;
    rising = false;
}

DeckPlayState::StartActions DeckPlayState::blockStarts (const BlockEvents& events, double standingAt) noexcept
{
    StartActions actions;

    switch (state)
    {
        case State::stopped:
            // Nothing sounds: a cue and new lanes apply at once.
            if (events.cue)
            {
                stoppedAt = 0.0;
                actions.moveToStopPoint = true;
            }

            actions.takeLanes = events.newLanes;

            if (events.wantsSound)
            {
                state = State::fadingIn;
                rising = true;
                level = 0;
            }

            return actions;

        case State::fadingOut:
            // The old sound fades on; the deck takes the new lanes once stopped.
            if (events.cue)
                stoppedAt = 0.0;

            if (events.wantsSound)
            {
                state = State::cueing;
                // Level is not reset, so the rise resumes from wherever the fade-out had fallen
                // to; toStart is true only when the stop point is the start.
                jump = { stoppedAt, stoppedAt == 0.0, true };
                rising = true;
            }

            return actions;

        case State::fadingIn:
        case State::playing:
        case State::handingOver:
        case State::cueing:
            if (! events.wantsSound)
            {
                // Where the Parts of a stop would leave it: where the listener
                // is, or the start when a cue is owed.
                const auto owedStart = events.cue || (state == State::cueing && jump.toStart);
                actions.dropStandby = standbyPriming;
                // The stop point is 0 for a cue, the pending jump's target while cueing, otherwise
                // where the listener stands.
                beginFadeOut (owedStart ? 0.0 : state == State::cueing ? jump.target : standingAt);
                return actions;
            }

            if (events.cue)
            {
                state = State::cueing;
                jump = { 0.0, true, false };
                lanesSwap = false;
            }
            else if (events.newLanes && state != State::handingOver)
            {
                // While handingOver no lane swap is filed.
                lanesSwap = true;
            }

            return actions;
    }

    return actions;
}

void DeckPlayState::beginFadeOut (double at) noexcept
{
    state = State::fadingOut;
    stoppedAt = at;
    jump = {};
    standby = {};
    standbyPriming = false;
    lanesSwap = false;
    rising = false;
}

void DeckPlayState::needJump (double target) noexcept
{
    // A stopped or fading-out deck keeps its stop point and ignores the jump.
    if (state == State::fadingOut || state == State::stopped)
        return;

    state = State::cueing;
    jump = { target, false, false };
}

void DeckPlayState::jumpDone() noexcept
{
    jump = {};
    standby = {};
    standbyPriming = false;
    settle();
}

void DeckPlayState::beginHandover (const Handover& next) noexcept
{
    standby = next;
    standbyPriming = true;
    jump = {};
    state = State::handingOver;
}

bool DeckPlayState::handoverStep() noexcept
{
    // With blocksLeft 2 this returns false twice, then true on the third call.
    if (standby.blocksLeft <= 0)
        return true;

    --standby.blocksLeft;
    return false;
}

void DeckPlayState::handoverEnded() noexcept
{
    standby = {};
    standbyPriming = false;

    if (state == State::handingOver)
        settle();
}

void DeckPlayState::settle() noexcept
{
    // The level is kept, so with fadeLength 480 and level 200 the deck resumes fadingIn from 200.
    state = level >= fadeLength ? State::playing : State::fadingIn;
    rising = true;
}

void DeckPlayState::fadeOutEmpty() noexcept
{
    if (state != State::fadingOut)
        return;

    // Zeroing the level makes the next start rise from silence.
    level = 0;
    state = State::stopped;
}

bool DeckPlayState::blockEnds() noexcept
{
    if (state == State::fadingIn && level >= fadeLength)
        state = State::playing;

    // Returns true only on the call that makes the transition; a deck already stopped returns
    // false.
    if (state == State::fadingOut && level <= 0)
    {
        state = State::stopped;
        return true;
    }

    return false;
}
