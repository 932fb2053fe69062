#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/DecimatedMono.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Fits a beat grid to where the track's notes start, over the whole track.

    The tempo search sees the beat in frames of 512 samples, by where the
    level has risen most: late by up to a frame on a drum hit and by much
    more on a note that swells in, and a period a fraction of a percent off
    walks the grid off the beats over minutes. Around each beat of the
    rough grid this finds the attack (the start of the steepest rise of the
    level, read every 2.9 ms; for a swell, where the new note's
    partials began to grow, which NoteGrowth finds; for a hit the level of
    the signal's change shows more clearly, as under a loud low note whose
    level ripples with its cycle, where that rises) and fits a straight
    line through the attacks, each weighted by how much the level rose,
    leaving out those far off the line; the period changes only where the
    attacks show it clearly. It works from the middle of the track
    outwards, each step searching around the grid the last one corrected.
    The fit keeps the beat it was given (it moves the grid by less than an
    eighth of a beat in the middle of the track, or back by less than a
    fifth where most attacks are swells, which the rough grid lags most,
    and the period by less than half a percent); a track with too few clear
    attacks keeps its rough grid, moved back by the half frame the tempo
    search marks a struck note late. */
class BeatGridFit
{
public:
    /** A grid: beats at firstBeatSample + k x samplesPerBeat. */
    struct Grid
    {
        double samplesPerBeat = 0.0;
        double firstBeatSample = 0.0; ///< in [0, samplesPerBeat)
    };

    /** @param buffer      the samples (mono is the mean of the channels)
        @param sampleRate  their rate in Hz, above 0
        @param signal      their mono signal at 5512.5 Hz (DecimatedMono::measure), where swells are traced
        @param rough       the grid to refine, samplesPerBeat above 0
        @param stop        polled between chunks of work; the rough grid when it fires
        @return the refined grid, or @p rough */
    static Grid fit (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal, Grid rough, AnalysisStop& stop);
};
