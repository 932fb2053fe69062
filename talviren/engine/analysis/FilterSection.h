/*
 * A biquad low- or high-pass with Q = √0.5, carrying its state in z1 and z2 from one process()
 * call to the next. A default-constructed section passes its input unchanged because b0 = 1. Each
 * filtered stream needs a section of its own.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

/** A second-order Butterworth section (transposed direct form II). */
struct FilterSection
{
    static FilterSection lowPass (double frequency, double rate) { return make (frequency, rate, false); }
    static FilterSection highPass (double frequency, double rate) { return make (frequency, rate, true); }

    float process (float x) noexcept
    {
        /* Transposed direct form: z1 and z2 hold the partial sums for the next input. */
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

private:
    static FilterSection make (double frequency, double rate, bool high)
    {
        /* Clamping the cutoff to 0.45 × rate keeps w below π, so the sine and cosine stay valid
           above Nyquist. */
        const auto w = juce::MathConstants<double>::twoPi * std::min (frequency, 0.45 * rate) / rate;
        const auto alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
        const auto c = std::cos (w);
        const auto a0 = 1.0 + alpha;
        FilterSection s;
        s.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        s.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * c / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }
};
