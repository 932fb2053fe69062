#include "engine/analysis/BeatPhase.h"

#include "engine/analysis/HarmonicChange.h"
#include "engine/analysis/MetricalLevel.h"

#include <algorithm>
#include <cmath>

namespace
{
// How much more the harmony must change at the off-beat place than at the
// chosen one before it is heard: its changes scatter by about this much
// between two places on steady music, and a piece held on one chord (a
// drone, a pad under drums) changes too little for its ratio to mean
// anything, so the lead must also be a clear share of the pitch content.
constexpr double clearHarmonicChange = 1.4;
constexpr double clearHarmonicLead = 0.01;

// A kick's low tone falls away within about 90 ms of its attack (8 frames
// of 11.6 ms); a bass note holds its level to the next note, which at any
// tempo a DJ plays comes no sooner than an eighth (190 ms at 160 BPM).
constexpr int kickDecayFrames = 8;

// A kick under an off-beat bass: the short low hits must lead clearly at
// the kick's place (half again as strong, and twice the low band's mean
// rise, a hit on nearly every beat, not a stray one), and the held low
// tones at the other place twice as strong as at the kick's, so a groove
// whose kick and bass both play on and off the beat keeps its onsets' beat.
constexpr double kickLead = 1.5;
constexpr double kickHit = 2.0;
constexpr double bassLead = 2.0;

// Four kicks on the beat: a short low hit on nearly every beat at one place
// (at least this share of them) and on hardly any half a beat away (at most
// this share), as strong as the kick under an off-beat bass must be.
constexpr double kickOnMostBeats = 0.6;
constexpr double kickOnFewOffBeats = 0.2;

// A slow grid within a quarter of a fast beat of a fast beat sits on it (the
// beat's own spread, swing and a late onset envelope stay within that);
// further, it is nearer the fast beats' off-beats, a quarter of the slow
// beat away, than their beats.
constexpr double offFasterBeat = 0.25;

// A swing: its beat a third of a beat after its short note, give or take a
// hard or a light swing; the two notes of the pair folding nearly alike
// (where the short one leads clearly, the onsets decide, as elsewhere);
// the long note's span, less a tenth of a beat at either end (its own
// attack's spread and the short note's), where no other onset comes near
// the beat's.
constexpr double swingPartner = 1.0 / 3.0;
constexpr double swingSpread = 0.06;
constexpr double swingPairShare = 0.65;
constexpr double longNoteEdge = 0.1;
constexpr double longNoteQuiet = 0.7;
// A swing's pair on each of two beats: the weaker beat's pair at least
// two fifths as strong as the stronger beat's (a backbeat may accent one of
// them; a 12/8 shuffle counted at twice its beat has one note of the pair
// in each, the other place holding only what rings on from before). And
// the stronger beat's pair is heard: its softer note at least a fifth of
// the pair's loudest note on either beat (an accent may stress one note
// that much; where each beat holds one note, the other place holds a
// fiftieth of it or less).
constexpr double pairOnEveryBeat = 0.4;
constexpr double pairHeard = 0.2;

/** The low band's onsets that die away fast: each weighted by how far the
    low level has fallen kickDecayFrames after the attack's peak, so a kick
    (a click and a falling low tone) keeps its onset and a bass note (a low
    tone held to the next note) loses it. Empty without the band's levels. */
std::vector<float> shortLowOnsets (const OnsetBands& bands)
{
    const auto& level = bands.lowLevels;
    const auto& low = bands.onsets[OnsetBands::low];
    const auto frames = low.size();
    std::vector<float> kicks;

    if (level.size() != frames)
        return kicks;

    kicks.assign (frames, 0.0f);

    // Each level is the largest of three frames (35 ms): a frame holds
    // only half a cycle of a low E, so one frame's level ripples with the
    // tone's phase.
    auto around = [&level] (size_t k) { return std::max ({ level[k - 1], level[k], level[k + 1] }); };

    for (size_t k = 1; k + kickDecayFrames + 1 < frames; ++k)
    {
        if (low[k] <= 0.0f)
            continue;

        if (const auto peak = around (k + 1); peak > 0.0f)
            kicks[k] = low[k] * juce::jlimit (0.0f, 1.0f, 1.0f - around (k + kickDecayFrames) / peak);
    }

    return kicks;
}

/** The firmness-weighted onsets of the kick, snare and chord bands: their
    sum folded on the places of a beat of @p period frames (one per whole
    frame), and frame by frame. */
struct OnsetProfile
{
    std::vector<double> byPlace;
    std::vector<float> strong;
};

OnsetProfile onsetProfile (const OnsetBands& bands, double period)
{
    const auto frames = (size_t) bands.numFrames();

    // Kicks and snares say where the beat is, hats often play between. Each
    // band counts by how firmly its onsets keep to one place in the beat: a
    // four-on-the-floor kick or a backbeat snare decides, the syncopated
    // kick of a breakbeat or the off-beat snare of a dembow much less.
    const int phases = (int) std::ceil (period);
    std::vector<double> profile ((size_t) phases, 0.0);
    std::vector<float> strong (frames, 0.0f);

    for (const auto band : { OnsetBands::low, OnsetBands::snare, OnsetBands::mid })
    {
        const auto& envelope = bands.onsets[(size_t) band];
        std::vector<double> fold ((size_t) phases);
        double sum = 0.0, peak = 0.0;

        for (int p = 0; p < phases; ++p)
        {
            fold[(size_t) p] = MetricalLevel::gridMean (envelope, p, period).mean;
            sum += fold[(size_t) p];
            peak = std::max (peak, fold[(size_t) p]);
        }

        const auto mean = sum / phases;

        if (mean <= 0.0)
            continue;

        const auto firmness = std::max (peak / mean - 1.0, 0.0) * (band == OnsetBands::mid ? 0.5 : 1.0);

        for (int p = 0; p < phases; ++p)
            profile[(size_t) p] += firmness * fold[(size_t) p] / mean;

        for (size_t k = 0; k < frames; ++k)
            strong[k] += (float) (firmness / mean) * envelope[k];
    }

    return { std::move (profile), std::move (strong) };
}

/** The strongest of a folded profile's places within a frame of @p t, on a
    circle of @p period frames: a place is read from t's remainder on the
    period, as the profile has one place per whole frame of it. */
double strongestNear (const std::vector<double>& profile, double t, double period)
{
    const auto places = (long) profile.size();
    const auto centre = std::lround (std::fmod (t + 4.0 * period, period));
    double v = 0.0;

    for (long k = -1; k <= 1; ++k)
        v = std::max (v, profile[(size_t) (((centre + k) % places + places) % places)]);

    return v;
}

/** A swing pairs a long note on the beat with a short one before the next
    (a triplet shuffle's skip note two thirds of the way through the beat,
    a jig's quarter and eighth), and a listener taps where the long note
    starts. Played about as hard as the beat (a ride's skip note, comping
    on the off-beat), the short note can fold a little stronger and take
    the grid. When the strongest place @p best has a partner nearly as
    strong a third of a beat later, and nothing strikes while that
    partner's note would last (no straight off-beat, no triplet between,
    the hats silent there too), @p best is the short note and the partner
    the beat. A straight hat line or an off-beat inside the long note makes
    the pair a syncopation (a half-time 3-3-2 kick, a shuffle counted at
    half its tempo), not a swing, and leaves the grid alone. */
double beatOfLongShortPair (const OnsetBands& bands, const std::vector<double>& profile, double best, double period)
{
    const auto phases = (int) profile.size();

    if (phases < 8)
        return best;

    // Places a whole period apart are one place (the profile has a frame
    // more than a fractional period holds).
    auto indexOf = [period, phases] (double t) { return std::min ((int) std::lround (std::fmod (t + 4.0 * period, period)), phases - 1); };
    auto at = [&profile, &indexOf] (double t) { return profile[(size_t) indexOf (t)]; };

    double partner = 0.0, after = -1.0;

    for (auto t = std::ceil ((swingPartner - swingSpread) * period); t <= (swingPartner + swingSpread) * period; t += 1.0)
    {
        const auto p = best + t;

        if (at (p) > partner && at (p) >= at (p - 1.0) && at (p) >= at (p + 1.0))
        {
            partner = at (p);
            after = p;
        }
    }

    if (after < 0.0 || partner < swingPairShare * profile[(size_t) best])
        return best;

    // What strikes while the long note lasts, in the onsets and in the hats.
    const auto& hats = bands.onsets[OnsetBands::high];
    double inside = 0.0, hatsInside = 0.0;

    for (auto t = std::ceil (after + longNoteEdge * period); t <= best + (1.0 - longNoteEdge) * period; t += 1.0)
    {
        inside = std::max (inside, at (t));
        hatsInside = std::max (hatsInside, MetricalLevel::gridMean (hats, t, period).mean);
    }

    double hatsOnBeat = 0.0;

    for (auto t = after - 1.0; t <= after + 1.0; t += 1.0)
        hatsOnBeat = std::max (hatsOnBeat, MetricalLevel::gridMean (hats, t, period).mean);

    if (inside > longNoteQuiet * partner || hatsInside > hatsOnBeat)
        return best;

    // A swing plays its pair on every beat. A 12/8 shuffle counted at twice
    // its beat (a beat of an eighth and a half) folds alike, its long notes
    // on one place and its short notes a third of a beat later with nothing
    // after them, yet each counted beat holds only one note of the pair, in
    // turn: the long note on one, the short note on the next, the longer
    // gap after the long note. Folded at two beats, the pair must sound on
    // both, nearly alike. Where neither beat holds the pair, both pairs are
    // the silence beside a note, and two silences can be nearly alike
    // (humanised drums, the kick on 1 and 3 only): the stronger beat's pair
    // must be heard beside the pair's loudest note first.
    const auto cycle = 2.0 * period;
    const auto twoBeats = onsetProfile (bands, cycle).byPlace;

    // The two-beat fold rounds a place differently from the one-beat fold.
    auto atTwoBeats = [&twoBeats, cycle] (double t) { return strongestNear (twoBeats, t, cycle); };

    const auto shortOnFirst = atTwoBeats (best), longOnFirst = atTwoBeats (after);
    const auto shortOnSecond = atTwoBeats (best + period), longOnSecond = atTwoBeats (after + period);
    const auto pairOnFirst = std::min (shortOnFirst, longOnFirst);
    const auto pairOnSecond = std::min (shortOnSecond, longOnSecond);
    const auto strongerPair = std::max (pairOnFirst, pairOnSecond);

    if (strongerPair < pairHeard * std::max ({ shortOnFirst, longOnFirst, shortOnSecond, longOnSecond }))
        return best;

    return std::min (pairOnFirst, pairOnSecond) >= pairOnEveryBeat * strongerPair ? (double) indexOf (after) : best;
}

/** Where a backbeat puts the beat, or -1 when there is none: a snare or
    clap on one place of every two beats (2 and 4) and far weaker a beat
    later. What repeats every beat (hats, off-beat stabs, the off-beat
    snare of a polka) cancels out of that difference; a dembow's snare
    alternates at two places of the two beats and so is none. */
double backbeatPhase (const std::vector<float>& snare, const std::vector<float>& low, double period)
{
    const auto mean = MetricalLevel::meanOf (snare);
    const auto cycle = 2.0 * period;

    if (mean <= 0.0 || snare.size() < (size_t) (8.0 * cycle))
        return -1.0;

    const auto places = (int) std::ceil (cycle);
    std::vector<double> alternation ((size_t) places);

    for (int p = 0; p < places; ++p)
        alternation[(size_t) p] = std::max (MetricalLevel::gridMean (snare, p, cycle).mean
                                                - MetricalLevel::gridMean (snare, std::fmod (p + period, cycle), cycle).mean,
                                            0.0);

    const auto peak = (int) (std::max_element (alternation.begin(), alternation.end()) - alternation.begin());
    double elsewhere = 0.0;

    for (int p = 0; p < places; ++p)
        if (MetricalLevel::phaseDistance (p, peak, cycle) >= 0.2 * period)
            elsewhere = std::max (elsewhere, alternation[(size_t) p]);

    if (alternation[(size_t) peak] < mean || alternation[(size_t) peak] < 3.0 * elsewhere
        || MetricalLevel::occupancy (snare, peak, cycle).filled < 0.8)
        return -1.0;

    // Relative to the kick: the kick answers it on 1 and 3, or at least
    // keeps to its beats more than to the places between them. Chords or a
    // melody that happen to stress every second off-beat do neither.
    const auto lowMean = MetricalLevel::meanOf (low);
    const auto kickAnswers = MetricalLevel::gridMean (low, std::fmod (peak + period, cycle), cycle).mean
                             > std::max (2.0 * MetricalLevel::gridMean (low, peak, cycle).mean, 1.5 * lowMean);
    const auto kickOnTheBeats = MetricalLevel::gridMean (low, std::fmod ((double) peak, period), period).mean
                                >= MetricalLevel::gridMean (low, std::fmod (peak + 0.5 * period, period), period).mean;

    if (! kickAnswers && ! kickOnTheBeats)
        return -1.0;

    return std::fmod ((double) peak, period);
}
} // namespace

//==============================================================================
double BeatPhase::phase (const OnsetBands& bands, double period, const HarmonicChange* harmony)
{
    return beatPhase (bands, period, harmony, true);
}

double BeatPhase::beatPhase (const OnsetBands& bands, double period, const HarmonicChange* harmony, bool counted)
{
    const auto frames = (size_t) bands.numFrames();

    if (frames == 0 || ! (period >= 2.0))
        return 0.0;

    const auto onsets = onsetProfile (bands, period);
    const auto& profile = onsets.byPlace;
    const auto& strong = onsets.strong;
    const int phases = (int) profile.size();

    auto best = (double) (std::max_element (profile.begin(), profile.end()) - profile.begin());
    if (counted)
        best = beatOfLongShortPair (bands, profile, best, period);

    // Chords change on the beat far more often than half a beat later: an
    // accompaniment struck harder off the beat than on it outweighs the
    // beat in the onsets, not in the harmony. The harmony must lead clearly,
    // and by more the more the onsets lead (by the square of their ratio),
    // so a groove that marks its beat firmly keeps it whatever its bass
    // line does between.
    if (harmony != nullptr && harmony->isTonal())
    {
        auto wrap = [phases] (long i) { return (size_t) ((i % phases + phases) % phases); };

        // The strongest place within two frames of t.
        auto peakNear = [&profile, &wrap] (double t)
        {
            auto at = wrap (std::lround (t));

            for (long k = -2; k <= 2; ++k)
                if (const auto i = wrap (std::lround (t) + k); profile[i] > profile[at])
                    at = i;

            return at;
        };

        const auto other = peakNear (best + 0.5 * period);
        const auto here = harmony->acrossGrid (best, period);
        const auto there = harmony->acrossGrid ((double) other, period);
        const auto onsetLead = profile[(size_t) best] / std::max (profile[other], 1.0e-9);

        if (there >= clearHarmonicChange * here && there - here >= clearHarmonicLead && there >= onsetLead * onsetLead * here)
            best = (double) other;
    }

    // A kick under an off-beat bass: the held low notes between the kicks
    // outweigh the kicks in the low band's onsets, yet a listener taps with
    // the kick. Where the short low hits lead half a beat away and the held
    // ones lead here, the kick's place is the beat.
    if (const auto kicks = shortLowOnsets (bands); ! kicks.empty())
    {
        const auto& low = bands.onsets[OnsetBands::low];
        const auto lowMean = MetricalLevel::meanOf (low);
        const auto other = std::fmod (best + 0.5 * period, period);

        if (lowMean > 0.0)
        {
            const auto kickHere = MetricalLevel::gridMean (kicks, best, period).mean / lowMean;
            const auto kickThere = MetricalLevel::gridMean (kicks, other, period).mean / lowMean;
            const auto bassHere = MetricalLevel::gridMean (low, best, period).mean / lowMean - kickHere;
            const auto bassThere = MetricalLevel::gridMean (low, other, period).mean / lowMean - kickThere;

            if (kickThere >= kickLead * kickHere && kickThere >= kickHit && bassHere >= bassLead * bassThere)
                best = other;

            // Four kicks on the floor: where a kick falls on nearly every
            // beat at one place and hardly ever half a beat away, a listener
            // taps on the kicks, however much louder the off-beat snare of a
            // dembow, the hats, the stabs or the "pah" of an oom-pah are.
            const auto offBest = std::fmod (best + 0.5 * period, period);
            const auto kicksThere = MetricalLevel::occupancy (kicks, offBest, period);
            const auto kicksHere = MetricalLevel::occupancy (kicks, best, period, kicksThere.typicalHit);

            if (kicksThere.filled >= kickOnMostBeats && kicksHere.filled <= kickOnFewOffBeats
                && MetricalLevel::gridMean (kicks, offBest, period).mean / lowMean >= kickHit)
                best = offBest;
        }
    }

    // A backbeat is where a listener claps: its snare says where the beat
    // is, however busy the bass, the chords or the hats are between.
    if (const auto backbeat = backbeatPhase (bands.onsets[OnsetBands::snare], bands.onsets[OnsetBands::low], period);
        backbeat >= 0.0 && MetricalLevel::phaseDistance (backbeat, best, period) > 0.125 * period)
        best = backbeat;

    // Then quarter frames around it, each grid point read between frames.
    auto at = [&strong, frames] (double t)
    {
        const auto i = (size_t) t;

        if (i + 1 >= frames)
            return i < frames ? (double) strong[i] : 0.0;

        const auto f = t - (double) i;
        return (1.0 - f) * strong[i] + f * strong[i + 1];
    };

    auto score = [&] (double phase)
    {
        double sum = 0.0;

        for (auto t = phase; t < (double) frames; t += period)
            sum += at (t);

        return sum;
    };

    auto bestScore = score (best);
    const auto coarse = best;

    for (double d = -1.0; d <= 1.0; d += 0.25)
    {
        const auto p = coarse + d;

        if (p < 0.0)
            continue;

        if (const auto s = score (p); s > bestScore)
        {
            bestScore = s;
            best = p;
        }
    }

    return std::fmod (best, period);
}

double BeatPhase::phaseOnFasterBeats (const OnsetBands& bands, double period, const HarmonicChange* harmony)
{
    const auto slow = phase (bands, period, harmony);

    if (bands.numFrames() == 0 || ! (period >= 4.0))
        return slow;

    // The beat at the faster level, with everything that tells a beat from
    // its off-beat (backbeat, kick, chord changes) read at that level.
    const auto half = 0.5 * period;
    const auto fast = beatPhase (bands, half, harmony, false);

    // A slow grid on one of the fast beats agrees with it.
    if (MetricalLevel::phaseDistance (slow, fast, half) <= offFasterBeat * half)
        return slow;

    // The two levels disagree: the slow grid sits on an off-beat of the
    // fast one, or the fast grid on an off-beat of the slow one. The level
    // whose onsets prefer its own choice by more decides: at the slow
    // level, the slow grid's place over the better of the fast beats; at
    // the fast level, the fast beat over its own off-beat.
    const auto slowProfile = onsetProfile (bands, period).byPlace;
    const auto fastProfile = onsetProfile (bands, half).byPlace;
    const auto onFastBeat = std::max (strongestNear (slowProfile, fast, period), strongestNear (slowProfile, fast + half, period));
    const auto slowLead = strongestNear (slowProfile, slow, period) / std::max (onFastBeat, 1.0e-9);
    const auto fastLead = strongestNear (fastProfile, fast, half) / std::max (strongestNear (fastProfile, fast + 0.5 * half, half), 1.0e-9);

    if (fastLead <= slowLead)
        return slow;

    // The slow grid on whichever of two neighbouring fast beats carries
    // more of the onsets, as the first beat of a bar does.
    return strongestNear (slowProfile, fast + half, period) > strongestNear (slowProfile, fast, period) ? std::fmod (fast + half, period) : fast;
}
