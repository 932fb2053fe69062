#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>

namespace kelvora::hosted
{
/** A play head with a settable tempo that moves on as the host processes. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;    ///< tempo reported; nullopt reports none
    std::int64_t timeInSamples = 0;
    double sampleRate = 44100.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override;
};
} // namespace kelvora::hosted
