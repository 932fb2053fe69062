#pragma once

#include <array>
#include <cstddef>

/** A deck's three-band EQ: four one-pole low-passes per side (220, 350,
    3200 and 6000 Hz) recombined into a low band (below 220 Hz), a mid band
    (0.35 of 220..6000 Hz plus 0.65 of 350..3200 Hz) and a high band (above
    6000 Hz). The bands are not an exact split: with every gain at 1 the
    output differs from the input in the mid range. Band gains move along a
    linear ramp across a block, never in a step. Single precision,
    allocation-free; prepare() runs off the audio thread. */
class EQProcessor
{
public:
    static constexpr int numLowPasses = 4;

    /** 2 pi times the low-pass corner frequencies, in rad/s. */
    static constexpr std::array<float, numLowPasses> angularCorners { 1382.3008f, 2199.115f, 20106.193f, 37699.113f };

    /** Computes the coefficients for @p sampleRate (Hz, above 0) and clears the states. */
    void prepare (double sampleRate) noexcept;

    /** Clears the filter states. */
    void reset() noexcept;

    /** One-pole coefficient of low-pass 0..3 (0.001..0.999). */
    float getCoefficient (int index) const noexcept { return alpha[(std::size_t) index]; }

    /** Band gains as linear factors, from the next sample on. */
    void setGains (float lowGain, float midGain, float highGain) noexcept;

    /** Band gains as linear factors, reached along a straight line from the
        current ones over the next @p numSamples samples (at once when it is
        below 1). */
    void rampGains (float lowGain, float midGain, float highGain, int numSamples) noexcept;

    /** Clears the states when any of them is not a finite number; true when it did. */
    bool recoverIfNonFinite() noexcept;

    /** Filters one stereo sample pair in place. */
    void process (float& left, float& right) noexcept
    {
        left = processSide (left, stateL);
        right = processSide (right, stateR);

        if (rampLeft > 0)
            advanceRamp();
    }

private:
    float processSide (float x, std::array<float, numLowPasses>& state) const noexcept
    {
        for (std::size_t k = 0; k < (std::size_t) numLowPasses; ++k)
            state[k] = state[k] + (x - state[k]) * alpha[k];

        const auto high = x - state[3];
        const auto mid = ((x - state[0]) - high) * 0.35f + (state[2] - state[1]) * 0.65f;
        return gainMid * mid + gainLow * state[0] + gainHigh * high;
    }

    void advanceRamp() noexcept;

    std::array<float, numLowPasses> alpha {};
    std::array<float, numLowPasses> stateL {};
    std::array<float, numLowPasses> stateR {};
    float gainLow = 1.0f, gainMid = 1.0f, gainHigh = 1.0f;
    float targetLow = 1.0f, targetMid = 1.0f, targetHigh = 1.0f;
    float stepLow = 0.0f, stepMid = 0.0f, stepHigh = 0.0f;
    int rampLeft = 0;
};
