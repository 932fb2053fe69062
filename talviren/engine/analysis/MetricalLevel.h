#pragma once

#include "engine/analysis/OnsetBands.h"

#include <vector>

class HarmonicChange;

/** How onsets sit on a beat grid, and what follows for the beat a DJ
    counts: which of a period and its half is the beat, and where the beats
    fall. Periods and phases are in frames of the onset envelopes
    (OnsetBands::frameSamples at the track's rate), fractional. */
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

    /** The phase in [0, period) of the beat grid that fits the whole
        track's strongest onsets (kick, snare, chords; not hats), so a
        pickup, a fill or a swell before the first downbeat does not move
        it. A backbeat (a snare on every second beat, answered by the kick
        or on the kick's beats) decides where it is, however busy the bass,
        chords or hats are between the beats. Without a backbeat, where the
        onsets favour a place only a little over the place half a beat away
        and the harmony of a tonal piece (@p harmony, when given) changes
        clearly more there, the harmony decides: chords change on the beat,
        seldom on the off-beat. A kick whose short low hit leads half a beat
        away from held low notes (an off-beat bass) marks the beat there. */
    static double phase (const OnsetBands& bands, double period, const HarmonicChange* harmony = nullptr);

    /** The phase in [0, period) of a grid whose half @p period is a beat
        a listener may count (a half-time reading): where the slow grid
        would sit on an off-beat of the faster beats and the onsets at the
        faster level tell its beat from its off-beat more clearly than the
        slow level tells its own place, the slow grid keeps to one of the
        faster beats, the one where the onsets are stronger. Otherwise as
        phase(). */
    static double phaseOnFasterBeats (const OnsetBands& bands, double period, const HarmonicChange* harmony = nullptr);

    /** The period refined so the beat keeps its place from one stretch of
        @p segmentFrames to the next over the whole track: a period a small
        fraction off, which the correlation cannot resolve, walks the grid
        off the beats over minutes. Tracks shorter than four stretches keep
        @p period. */
    static double steadyPeriod (const OnsetBands& bands, double period, double segmentFrames);

private:
    /** phase(); a swing's long-short pair is looked for only at the beat
        a listener counts (@p counted), not at the faster level a half-time
        reading is checked against, where a compound metre's eighths fall a
        third of that level's beat apart. */
    static double beatPhase (const OnsetBands& bands, double period, const HarmonicChange* harmony, bool counted);
};
