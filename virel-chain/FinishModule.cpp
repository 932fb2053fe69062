/*
 * Brings the chain to its output: output gain, a peak limiter, then a tanh soft clip with a hard
 * stop. Limiter gain carries over between blocks, and activity sums up how deep the limiter went.
 */
#include "FinishModule.h"

#include "ChainMath.h"

void FinishModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    limiterGain = 1.0f;
    activity = 0.0f;
    gainRamp.reset();
    ceilingRamp.reset();
    driveRamp.reset();
}

void FinishModule::process (float* const* channels, int numChannels, int numSamples,
                            float outputDb, float virel) noexcept
{
    using namespace VirelChainMath;

    // Output is limited to -24..12 dB before Virel adds up to 1.5 dB.
    gainRamp.setTarget (decibelsToGain (clamp (outputDb, -24.0f, 12.0f) + 1.5f * virel), numSamples);
    ceilingRamp.setTarget (0.94f - 0.04f * virel, numSamples);
    driveRamp.setTarget (1.0f + 0.08f * virel, numSamples);

    float maxReduction = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = gainRamp.at (i);
        const auto ceiling = ceilingRamp.at (i);
        const auto drive = driveRamp.at (i);
        float peak = 0.0f;

        // The limiter is linked: the loudest channel sets one gain for all channels.
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (gain * channels[c][i]));

        // The gain recovers towards 1, but never above what keeps this
        // sample's peak at the ceiling: a sustained peak stays limited.
        const auto target = peak > ceiling ? ceiling / (peak + 1.0e-9f) : 1.0f;
        // min lets the gain drop to the target at once, while the rise back is only 0.15% of the
        // remaining gap per sample.
        limiterGain = std::min (limiterGain + 0.0015f * (1.0f - limiterGain), target);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& x = channels[c][i];
            x = clamp (std::tanh (drive * (gain * x * limiterGain)), -outputLimit, outputLimit);
        }

        maxReduction = std::max (maxReduction, 1.0f - limiterGain);
    }

    // Six times the block's deepest reduction, capped at 1: a reduction of 0.1 gives a target of
    // 0.6.
    activity = follow (activity, clamp (6.0f * maxReduction, 0.0f, 1.0f), 0.1f);
}
