#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

/** The moment a deck's play position wraps at a loop point that cuts the
    track short: for a few milliseconds the audio that follows the loop
    point in the track goes on under the loop's start, falling as a cosine
    while the start rises as a sine, so the jump back is heard as a quick
    equal-power crossfade instead of a click. */
struct LoopSplice
{
    /** Starts the fade; @p continuation is the position just past the loop
        point, where the audio being faded out goes on. */
    void begin (double continuation, int fadeLength) noexcept
    {
        position = continuation;
        length = std::max (fadeLength, 1);
        left = length;
    }

    bool isActive() const noexcept { return left > 0; }

    /** Where the audio being faded out is read next. */
    double getPosition() const noexcept { return position; }

    /** Lays the faded-out pair under the loop start's pair and steps on by
        @p step samples. */
    void apply (float& left0, float& right0, float tailLeft, float tailRight, double step) noexcept
    {
        const auto x = juce::MathConstants<double>::halfPi * ((double) (length - left) + 0.5) / (double) length;
        const auto rise = (float) std::sin (x);
        const auto fall = (float) std::cos (x);
        left0 = left0 * rise + tailLeft * fall;
        right0 = right0 * rise + tailRight * fall;
        position += step;
        --left;
    }

private:
    double position = 0.0;
    int length = 1;
    int left = 0;
};
