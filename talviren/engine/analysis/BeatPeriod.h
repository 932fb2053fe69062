#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/OnsetBands.h"

#include <vector>

/** A beat period made exact, to a fraction of a frame of the onset
    envelopes: a grid whose period is a little off walks off a song's beats
    within the track, however well its phase fits at the start. */
class BeatPeriod
{
public:
    /** Refines a beat period to a fraction of a frame.

        A steady beat whose period is not a whole number of frames repeats
        at two neighbouring lags, so the correlation mass near the lag gives
        the period; the peaks at multiples of the period give it ever more
        finely, since their spread stays the same while the lag grows. */
    static double refine (const std::vector<float>& envelope, int coarseLag, AnalysisStop& stop);

    /** The period near @p period at which the whole clip's onsets line up
        best. A listener taps the same beat from the first bar to the last,
        so a grid placed at the start must still hit the beats at the end.
        The correlation's peaks near a slow beat and its doublings can be
        broad and lopsided (one note on every beat, read at twice its tempo,
        leaves the beat's own lag without a peak), and a fraction of a frame
        off there walks the grid an eighth of a beat off within half a
        minute; folding the clip onto the beat weighs every repetition at
        once. */
    static double fold (const std::vector<float>& envelope, double period, AnalysisStop& stop);

    /** The period refined so the beat keeps its place from one stretch of
        @p segmentFrames to the next over the whole track: a period a small
        fraction off, which the correlation cannot resolve, walks the grid
        off the beats over minutes. Tracks shorter than four stretches keep
        @p period. */
    static double steady (const OnsetBands& bands, double period, double segmentFrames);
};
