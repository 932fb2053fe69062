#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** How often a piece's notes change, per second, over its first 24 seconds:
    the pitch classes sounding (PitchClassFrames, bass included) against
    those about 0.4 s before. A held tone, a beating pair or a drone barely
    changes; strings, an organ or a legato line in time change often,
    though their level shows no beat. */
class NoteChangeRate
{
public:
    /** @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work
        @return changes per second; 0 for a stretch too short to tell */
    static double perSecond (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);
};
