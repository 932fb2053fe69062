/*
 * Builds a position from the sample counter, adding tempo and quarter notes only when bpm is set:
 * 96000 samples at 48000 Hz and 120 bpm give 4.0.
 */
#include "hosted/TestPlayHead.h"

namespace kelvora::hosted
{
juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    info.setIsPlaying (playing);

    if (bpm.has_value())
    {
        info.setBpm (*bpm);
        info.setPpqPosition ((double) timeInSamples / sampleRate * *bpm / 60.0);
    }

    return info;
}
} // namespace kelvora::hosted
