/*
 * Conditions the incoming vocal. Each sample first feeds a gate detector with the raw input, then
 * every channel gets the input gain, a one-pole high-pass and the gate gain. Targets derived from
 * the parameters are set on ramps once per block and read per sample, so a knob change glides
 * across the block instead of stepping.
 */
#include "CleanModule.h"

#include "ChainMath.h"

void CleanModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    envelope = 0.0f;
    prevInput[0] = prevInput[1] = 0.0f;
    prevOutput[0] = prevOutput[1] = 0.0f;
    inGainRamp.reset();
    alphaRamp.reset();
    thresholdRamp.reset();
    liftRamp.reset();
}

void CleanModule::process (float* const* channels, int numChannels, int numSamples,
                           float inputDb, float clean, float virel) noexcept
{
    using namespace VirelChainMath;

    const auto sr = (float) sampleRate;
    inGainRamp.setTarget (decibelsToGain (clamp (inputDb, -24.0f, 24.0f)), numSamples);

    const auto cornerHz = 60.0f + 70.0f * clean;
    const auto rc = 1.0f / (juce::MathConstants<float>::twoPi * cornerHz);
    // Discrete RC high-pass coefficient: at 44100 Hz with Clean 1 the corner is 130 Hz, rc is
    // about 0.00122 s and alpha about 0.982.
    alphaRamp.setTarget (rc / (rc + 1.0f / sr), numSamples);
    // Gate threshold in dB: -40 at Clean 1 and Virel 0, -58 at Clean 0, and up to 4 dB lower with
    // Virel.
    thresholdRamp.setTarget (decibelsToGain (18.0f * clean - 58.0f - 4.0f * virel), numSamples);
    liftRamp.setTarget (0.3f * (1.0f - clean), numSamples);
    const auto attack = timeCoefficient (0.003f, sr);
    const auto release = timeCoefficient (0.08f, sr);

    for (int i = 0; i < numSamples; ++i)
    {
        // The detector listens to the signal as it arrives, before the input gain.
        envelope = envelopeStep (envelope, meanMagnitude (channels, numChannels, i), attack, release);

        const auto threshold = thresholdRamp.at (i);
        const auto inGain = inGainRamp.at (i);
        const auto alpha = alphaRamp.at (i);

        // Below the threshold the gain falls linearly with the envelope towards 0.25; an envelope
        // at half the threshold gives 0.625, and the lift then raises it by up to 0.3 as Clean
        // falls.
        auto g = envelope >= threshold ? 1.0f : 0.25f + 0.75f * envelope / threshold;
        g = clamp (g + liftRamp.at (i), 0.18f, 1.0f);

        for (int c = 0; c < numChannels; ++c)
        {
            const auto s = slot (c);
            const auto u = inGain * channels[c][i];
            const auto y = alpha * (prevOutput[s] + u - prevInput[s]);
            prevInput[s] = u;
            prevOutput[s] = y;
            channels[c][i] = g * y;
        }
    }
}
