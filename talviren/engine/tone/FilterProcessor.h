#pragma once

/** A deck's sweep filter, one control from -1 to +1: below 0 a one-pole
    high-pass from 30 Hz (at 0) up to 1200 Hz (at -1), above 0 a one-pole
    low-pass from 18000 Hz (at 0) down to 450 Hz (at +1), and nothing at
    all within 0.015 of 0.

    Both one-poles run all the time and the output mixes them in by weight,
    so a move of the control (into the dead zone, out of it, or across it)
    glides across a block: coefficients and weights follow straight lines
    from their last values. Held still, the output is exactly the plain
    one-pole (or the input itself in the dead zone). Allocation-free;
    prepare() runs off the audio thread. */
class FilterProcessor
{
public:
    /** Sets the rate (Hz, above 0) and clears the states. */
    void prepare (double sampleRate) noexcept;

    /** Clears the filter states. */
    void reset() noexcept;

    /** Sets the control for the samples that follow, at once.
        @param amount  raw "Filter" value, clamped to -1..1 (NaN counts as 0)
    */
    void setAmount (float amount) noexcept;

    /** Moves the control along a straight line over the next @p numSamples
        samples (at once when it is below 1).
        @param amount  raw "Filter" value, clamped to -1..1 (NaN counts as 0)
    */
    void rampToAmount (float amount, int numSamples) noexcept;

    /** Whether the control (its target, while it moves) filters at all. */
    bool isActive() const noexcept { return target.lowPassWeight > 0.0f || target.highPassWeight > 0.0f; }

    /** Cut-off in Hz of the control (its target, while it moves); 0 when inactive. */
    float getCutoff() const noexcept { return cutoff; }

    /** Clears the states when any of them is not a finite number; true when it did. */
    bool recoverIfNonFinite() noexcept;

    /** Filters one stereo sample pair in place. */
    void process (float& left, float& right) noexcept
    {
        lpL += (left - lpL) * now.lowPassAlpha;
        lpR += (right - lpR) * now.lowPassAlpha;
        hpL += (left - hpL) * now.highPassAlpha;
        hpR += (right - hpR) * now.highPassAlpha;

        if (now.lowPassWeight >= 1.0f)
        {
            left = lpL;
            right = lpR;
        }
        else if (now.lowPassWeight > 0.0f)
        {
            left += (lpL - left) * now.lowPassWeight;
            right += (lpR - right) * now.lowPassWeight;
        }

        if (now.highPassWeight > 0.0f)
        {
            left -= hpL * now.highPassWeight;
            right -= hpR * now.highPassWeight;
        }

        if (rampLeft > 0)
            advanceRamp();
    }

private:
    /** What the control sets: a coefficient and a weight per one-pole. */
    struct Setting
    {
        float lowPassAlpha = 0.0f;
        float highPassAlpha = 0.0f;
        float lowPassWeight = 0.0f;
        float highPassWeight = 0.0f;
    };

    Setting settingFor (float amount) noexcept;
    void advanceRamp() noexcept;

    double rate = 44100.0;
    float lpL = 0.0f, hpL = 0.0f, lpR = 0.0f, hpR = 0.0f;
    Setting now, target, step;
    float cutoff = 0.0f;
    int rampLeft = 0;
};
