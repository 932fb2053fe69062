/*
 * Computes the EQ's one-pole low-pass coefficients for a rate, clears the stereo states and stores
 * the band gains.
 */
#include "EQProcessor.h"

#include <algorithm>
#include <cmath>

void EQProcessor::prepare (double sampleRate) noexcept
{
    const auto c = (float) sampleRate;

    for (std::size_t k = 0; k < (std::size_t) numLowPasses; ++k)
        alpha[k] = std::clamp (1.0f - std::exp (-angularCorners[k] / c), 0.001f, 0.999f);

    reset();
}

void EQProcessor::reset() noexcept
{
    stateL.fill (0.0f);
    stateR.fill (0.0f);
}

void EQProcessor::setGains (float lowGain, float midGain, float highGain) noexcept
{
    gainLow = lowGain;
    gainMid = midGain;
    gainHigh = highGain;
}
