/*
 * Runs the setup and gain control of the three-band EQ whose per-sample filtering lives inline in
 * the header. prepare turns each corner into a one-pole coefficient; setGains and rampGains set
 * the band gains that process reads. Once rampGains starts a ramp, process steps it on through
 * advanceRamp, one step per stereo pair, until rampLeft reaches 0.
 */
#include "engine/tone/EQProcessor.h"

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
    gainLow = targetLow = lowGain;
    gainMid = targetMid = midGain;
    gainHigh = targetHigh = highGain;
    rampLeft = 0;
}

void EQProcessor::rampGains (float lowGain, float midGain, float highGain, int numSamples) noexcept
{
    // A length below 1 or unchanged gains leave no ramp to build, and the divisions below are
    // skipped.
    if (numSamples < 1 || (lowGain == gainLow && midGain == gainMid && highGain == gainHigh))
    {
        setGains (lowGain, midGain, highGain);
        return;
    }

    targetLow = lowGain;
    targetMid = midGain;
    targetHigh = highGain;

    // The first sample already moves one step, the last lands on the target.
    const auto steps = (float) numSamples;
    // For example, 1 to 0 over 4 samples gives a step of -0.25, and the four samples get 0.75,
    // 0.5, 0.25 and 0.
    stepLow = (lowGain - gainLow) / steps;
    stepMid = (midGain - gainMid) / steps;
    stepHigh = (highGain - gainHigh) / steps;
    rampLeft = numSamples;
    advanceRamp();
}

void EQProcessor::advanceRamp() noexcept
{
    // The last step assigns the targets instead of adding another step, so rounding in the sums
    // cannot leave a gain off its target.
    if (--rampLeft <= 0)
    {
        gainLow = targetLow;
        gainMid = targetMid;
        gainHigh = targetHigh;
        rampLeft = 0;
        return;
    }

    gainLow += stepLow;
    gainMid += stepMid;
    gainHigh += stepHigh;
}

bool EQProcessor::recoverIfNonFinite() noexcept
{
    for (std::size_t k = 0; k < (std::size_t) numLowPasses; ++k)
    {
        // Each update reads the previous state, so one non-finite value would spread into every
        // sample after it.
        if (! std::isfinite (stateL[k]) || ! std::isfinite (stateR[k]))
        {
            reset();
            return true;
        }
    }

    return false;
}
