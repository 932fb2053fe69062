#pragma once

/** A deck's sweep filter, one control from -1 to +1: below 0 a one-pole
    high-pass from 30 Hz (at 0) up to 1200 Hz (at -1), above 0 a one-pole
    low-pass from 18000 Hz (at 0) down to 450 Hz (at +1), and nothing at
    all within 0.015 of 0. Allocation-free; prepare() runs off the audio
    thread. */
class FilterProcessor
{
public:
    /** Sets the rate (Hz, above 0) and clears the states. */
    void prepare (double sampleRate) noexcept;

    /** Clears the filter states. */
    void reset() noexcept;

    /** Sets the control for the samples that follow.
        @param amount  raw "Filter" value, clamped to -1..1
    */
    void setAmount (float amount) noexcept;

    /** Whether the current control filters at all. */
    bool isActive() const noexcept { return mode != Mode::off; }

    /** Cut-off in Hz of the current control; 0 when inactive. */
    float getCutoff() const noexcept { return cutoff; }

    /** Filters one stereo sample pair in place. */
    void process (float& left, float& right) noexcept
    {
        if (mode == Mode::highPass)
        {
            hpL += (left - hpL) * alpha;
            hpR += (right - hpR) * alpha;
            left -= hpL;
            right -= hpR;
        }
        else if (mode == Mode::lowPass)
        {
            lpL += (left - lpL) * alpha;
            lpR += (right - lpR) * alpha;
            left = lpL;
            right = lpR;
        }
    }

private:
    enum class Mode { off, highPass, lowPass };

    double rate = 44100.0;
    float lpL = 0.0f, hpL = 0.0f, lpR = 0.0f, hpR = 0.0f;
    Mode mode = Mode::off;
    float cutoff = 0.0f;
    float alpha = 0.0f;
};
