#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

namespace kelvora::hosted
{
/** What a product looks like from the host. */
struct ProductShape
{
    int inputChannels = 0;      ///< channels of the main input bus (0: no input bus)
    int outputChannels = 0;     ///< channels of the main output bus (0: no output bus)
    bool acceptsMidi = false;   ///< the stimulus sends notes into it
    bool producesMidi = false;  ///< MIDI output is expected (and checked)
    int editorWidth = 0;        ///< expected editor width in pixels (0: not checked)
    int editorHeight = 0;       ///< expected editor height in pixels (0: not checked)
    float maxOutputLevel = 4.0f; ///< largest output sample magnitude allowed (linear)

    /** Replaces the built-in stimulus when set: fill the block's input audio
        and MIDI. @p blockStart is the absolute sample position of the block. */
    std::function<void (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi,
                        std::int64_t blockStart, juce::Random& random)> stimulus;
};
} // namespace kelvora::hosted
