#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

/** The pitch classes sounding in successive frames of a signal.

    The mono signal is low-passed and decimated to 5512.5 Hz (a fractional
    factor at 48 or 96 kHz; lower rates are kept) and cut into Hann frames
    of 4096 samples there (0.74 s at every rate from 5.5 kHz up: long
    enough to part the semitones of bass notes), a quarter frame apart. In each frame a note (E1..C7)
    counts only where the spectrum has a peak well above the floor of its
    neighbourhood, so noise, snares and hats add next to nothing; the
    partials that a note's overtones put on fifths and thirds above it are
    taken out, from the lowest note up, so a minor chord keeps its minor
    third and a bass note does not lend its chord a major one. */
class PitchClassFrames
{
public:
    using Chroma = std::array<float, 12>;

    /** The frames measured. */
    struct Frames
    {
        std::vector<Chroma> notes;        ///< per frame: weight of each pitch class (0 = C) from E3 up
        std::vector<Chroma> bass;         ///< per frame: the same below E3, less what the bass holds throughout
        std::vector<std::uint16_t> clear; ///< per frame: bit p set when pitch class p sounds clearly from E3 up
        double hopSeconds = 0.0;          ///< time from one frame's start to the next
    };

    /** Measures @p length samples of @p buffer from sample @p start on (mono
        is the mean of its channels); no frames when they are too few for
        one frame or when @p stop fires. */
    static Frames measure (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length, AnalysisStop& stop);
};
