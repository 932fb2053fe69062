#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace kelvora::hosted
{
/** A MIDI message at an absolute sample position of a run. */
struct TimedMessage
{
    std::int64_t position = 0;  ///< samples from the start of the run
    juce::MidiMessage message;
};
} // namespace kelvora::hosted
