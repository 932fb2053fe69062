#include "engine/deck/DeckPlayState.h"

#include <algorithm>
#include <cmath>

void DeckPlayState::prepare (int fadeSamples, double standingAt)
{
    fadeLength = std::max (fadeSamples, 1);
    curve.resize ((size_t) fadeLength);

    // A raised cosine: no corner where the fade begins or ends.
    for (int k = 0; k < fadeLength; ++k)
        curve[(size_t) k] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 0.5) / fadeLength));

    stoppedAt = jumpOwed() && jump.toStart ? 0.0 : standingAt;
    state = State::stopped;
    jump = {};
    standby = {};
    standbyPriming = false;
    pathsAtStopPoint = false;
    heardLastBlock = false;
    tailOwed = false;
    level = 0;
}

DeckPlayState::StartActions DeckPlayState::blockStarts (const BlockEvents& events, double standingAt) noexcept
{
    StartActions actions;
    heardLastBlock = state != State::stopped && state != State::fadingOut;

    switch (state)
    {
        case State::stopped:
            // Nothing sounds: a cue and new lanes apply at once.
            if (events.cue)
            {
                stoppedAt = 0.0;
                pathsAtStopPoint = false;
                actions.moveToStopPoint = true;
            }

            actions.takeLanes = events.newLanes;

            if (events.wantsSound)
            {
                state = State::fadingIn;
                level = 0;
            }

            return actions;

        case State::fadingOut:
            // What it played fades out; the deck takes new lanes and starts
            // again (Play on) once stopped.
            if (events.cue)
            {
                stoppedAt = 0.0;
                pathsAtStopPoint = false;
            }

            return actions;

        case State::fadingIn:
        case State::playing:
        case State::handingOver:
        case State::cueing:
            if (! events.wantsSound)
            {
                // Where an instant stop would leave it: where the listener is,
                // or the start when a cue is owed; the paths stand there unless
                // a jump or a handover was under way.
                const auto owedStart = events.cue || (state == State::cueing && jump.toStart);
                pathsAtStopPoint = ! owedStart && state != State::cueing && ! standbyPriming;
                stoppedAt = owedStart ? 0.0 : state == State::cueing ? jump.target : standingAt;
                actions.dropStandby = standbyPriming;
                tailOwed = true;
                state = State::fadingOut;
                jump = {};
                standby = {};
                standbyPriming = false;
                return actions;
            }

            if (events.cue)
            {
                state = State::cueing;
                jump = { 0.0, true };
            }

            return actions;
    }

    return actions;
}

bool DeckPlayState::takeCueRequest() noexcept
{
    if (! cueFiled.exchange (false, std::memory_order_acq_rel))
        return false;

    cueTaken = true;
    return true;
}

bool DeckPlayState::takeCue (std::optional<juce::uint64> setCues) noexcept
{
    // Only this thread writes the count: its own reads need no ordering.
    const auto newTrack = setCues.has_value() && *setCues != cuesSeen.load (std::memory_order_relaxed);

    if (newTrack)
        cuesSeen.store (*setCues, std::memory_order_release);

    return std::exchange (cueTaken, false) || newTrack;
}

void DeckPlayState::needJump (double target) noexcept
{
    if (state == State::fadingOut || state == State::stopped)
        return;

    state = State::cueing;
    jump = { target, false };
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
    state = level >= fadeLength ? State::playing : State::fadingIn;
}

bool DeckPlayState::blockEnds (bool& resumable) noexcept
{
    if (state == State::fadingIn && level >= fadeLength)
        state = State::playing;

    if (state != State::fadingOut || level > 0)
        return false;

    state = State::stopped;
    resumable = pathsAtStopPoint;
    return true;
}
