#pragma once

#include <algorithm>
#include <cmath>

/** Small numeric rules every product applies in the same way: sample rates a
    device or host may report, decibel levels, positions on a loop and input
    samples that are not audio. All of them are safe on the audio thread. */
namespace kelvora
{
/** The rate used when a device or host reports none that can be used, in Hz. */
constexpr double fallbackSampleRate = 44100.0;

/** @p rate in Hz when it is finite and above 0, otherwise fallbackSampleRate. */
inline double usableSampleRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : fallbackSampleRate;
}

/** A level in dB as a linear gain: 10^(dB/20) in single precision above
    @p floorDb, 0 at or below it (and for NaN). */
inline float decibelsToGain (float decibels, float floorDb = -100.0f) noexcept
{
    return decibels > floorDb ? ::exp10f (decibels * 0.05f) : 0.0f;
}

/** @p x modulo @p length taken into [0, length), for a length above 0. */
inline double wrap (double x, double length) noexcept
{
    auto r = std::fmod (x, length);

    if (r < 0.0)
        r += length;

    // A tiny negative remainder plus the length can round to the length itself.
    return r < length ? r : 0.0;
}

/** An input sample that is not a number counts as silence; a finite one is
    held within +-@p limit, so one stray value can neither poison a filter's
    state for good nor overflow a sum. */
inline float sanitiseSample (float x, float limit) noexcept
{
    return std::isfinite (x) ? std::clamp (x, -limit, limit) : 0.0f;
}

/** sanitiseSample applied to @p numSamples samples of @p numChannels channels, in place. */
inline void sanitiseChannels (float* const* channels, int numChannels, int numSamples, float limit) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c];

        for (int i = 0; i < numSamples; ++i)
            x[i] = sanitiseSample (x[i], limit);
    }
}
} // namespace kelvora
