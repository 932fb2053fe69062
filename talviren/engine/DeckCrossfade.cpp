#include "DeckCrossfade.h"

#include <cmath>

void DeckCrossfade::prepare (int numSamples)
{
    length = std::max (numSamples, 1);
    tail.setSize (2, length);
    scratch.setSize (2, length);
    tail.clear();
    scratch.clear();
    curve.resize ((size_t) length);

    // sin² + cos² = 1 at every sample: the power of two unrelated signals
    // stays level through the fade.
    for (int k = 0; k < length; ++k)
        curve[(size_t) k] = (float) std::sin (juce::MathConstants<double>::halfPi * (k + 0.5) / length);

    position = length;
}

void DeckCrossfade::begin() noexcept
{
    // What was still fading out stays in the old side of the new fade.
    for (int k = 0; position + k < length; ++k)
    {
        const auto rising = curve[(size_t) (position + k)];
        const auto falling = curve[(size_t) (length - 1 - position - k)];

        for (int c = 0; c < 2; ++c)
            scratch.setSample (c, k, scratch.getSample (c, k) * rising + tail.getSample (c, position + k) * falling);
    }

    for (int c = 0; c < 2; ++c)
        tail.copyFrom (c, 0, scratch, c, 0, length);

    position = 0;
}
