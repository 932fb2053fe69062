/*
 * Splits each sample into a 5800 Hz low band and the remainder, and scales only the remainder down
 * when the averaged high-band magnitude passes a threshold set by Smooth. Detection and reduction
 * use the same low-pass state, so the split applied is the one that was measured.
 */
#include "DeEsserModule.h"

#include "ChainMath.h"

void DeEsserModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    lowPass[0] = lowPass[1] = 0.0f;
    envelope = 0.0f;
    activity = 0.0f;
    thresholdRamp.reset();
    depthRamp.reset();
}

void DeEsserModule::process (float* const* channels, int numChannels, int numSamples,
                             float smooth, float virel) noexcept
{
    using namespace VirelChainMath;

    const auto p = lowPassPole (5800.0f, (float) sampleRate);
    // Threshold in dB: -21 at Smooth 0, -33 at Smooth 1.
    thresholdRamp.setTarget (decibelsToGain (12.0f * (1.0f - smooth) - 33.0f), numSamples);
    depthRamp.setTarget (clamp (0.52f * smooth + 0.1f * virel, 0.0f, 0.65f), numSamples);
    const auto divisor = (float) std::max (numChannels, 1);

    float maxAmount = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        float high = 0.0f;

        // Every channel after the first shares slot 1; its low-pass runs
        // through them in order and the split below uses where it ended.
        for (int c = 0; c < numChannels; ++c)
        {
            auto& lp = lowPass[slot (c)];
            lp = p * lp + (1.0f - p) * channels[c][i];
            high += std::abs (channels[c][i] - lp);
        }

        // Each sample moves the envelope 5% of the way to the mean high-band magnitude across
        // channels.
        envelope = follow (envelope, high / divisor, 0.05f);

        const auto threshold = thresholdRamp.at (i);
        // The amount rises from 0 at the threshold to 1 at twice the threshold; the offset guards
        // the division.
        const auto amount = clamp ((envelope - threshold) / (threshold + 1.0e-9f), 0.0f, 1.0f);
        const auto highGain = 1.0f - amount * depthRamp.at (i);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto lp = lowPass[slot (c)];
            // The low band passes untouched; only the part above it is scaled by highGain.
            channels[c][i] = lp + (channels[c][i] - lp) * highGain;
        }

        maxAmount = std::max (maxAmount, amount);
    }

    // Activity follows the block's peak amount by 12% per block.
    activity = follow (activity, maxAmount, 0.12f);
}
