/*
 * Measures the block's RMS across all channels into a smoothed level and leaves the audio
 * untouched.
 */
#include "TuneModule.h"

#include "ChainMath.h"

void TuneModule::reset (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    level = 0.0f;
}

void TuneModule::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    using namespace VirelChainMath;

    float rms = 0.0f;

    if (numChannels > 0 && numSamples > 0)
    {
        float sum = 0.0f;

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                sum += channels[c][i] * channels[c][i];

        rms = std::sqrt (sum / (float) (numChannels * numSamples));
    }

    // An RMS of 0.05 gives a target of 0.6; the level moves 2% of the way there per block, and
    // decays towards 0 on empty blocks.
    level = follow (level, clamp (12.0f * rms, 0.0f, 1.0f), 0.02f);
}
