/*
 * Tilts the tone with two one-pole low-passes per slot. The 280 Hz band is subtracted for a cut or
 * added for a lift, and the remainder above 5200 Hz is added back as air. Whole channels are
 * processed in turn, so with more than two channels slot 1 carries its state from one channel into
 * the next.
 */
#include "ToneModule.h"

#include "ChainMath.h"

void ToneModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    low280[0] = low280[1] = 0.0f;
    low5200[0] = low5200[1] = 0.0f;
    cutRamp.reset();
    liftRamp.reset();
    airRamp.reset();
}

void ToneModule::process (float* const* channels, int numChannels, int numSamples,
                          float tone, float air, float virel) noexcept
{
    using namespace VirelChainMath;

    const auto sr = (float) sampleRate;
    const auto p1 = lowPassPole (280.0f, sr);
    const auto p2 = lowPassPole (5200.0f, sr);

    // The cut is 0.34 at Tone 0 and about 0.15 at Tone 0.55. Virel deepens it, up to 0.45.
    cutRamp.setTarget (clamp (0.34f * (1.0f - tone) + 0.08f * virel, 0.0f, 0.45f), numSamples);
    // Lift starts above Tone 0.55 and reaches about 0.16 at Tone 1.
    liftRamp.setTarget (std::min (0.36f * std::max (tone - 0.55f, 0.0f), 0.22f), numSamples);
    airRamp.setTarget (clamp (0.34f * air + 0.08f * virel, 0.0f, 0.42f), numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto s = slot (c);
        auto* x = channels[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto in = x[i];
            low280[s] = p1 * low280[s] + (1.0f - p1) * in;
            low5200[s] = p2 * low5200[s] + (1.0f - p2) * in;
            x[i] = in - cutRamp.at (i) * low280[s] + liftRamp.at (i) * low280[s] + airRamp.at (i) * (in - low5200[s]);
        }
    }
}
