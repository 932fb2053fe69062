#pragma once

#include "engine/analysis/OnsetBands.h"

#include <vector>

/** How onsets sit on a beat grid, and which of a period and its half is
    the beat a DJ counts (where the beats fall is BeatPhase's). Periods and
    phases are in frames of the onset envelopes (OnsetBands::frameSamples at
    the track's rate), fractional. */
class MetricalLevel
{
public:
    /** Mean of an envelope on the grid points phase + j x period (each the
        largest value within a frame), and the share of them above a floor. */
    struct GridMean
    {
        double mean = 0.0;
        double filled = 0.0;
    };

    static GridMean gridMean (const std::vector<float>& envelope, double phase, double period, float floor = 0.0f);

    /** How a band's hits fill a grid: the share of grid points with a hit,
        a hit being above a third of the band's typical hit on that grid
        (its upper quartile, unless @p typicalHit is given), and their mean
        relative to the envelope's mean. */
    struct Occupancy
    {
        double filled = 0.0;
        double strength = 0.0;
        float typicalHit = 0.0f;
    };

    static Occupancy occupancy (const std::vector<float>& envelope, double phase, double period, float typicalHit = -1.0f);

    /** The mean of an envelope, 0 when empty. */
    static double meanOf (const std::vector<float>& envelope);

    /** Distance of two phases on a circle of @p period. */
    static double phaseDistance (double a, double b, double period);

    /** At the best phase of a grid: the mean onset on the grid points and
        half-way between them, both relative to the mean over all frames. */
    struct GridFit
    {
        double onBeat = 0.0;
        double halfBeat = 0.0;
        double phase = 0.0;
    };

    static GridFit gridFit (const std::vector<float>& envelope, double period);

    /** A backbeat at @p period: the kick's grid leaves the half-beats
        free, and a snare fills nearly every half-beat but not the kick's
        beats, so the beat is half the period. */
    static bool hasBackbeat (const std::vector<float>& low, const std::vector<float>& snare, double period);

    /** What the drums say about a period that could be the beat or two beats. */
    enum class Choice
    {
        slower, ///< the period is the beat
        faster, ///< half the period is the beat
        unsure  ///< the drums do not tell
    };

    /** Chooses between @p slowPeriod and its half the way a DJ hears it:
        the snare or clap of a backbeat falls on every second beat, and the
        kick marks the beats. A snare as strong on every slow beat as on
        every second one (and not with the kick) is the fast tempo's
        backbeat; a snare on every second slow beat only is the slow one's.
        Without a backbeat, a kick on the slow grid's off-beats as on its
        beats means the fast beat, a kick on every slow beat and never
        between the slow one.
        @param slowPeriod  the slower of the two periods, in frames */
    static Choice choose (const OnsetBands& bands, double slowPeriod);
};
