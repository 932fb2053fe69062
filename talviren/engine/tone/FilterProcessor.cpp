/*
 * Turns the sweep filter's control value into one-pole coefficients and mix weights, and moves
 * them at once or along a ramp. settingFor maps a value to a Setting and updates cutoff. setAmount
 * applies that Setting at once, and rampToAmount spreads the change over a block that process
 * walks through, one advanceRamp per stereo pair. prepare must run before any other call, because
 * settingFor reads the stored rate.
 */
#include "engine/tone/FilterProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The control's dead zone around 0. */
constexpr float deadZone = 0.015f;

float onePoleAlpha (float cutoffHz, double sampleRate) noexcept
{
    // At 44100 Hz, an 18000 Hz cut-off gives 1 - exp(-2.565), about 0.923.
    return std::clamp (1.0f - std::exp (-6.2831855f * cutoffHz / (float) sampleRate), 0.001f, 0.999f);
}

// At +1 the low-pass reaches 18000 - 17550 = 450 Hz, and at -1 the high-pass reaches 30 + 1170 =
// 1200 Hz. The max with 0 holds each one-pole at its dead-zone end while the control is on the
// other side.
float lowPassCutoff (float f) noexcept { return 18000.0f - 17550.0f * std::max (f, 0.0f); }
float highPassCutoff (float f) noexcept { return 30.0f + 1170.0f * std::max (-f, 0.0f); }
} // namespace

void FilterProcessor::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    reset();
    setAmount (0.0f);
}

void FilterProcessor::reset() noexcept
{
    lpL = hpL = lpR = hpR = 0.0f;
}

FilterProcessor::Setting FilterProcessor::settingFor (float amount) noexcept
{
    // NaN is caught before std::clamp, because clamp passes it through unchanged.
    const auto f = std::isnan (amount) ? 0.0f : std::clamp (amount, -1.0f, 1.0f);

    // The idle one-pole keeps running at the cut-off nearest to the dead
    // zone, so it is ready when the control swings over to it.
    Setting s;
    s.lowPassAlpha = onePoleAlpha (lowPassCutoff (f), rate);
    s.highPassAlpha = onePoleAlpha (highPassCutoff (f), rate);
    // The weights here are only 0 or 1, and fractions come only from ramps. A control of 0.01 is
    // inside the dead zone, so both weights are 0.
    s.lowPassWeight = f >= deadZone ? 1.0f : 0.0f;
    s.highPassWeight = f <= -deadZone ? 1.0f : 0.0f;

    // This is the cut-off of the new setting, so during a ramp getCutoff reports where the control
    // is heading.
    cutoff = s.lowPassWeight > 0.0f ? lowPassCutoff (f) : s.highPassWeight > 0.0f ? highPassCutoff (f) : 0.0f;
    return s;
}

void FilterProcessor::setAmount (float amount) noexcept
{
    now = target = settingFor (amount);
    rampLeft = 0;
}

void FilterProcessor::rampToAmount (float amount, int numSamples) noexcept
{
    target = settingFor (amount);

    // An unchanged setting takes no ramp, so a held control keeps its exact values without float
    // steps.
    if (numSamples < 1
        || (target.lowPassAlpha == now.lowPassAlpha && target.highPassAlpha == now.highPassAlpha
            && target.lowPassWeight == now.lowPassWeight && target.highPassWeight == now.highPassWeight))
    {
        now = target;
        rampLeft = 0;
        return;
    }

    // The first sample already moves one step, the last lands on the target.
    const auto steps = (float) numSamples;
    step.lowPassAlpha = (target.lowPassAlpha - now.lowPassAlpha) / steps;
    step.highPassAlpha = (target.highPassAlpha - now.highPassAlpha) / steps;
    step.lowPassWeight = (target.lowPassWeight - now.lowPassWeight) / steps;
    step.highPassWeight = (target.highPassWeight - now.highPassWeight) / steps;
    rampLeft = numSamples;
    advanceRamp();
}

void FilterProcessor::advanceRamp() noexcept
{
    // On the last step the values are copied from target, so they end exactly on the target.
    if (--rampLeft <= 0)
    {
        now = target;
        rampLeft = 0;
        return;
    }

    now.lowPassAlpha += step.lowPassAlpha;
    now.highPassAlpha += step.highPassAlpha;
    now.lowPassWeight += step.lowPassWeight;
    now.highPassWeight += step.highPassWeight;
}

bool FilterProcessor::recoverIfNonFinite() noexcept
{
    // Only the states are checked, because the coefficients always come from clamped values.
    if (std::isfinite (lpL) && std::isfinite (lpR) && std::isfinite (hpL) && std::isfinite (hpR))
        return false;

    reset();
    return true;
}
