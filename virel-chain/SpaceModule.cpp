/*
 * Adds a short stereo echo made of two cross-fed delay lines. prepare must size the lines on the
 * message thread before process runs. Each sample reads both taps before writing, so each line's
 * feedback carries the other line's echo. With two channels each line takes its own channel; with
 * one channel both lines are fed from it.
 */
#include "SpaceModule.h"

#include "ChainMath.h"

int SpaceModule::lineLengthFor (double rate, int samplesPerBlock)
{
    // At 48000 Hz with 512-sample blocks this gives 512 + 36000 + 8 = 36520 samples; the floor of
    // 1016 plus 8 gives at least 1024.
    return VirelChainMath::delayLineLength (rate, samplesPerBlock, 0.75, 1016);
}

void SpaceModule::prepare (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    const auto length = (size_t) lineLengthFor (newSampleRate, samplesPerBlock);
    lineA.assign (length, 0.0f);
    lineB.assign (length, 0.0f);
    writePos = 0;
    wetRamp.reset();
    feedbackRamp.reset();
}

void SpaceModule::process (float* const* channels, int numChannels, int numSamples,
                           float space, float virel) noexcept
{
    using namespace VirelChainMath;

    // A stream with no channels, or lines that were never sized, leaves the audio as it is.
    if (numChannels < 1 || lineA.empty())
        return;

    const auto amount = clamp (0.88f * space + 0.12f * virel, 0.0f, 1.0f);
    const auto length = (int) lineA.size();
    // At 48000 Hz the taps are 5520 and 8304 samples.
    const auto tapA = delayTap (0.115, sampleRate, length);
    const auto tapB = delayTap (0.173, sampleRate, length);

    wetRamp.setTarget (0.24f * amount, numSamples);
    // Wet runs from 0 to 0.24 and feedback from 0.18 to 0.40 as the amount goes from 0 to 1.
    feedbackRamp.setTarget (0.18f + 0.22f * amount, numSamples);

    auto* left = channels[0];
    auto* right = numChannels >= 2 ? channels[1] : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto pos = (size_t) writePos;
        // Adding length before the modulo keeps the index non-negative, since the tap is at most
        // length - 1.
        const auto a = lineA[(size_t) ((writePos + length - tapA) % length)];
        const auto b = lineB[(size_t) ((writePos + length - tapB) % length)];
        const auto wet = wetRamp.at (i);
        const auto feedback = feedbackRamp.at (i);
        const auto dry = 1.0f - wet;

        // The lines are limited to full scale so the feedback can never run away.
        if (right != nullptr)
        {
            const auto l = left[i];
            const auto r = right[i];
            lineA[pos] = clamp (l + b * feedback, -1.0f, 1.0f);
            lineB[pos] = clamp (r + a * feedback, -1.0f, 1.0f);
            left[i] = l * dry + wet * a;
            right[i] = r * dry + wet * b;
        }
        else
        {
            const auto x = left[i];
            lineA[pos] = clamp (x + b * feedback, -1.0f, 1.0f);
            lineB[pos] = clamp (x + a * feedback, -1.0f, 1.0f);
            left[i] = x * dry + wet * a;
        }

        // Both lines share one write position, so it wraps once per sample.
        writePos = (writePos + 1) % length;
    }
}
