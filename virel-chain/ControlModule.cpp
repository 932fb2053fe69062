/*
 * A per-sample feed-forward compressor. One amount k, mixed from Control and Virel, sets the
 * threshold, ratio and make-up for the block. The detector envelope and the gain carry over
 * between blocks.
 */
#include "ControlModule.h"

#include "ChainMath.h"

void ControlModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    gain = 1.0f;
    reductionDb = 0.0f;
}

void ControlModule::process (float* const* channels, int numChannels, int numSamples,
                             float control, float virel) noexcept
{
    using namespace VirelChainMath;

    const auto sr = (float) sampleRate;
    // With Control 1 and Virel 0, k is 0.75: threshold -22.5 dB, ratio 4.5:1 (slope 0.78), make-up
    // 3.25 dB.
    const auto k = clamp (0.75f * control + 0.25f * virel, 0.0f, 1.0f);
    const auto makeup = decibelsToGain (1.0f + 3.0f * k);
    const auto thresholdDb = 14.0f * (1.0f - k) - 26.0f;
    const auto ratio = 1.5f + 4.0f * k;
    const auto slope = 1.0f - 1.0f / ratio;

    const auto attack = timeCoefficient (0.006f, sr);
    const auto release = timeCoefficient (0.12f, sr);

    float maxReduction = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        envelope = envelopeStep (envelope, meanMagnitude (channels, numChannels, i), attack, release);

        // The small offset keeps log10 away from zero on silent input.
        const auto e = envelope + 1.0e-9f;
        const auto levelDb = e > 0.0f ? std::max (20.0f * std::log10 (e), silenceFloorDb) : silenceFloorDb;
        const auto reduction = levelDb > thresholdDb ? (levelDb - thresholdDb) * slope : 0.0f;

        // The gain moves 1.2% of the way to its target each sample, which smooths both attack and
        // release of the gain.
        gain = follow (gain, makeup * decibelsToGain (-reduction), 0.012f);
        maxReduction = std::max (maxReduction, reduction);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    }

    // Only the block's deepest reduction is tracked, eased towards by 10% per block for display.
    reductionDb = follow (reductionDb, maxReduction, 0.1f);
}
