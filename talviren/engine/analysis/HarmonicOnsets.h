#pragma once

#include "engine/analysis/AnalysisStop.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Where new notes begin, as a change of the spectrum rather than a rise of
    the level: one value per frame of OnsetBands (512 samples at 44.1 kHz).

    A bowed string, an organ or a legato piano line moves from note to note
    with hardly any rise in level, so the level bands see no beat in them; a
    new note still lights up new spectral peaks. The mono signal is
    decimated to 4..8 kHz, cut into Hann frames of about 45 ms (one per 512
    input samples), and each frame's log-compressed magnitudes between 60 Hz
    and 2.5 kHz are compared with those two frames earlier: what grew,
    summed, is the frame's value, in units of the track's mean. */
class HarmonicOnsets
{
public:
    static constexpr int frameLength = 512;

    /** @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param stop        polled between chunks of work; empty when it fires
        @return one value per frame (OnsetBands::numFramesOf), empty for
                silence or buffers too short for one frame */
    static std::vector<float> measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop);
};
