#include "engine/deck/DeckCrossfade.h"

#include <cmath>

void DeckCrossfade::prepare (int numSamples)
{
    length = std::max (numSamples, 1);
    tail.setSize (2, length);
    scratch.setSize (2, length);
    tail.clear();
    scratch.clear();
    sine.resize ((size_t) length);
    line.resize ((size_t) length);

    // sin² + cos² = 1 at every sample: the power of two unrelated signals
    // stays level through the fade. The lines add up to 1: the same sound
    // on both sides stays exactly as it is.
    for (int k = 0; k < length; ++k)
    {
        sine[(size_t) k] = (float) std::sin (juce::MathConstants<double>::halfPi * (k + 0.5) / length);
        line[(size_t) k] = (float) ((k + 0.5) / length);
    }

    shapeCurve = &sine;
    position = length;
}

void DeckCrossfade::begin (Shape shape) noexcept
{
    // What was still fading out stays in the old side of the new fade, in
    // the shape it was fading in.
    const auto& curve = *shapeCurve;

    for (int k = 0; position + k < length; ++k)
    {
        const auto rising = curve[(size_t) (position + k)];
        const auto falling = curve[(size_t) (length - 1 - position - k)];

        for (int c = 0; c < 2; ++c)
            scratch.setSample (c, k, scratch.getSample (c, k) * rising + tail.getSample (c, position + k) * falling);
    }

    for (int c = 0; c < 2; ++c)
        tail.copyFrom (c, 0, scratch, c, 0, length);

    shapeCurve = shape == Shape::equalGain ? &line : &sine;
    position = 0;
}
