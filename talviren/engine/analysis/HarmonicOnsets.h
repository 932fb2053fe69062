#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/DecimatedMono.h"

#include <vector>

/** Where new notes begin, as a change of the spectrum rather than a rise of
    the level: one value per frame of OnsetBands (512 samples at 44.1 kHz).

    A bowed string, an organ or a legato piano line moves from note to note
    with hardly any rise in level, so the level bands see no beat in them; a
    new note still lights up new spectral peaks. The mono signal at
    5512.5 Hz (DecimatedMono) is cut into Hann frames of 256 samples there
    (46 ms at every rate), one centred on the start of each frame of
    OnsetBands, and each frame's log-compressed magnitudes between 60 Hz and
    2.5 kHz are compared with those two frames earlier: what grew, summed,
    is the frame's value, in units of the track's mean. */
class HarmonicOnsets
{
public:
    static constexpr int frameLength = 512;

    /** @param signal  the track's mono signal at 5512.5 Hz
        @param length  how many of the track's samples (at its own rate) to measure from its start
        @param stop    polled between chunks of work; empty when it fires
        @return one value per frame (OnsetBands::numFramesOf) of the measured
                length, empty for silence or lengths too short for one frame */
    static std::vector<float> measure (const DecimatedMono& signal, juce::int64 length, AnalysisStop& stop);
};
