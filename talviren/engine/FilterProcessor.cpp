/*
 * Keeps the sweep filter's rate and turns its -1..1 control into a mode, a cut-off and a one-pole
 * coefficient.
 */
#include "FilterProcessor.h"

#include <algorithm>
#include <cmath>

void FilterProcessor::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    reset();
}

void FilterProcessor::reset() noexcept
{
    lpL = hpL = lpR = hpR = 0.0f;
}

void FilterProcessor::setAmount (float amount) noexcept
{
    const auto f = std::clamp (amount, -1.0f, 1.0f);

    if (! (std::abs (f) >= 0.015f)) // also catches NaN
    {
        mode = Mode::off;
        cutoff = 0.0f;
        return;
    }

    mode = f < 0.0f ? Mode::highPass : Mode::lowPass;
    // At -0.5 the high-pass sits at 30 + 585 = 615 Hz; at +0.5 the low-pass sits at 18000 - 8775 =
    // 9225 Hz.
    cutoff = f < 0.0f ? 30.0f + 1170.0f * std::abs (f) : 18000.0f - 17550.0f * f;
    alpha = std::clamp (1.0f - std::exp (-6.2831855f * cutoff / (float) rate), 0.001f, 0.999f);
}
