#pragma once

#include "engine/analysis/OnsetBands.h"

class HarmonicChange;

/** Where the beats fall: the phase of a beat grid a listener would tap,
    told from its off-beat and its quarter-beat shifts by the kick, the
    backbeat, a swing's long notes and the chord changes. Periods and
    phases are in frames of the onset envelopes (OnsetBands::frameSamples at
    the track's rate), fractional. */
class BeatPhase
{
public:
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
        away from held low notes (an off-beat bass) marks the beat there, as
        do four kicks on the beat under louder off-beats; a swing's long
        note, not its short one, starts the beat. */
    static double phase (const OnsetBands& bands, double period, const HarmonicChange* harmony = nullptr);

    /** The phase in [0, period) of a grid whose half @p period is a beat
        a listener may count (a half-time reading): where the slow grid
        would sit on an off-beat of the faster beats and the onsets at the
        faster level tell its beat from its off-beat more clearly than the
        slow level tells its own place, the slow grid keeps to one of the
        faster beats, the one where the onsets are stronger. Otherwise as
        phase(). */
    static double phaseOnFasterBeats (const OnsetBands& bands, double period, const HarmonicChange* harmony = nullptr);

private:
    /** phase(); a swing's long-short pair is looked for only at the beat
        a listener counts (@p counted), not at the faster level a half-time
        reading is checked against, where a compound metre's eighths fall a
        third of that level's beat apart. */
    static double beatPhase (const OnsetBands& bands, double period, const HarmonicChange* harmony, bool counted);
};
