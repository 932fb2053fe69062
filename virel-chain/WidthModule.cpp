/*
 * Widens a stereo pair by mixing the mid/side signal with a cross-delayed difference read from two
 * ring buffers that share one write index. prepare must run first to size the buffers and clear
 * the state; until then process returns without touching the audio. When the tap length changes
 * between blocks, process fades from the old tap to the new one across the block, and each block
 * updates a smoothed activity value for the meter.
 */
#include "WidthModule.h"

#include "ChainMath.h"

int WidthModule::lineLengthFor (double rate, int samplesPerBlock)
{
    // The longest tap is 18 ms, so 40 ms of line leaves room for it plus the block.
    return VirelChainMath::delayLineLength (rate, samplesPerBlock, 0.04, 120);
}

void WidthModule::prepare (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    const auto length = (size_t) lineLengthFor (newSampleRate, samplesPerBlock);
    delayLeft.assign (length, 0.0f);
    delayRight.assign (length, 0.0f);
    writePos = 0;
    activity = 0.0f;
    widthRamp.reset();
    // -1 marks that there was no earlier tap, so the first block after prepare reads the new tap
    // directly and does not fade.
    lastDelay = -1;
}

void WidthModule::process (float* const* channels, int numChannels, int numSamples,
                           float width, float virel) noexcept
{
    using namespace VirelChainMath;

    if (numChannels < 2 || delayLeft.empty())
        return;

    // Virel adds a little width of its own: width 0.5 with virel 0.5 gives 0.5, and width 1 with
    // virel 0 gives 0.85.
    const auto w = clamp (0.85f * width + 0.15f * virel, 0.0f, 1.0f);
    const auto length = (int) delayLeft.size();
    // The tap spans 8 ms at w = 0 to 18 ms at w = 1; w = 0.5 gives 13 ms.
    const auto delay = delayTap (0.008 + 0.01 * (double) w, sampleRate, length);
    const auto oldDelay = lastDelay >= 0 ? lastDelay : delay;
    // The fade weight reaches exactly 1 on the last sample, so the next block can start on the new
    // tap alone.
    const auto tapFade = 1.0f / (float) std::max (numSamples, 1);
    lastDelay = delay;
    widthRamp.setTarget (w, numSamples);

    auto* left = channels[0];
    auto* right = channels[1];
    float sideSum = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // The read happens before this sample is written, so the tap never reads the sample that
        // is being written.
        const auto j = (writePos + length - delay) % length;
        auto delayedLeft = delayLeft[(size_t) j];
        auto delayedRight = delayRight[(size_t) j];

        if (oldDelay != delay)
        {
            const auto k = (writePos + length - oldDelay) % length;
            const auto toNew = tapFade * (float) (i + 1);
            delayedLeft = delayLeft[(size_t) k] + toNew * (delayedLeft - delayLeft[(size_t) k]);
            delayedRight = delayRight[(size_t) k] + toNew * (delayedRight - delayRight[(size_t) k]);
        }

        const auto wi = widthRamp.at (i);

        const auto l = left[i];
        const auto r = right[i];
        delayLeft[(size_t) writePos] = l;
        delayRight[(size_t) writePos] = r;
        writePos = (writePos + 1) % length;

        const auto mid = 0.5f * (l + r);
        const auto side = 0.5f * (l - r);
        // Each channel minus the other channel's delayed signal; taking half their difference
        // keeps this term as a side-only signal.
        const auto cross = 0.5f * ((l - delayedRight) - (r - delayedLeft));
        // At full width the side is raised 1.55 times and 0.45 of the cross term is added; at 0
        // the pair passes through unchanged.
        const auto side2 = side * (1.0f + 0.55f * wi) + cross * wi * 0.45f;

        left[i] = mid + side2;
        right[i] = mid - side2;
        sideSum += std::abs (side2);
    }

    // Three times the mean absolute side level, clamped to 1 and then smoothed.
    activity = follow (activity, clamp (3.0f * sideSum / (float) std::max (numSamples, 1), 0.0f, 1.0f), 0.08f);
}
