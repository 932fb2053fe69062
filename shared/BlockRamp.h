#pragma once

/** A value a knob drives (a gain, a mix, a filter coefficient), moved in a
    straight line across each block from where the last block left it to the
    value the knob now asks for, so turning the knob never steps the signal.

    While the knob rests, at() returns the target itself, so a steady setting
    gives exactly the numbers it would without the ramp. Safe on the audio
    thread: no allocation, no state beyond three floats. */
namespace kelvora
{
class BlockRamp
{
public:
    /** Makes the next setTarget() jump straight to its value (after a reset
        of the stream, there is no earlier value to ramp from). */
    void reset() noexcept { started = false; }

    /** Starts this block's ramp.
        @param target      the value the block ends on
        @param numSamples  the block's length in samples */
    void setTarget (float target, int numSamples) noexcept
    {
        from = started ? to : target;
        to = target;
        started = true;
        delta = to - from;
        step = numSamples > 0 ? delta / (float) numSamples : 0.0f;

        if (numSamples <= 0)
            delta = 0.0f;
    }

    /** The value for sample @p index (0-based) of the block: the ramp
        reaches the target at the block's last sample. */
    float at (int index) const noexcept
    {
        return delta == 0.0f ? to : from + step * (float) (index + 1);
    }

    /** True when the value does not move in this block. */
    bool isSteady() const noexcept { return delta == 0.0f; }

    /** The value the block ends on. */
    float target() const noexcept { return to; }

private:
    float from = 0.0f, to = 0.0f, delta = 0.0f, step = 0.0f;
    bool started = false;
};
} // namespace kelvora
