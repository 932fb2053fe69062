#pragma once

#include "shared/AudioMath.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

/** Small single-precision building blocks shared by the chain's stages;
    the suite's own numeric rules come from shared/AudioMath.h. */
namespace VirelChainMath
{
/** Levels at or below this many dB count as silence. */
constexpr float silenceFloorDb = -100.0f;

/** A level in dB as a linear gain: 10^(dB/20) above the silence floor, else 0. */
using kelvora::decibelsToGain;

/** Limits @p value to lo..hi. */
inline float clamp (float value, float lo, float hi) noexcept
{
    return std::min (std::max (value, lo), hi);
}

/** The one-pole coefficient of a time constant: exp(-1 / (sampleRate * seconds)). */
inline float timeCoefficient (float seconds, float sampleRate) noexcept
{
    return std::exp (-1.0f / (sampleRate * seconds));
}

/** The one-pole low-pass coefficient of a corner frequency in Hz. */
inline float lowPassPole (float frequencyHz, float sampleRate) noexcept
{
    return std::exp (-juce::MathConstants<float>::twoPi * frequencyHz / sampleRate);
}

/** @p current moved towards @p target by the fraction @p amount. */
inline float follow (float current, float target, float amount) noexcept
{
    return current + amount * (target - current);
}

/** A peak envelope: @p attack is the coefficient while the input rises above
    the envelope, @p release while it stays at or below it. */
inline float envelopeStep (float envelope, float input, float attack, float release) noexcept
{
    const auto k = input > envelope ? attack : release;
    return input + k * (envelope - input);
}

/** The state slot of a channel: channel 0 uses slot 0, every other channel slot 1. */
inline int slot (int channel) noexcept
{
    return channel == 0 ? 0 : 1;
}

/** Mean magnitude of sample @p index across @p numChannels channels. */
inline float meanMagnitude (const float* const* channels, int numChannels, int index) noexcept
{
    float sum = 0.0f;

    for (int c = 0; c < numChannels; ++c)
        sum += std::abs (channels[c][index]);

    return sum / (float) std::max (numChannels, 1);
}

/** Length of a delay line in samples: room for one block of
    @p samplesPerBlock plus @p seconds at @p sampleRate (at least
    @p minimumSpan), and 8 samples more. */
inline int delayLineLength (double sampleRate, int samplesPerBlock, double seconds, int minimumSpan) noexcept
{
    const auto span = (juce::int64) samplesPerBlock + (juce::int64) std::trunc (sampleRate * seconds);
    return (int) std::max (span, (juce::int64) minimumSpan) + 8;
}

/** A delay tap of @p seconds at @p sampleRate in whole samples (truncated),
    kept inside a line of @p lineLength samples (1..length - 1). */
inline int delayTap (double seconds, double sampleRate, int lineLength) noexcept
{
    const auto samples = std::trunc (seconds * sampleRate);
    return (int) std::clamp (samples, 1.0, (double) std::max (lineLength - 1, 1));
}
} // namespace VirelChainMath
