/*
 * Saturates each sample with tanh and blends that into the dry sample. Drive, level compensation
 * and blend are ramped per block; each channel reads the same ramp positions.
 */
#include "ColorModule.h"

#include "ChainMath.h"

void ColorModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    driveRamp.reset();
    normRamp.reset();
    mixRamp.reset();
}

void ColorModule::process (float* const* channels, int numChannels, int numSamples,
                           float glow, float virel) noexcept
{
    using namespace VirelChainMath;

    const auto drive = 1.0f + 1.75f * glow + 0.65f * virel;
    driveRamp.setTarget (drive, numSamples);
    // With Glow 1 and Virel 1 the drive is 3.4, the compensation 1/1.6 = 0.625 and the blend
    // limited to 0.54.
    normRamp.setTarget (1.0f / (1.0f + 0.25f * (drive - 1.0f)), numSamples);
    mixRamp.setTarget (clamp (0.42f * glow + 0.12f * virel, 0.0f, 0.65f), numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c];

        for (int i = 0; i < numSamples; ++i)
            x[i] = x[i] + mixRamp.at (i) * (normRamp.at (i) * std::tanh (driveRamp.at (i) * x[i]) - x[i]);
    }
}
