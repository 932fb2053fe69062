#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

/** The mean of a buffer's channels, read a block at a time. */
class MonoReader
{
public:
    explicit MonoReader (const juce::AudioBuffer<float>& buffer)
        : channels (buffer.getArrayOfReadPointers()),
          numChannels (buffer.getNumChannels())
    {
    }

    /** Writes mono samples [start, start + count) to @p destination. */
    void read (int start, int count, float* destination) const noexcept
    {
        std::copy (channels[0] + start, channels[0] + start + count, destination);

        for (int ch = 1; ch < numChannels; ++ch)
            for (int i = 0; i < count; ++i)
                destination[i] += channels[ch][start + i];

        if (numChannels > 1)
            for (int i = 0; i < count; ++i)
                destination[i] /= (float) numChannels;
    }

private:
    const float* const* channels;
    int numChannels;
};
