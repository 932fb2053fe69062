#pragma once

#include "engine/analysis/FilterSection.h"

/** Keeps a signal to what a 44.1 kHz recording can hold. A file at a
    higher rate may carry partials up to half its rate (a synthesizer's
    upper partials, ultrasonic noise), which no listener hears and a 44.1 kHz
    copy of the same music lacks; counted, they would tilt the upper bands
    and the level of the signal's change at 96 kHz away from what they read
    at 44.1 kHz. Above 44.1 kHz two low-pass sections at 21 kHz take them out;
    at 44.1 kHz and below the samples pass untouched. */
class AudibleBand
{
public:
    static constexpr double referenceRate = 44100.0;
    static constexpr double top = 21000.0; // Hz

    explicit AudibleBand (double sampleRate)
        : active (sampleRate > referenceRate),
          first (FilterSection::lowPass (top, sampleRate)),
          second (FilterSection::lowPass (top, sampleRate))
    {
    }

    /** Filters @p count samples in place. */
    void process (float* samples, int count) noexcept
    {
        if (! active)
            return;

        for (int i = 0; i < count; ++i)
            samples[i] = second.process (first.process (samples[i]));
    }

private:
    bool active;
    FilterSection first, second;
};
