#include "engine/analysis/MetricalLevel.h"

#include "engine/analysis/HarmonicChange.h"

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
// in each, the other place holding only what rings on from before).
constexpr double pairOnEveryBeat = 0.4;

double meanOf (const std::vector<float>& envelope)
{
    double sum = 0.0;

    for (auto v : envelope)
        sum += v;

    return envelope.empty() ? 0.0 : sum / (double) envelope.size();
}

/** Largest value within a frame of @p t (frames, fractional). */
float valueNear (const std::vector<float>& envelope, double t)
{
    const auto frames = (int) envelope.size();
    const auto i = (int) std::lround (t);
    float v = 0.0f;

    for (int k = std::max (i - 1, 0); k <= std::min (i + 1, frames - 1); ++k)
        v = std::max (v, envelope[(size_t) k]);

    return v;
}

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

/** Values of an envelope on the grid points phase + j x period. */
std::vector<float> gridValues (const std::vector<float>& envelope, double phase, double period)
{
    std::vector<float> values;

    for (auto t = phase; t < (double) envelope.size(); t += period)
        values.push_back (valueNear (envelope, t));

    return values;
}

/** How a band's hits fill a grid: the share of grid points with a hit, a
    hit being above a third of the band's typical hit on that grid (its
    upper quartile), and their mean relative to the envelope's mean. */
struct Occupancy
{
    double filled = 0.0;
    double strength = 0.0;
    float typicalHit = 0.0f;
};

Occupancy occupancy (const std::vector<float>& envelope, double phase, double period, float typicalHit = -1.0f)
{
    auto values = gridValues (envelope, phase, period);
    const auto mean = meanOf (envelope);

    if (values.empty() || mean <= 0.0)
        return {};

    auto sorted = values;
    std::sort (sorted.begin(), sorted.end());

    if (typicalHit < 0.0f)
        typicalHit = sorted[(sorted.size() * 3) / 4];

    if (typicalHit <= 0.0f)
        return {};

    int hits = 0;
    double sum = 0.0;

    for (auto v : values)
    {
        hits += v > typicalHit / 3.0f ? 1 : 0;
        sum += v;
    }

    return { (double) hits / (double) values.size(), sum / (double) values.size() / mean, typicalHit };
}

/** The phase in [0, period) where an envelope's grid mean is largest. */
double bestPhase (const std::vector<float>& envelope, double period)
{
    double best = -1.0, phase = 0.0;

    for (int p = 0; p < (int) std::ceil (period); ++p)
    {
        const auto m = MetricalLevel::gridMean (envelope, p, period).mean;

        if (m > best)
        {
            best = m;
            phase = p;
        }
    }

    return phase;
}

/** Distance of two phases on a circle of @p period. */
double phaseDistance (double a, double b, double period)
{
    const auto d = std::fmod (std::abs (a - b), period);
    return std::min (d, period - d);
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
    // both, nearly alike.
    const auto cycle = 2.0 * period;
    const auto twoBeats = onsetProfile (bands, cycle).byPlace;
    const auto places = (long) twoBeats.size();

    // The strongest of the places within a frame of t (the two-beat fold
    // rounds a place differently from the one-beat fold).
    auto atTwoBeats = [&twoBeats, places, cycle] (double t)
    {
        const auto centre = std::lround (std::fmod (t + 4.0 * cycle, cycle));
        double v = 0.0;

        for (long k = -1; k <= 1; ++k)
            v = std::max (v, twoBeats[(size_t) (((centre + k) % places + places) % places)]);

        return v;
    };

    const auto pairOnFirst = std::min (atTwoBeats (best), atTwoBeats (after));
    const auto pairOnSecond = std::min (atTwoBeats (best + period), atTwoBeats (after + period));

    return std::min (pairOnFirst, pairOnSecond) >= pairOnEveryBeat * std::max (pairOnFirst, pairOnSecond) ? (double) indexOf (after)
                                                                                                           : best;
}

/** Where a backbeat puts the beat, or -1 when there is none: a snare or
    clap on one place of every two beats (2 and 4) and far weaker a beat
    later. What repeats every beat (hats, off-beat stabs, the off-beat
    snare of a polka) cancels out of that difference; a dembow's snare
    alternates at two places of the two beats and so is none. */
double backbeatPhase (const std::vector<float>& snare, const std::vector<float>& low, double period)
{
    const auto mean = meanOf (snare);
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
        if (phaseDistance (p, peak, cycle) >= 0.2 * period)
            elsewhere = std::max (elsewhere, alternation[(size_t) p]);

    if (alternation[(size_t) peak] < mean || alternation[(size_t) peak] < 3.0 * elsewhere
        || occupancy (snare, peak, cycle).filled < 0.8)
        return -1.0;

    // Relative to the kick: the kick answers it on 1 and 3, or at least
    // keeps to its beats more than to the places between them. Chords or a
    // melody that happen to stress every second off-beat do neither.
    const auto lowMean = meanOf (low);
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
MetricalLevel::GridMean MetricalLevel::gridMean (const std::vector<float>& envelope, double phase, double period, float floor)
{
    double sum = 0.0;
    int count = 0, above = 0;

    for (auto t = phase; t < (double) envelope.size(); t += period, ++count)
    {
        const auto v = valueNear (envelope, t);
        sum += v;
        above += v > floor ? 1 : 0;
    }

    return count > 0 ? GridMean { sum / count, (double) above / count } : GridMean {};
}

MetricalLevel::GridFit MetricalLevel::gridFit (const std::vector<float>& envelope, double period)
{
    const auto mean = meanOf (envelope);

    if (mean <= 0.0 || period < 2.0)
        return {};

    GridFit best;

    for (int phase = 0; phase < (int) std::ceil (period); ++phase)
    {
        const auto on = gridMean (envelope, phase, period).mean / mean;

        if (on > best.onBeat)
            best = { on, gridMean (envelope, phase + 0.5 * period, period).mean / mean, (double) phase };
    }

    return best;
}

bool MetricalLevel::hasBackbeat (const std::vector<float>& low, const std::vector<float>& snare, double period)
{
    const auto kick = gridFit (low, period);
    const auto snareMean = meanOf (snare);

    if (kick.onBeat <= 0.0 || snareMean <= 0.0)
        return false;

    const auto snareOnHalf = gridMean (snare, kick.phase + 0.5 * period, period, (float) (2.0 * snareMean));
    const auto snareOnBeat = gridMean (snare, kick.phase, period);
    return kick.halfBeat < 0.25 * kick.onBeat && snareOnHalf.filled >= 0.75 && snareOnHalf.mean > 3.0 * snareOnBeat.mean;
}

//==============================================================================
MetricalLevel::Choice MetricalLevel::choose (const OnsetBands& bands, double slowPeriod)
{
    const auto& low = bands.onsets[OnsetBands::low];
    const auto& snare = bands.onsets[OnsetBands::snare];

    if (slowPeriod < 4.0 || bands.numFrames() < 4.0 * slowPeriod)
        return Choice::unsure;

    const auto half = 0.5 * slowPeriod;

    // The kick: on every slow beat and every off-beat between them is a
    // four-on-the-floor at the fast tempo; on every slow beat and never
    // between, one at the slow tempo.
    const auto kickPhase = bestPhase (low, slowPeriod);
    const auto kickOn = occupancy (low, kickPhase, slowPeriod);
    const auto kickOff = occupancy (low, kickPhase + half, slowPeriod, kickOn.typicalHit);
    const auto kickFast = kickOn.filled >= 0.75 && kickOff.filled >= 0.75 && kickOff.strength >= 0.5 * kickOn.strength;
    const auto kickSlow = kickOn.filled >= 0.8 && kickOff.filled <= 0.25 && kickOn.strength >= 2.0;

    // The snare: a backbeat hits every second beat. As strong on every slow
    // beat as on every second one, and not with the kick, it is the
    // backbeat of the fast tempo; on every second slow beat only (or far
    // weaker between), that of the slow tempo.
    const auto snarePhase = bestPhase (snare, slowPeriod);
    const auto barPhase = bestPhase (snare, 2.0 * slowPeriod);
    const auto snareAlternate = occupancy (snare, barPhase, 2.0 * slowPeriod);
    const auto snareBetween = occupancy (snare, barPhase + slowPeriod, 2.0 * slowPeriod, snareAlternate.typicalHit);
    const auto snareAccented = snareAlternate.filled >= 0.5 && snareAlternate.strength >= 2.0;
    const auto snareFast = snareAccented && snareBetween.filled >= 0.7 * snareAlternate.filled
                           && snareBetween.strength >= 0.6 * snareAlternate.strength
                           && phaseDistance (snarePhase, kickPhase, slowPeriod) >= 0.1 * slowPeriod;
    const auto snareSlow = snareAccented && (snareBetween.filled <= 0.35 * snareAlternate.filled
                                             || snareBetween.strength <= 0.4 * snareAlternate.strength);

    // The snare speaks first; the kick only when there is no backbeat.
    if (snareFast || snareSlow)
        return snareFast ? Choice::faster : Choice::slower;

    if (kickFast || kickSlow)
        return kickFast ? Choice::faster : Choice::slower;

    return Choice::unsure;
}

double MetricalLevel::phase (const OnsetBands& bands, double period, const HarmonicChange* harmony)
{
    return beatPhase (bands, period, harmony, true);
}

double MetricalLevel::beatPhase (const OnsetBands& bands, double period, const HarmonicChange* harmony, bool counted)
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
        const auto lowMean = meanOf (low);
        const auto other = std::fmod (best + 0.5 * period, period);

        if (lowMean > 0.0)
        {
            const auto kickHere = gridMean (kicks, best, period).mean / lowMean;
            const auto kickThere = gridMean (kicks, other, period).mean / lowMean;
            const auto bassHere = gridMean (low, best, period).mean / lowMean - kickHere;
            const auto bassThere = gridMean (low, other, period).mean / lowMean - kickThere;

            if (kickThere >= kickLead * kickHere && kickThere >= kickHit && bassHere >= bassLead * bassThere)
                best = other;

            // Four kicks on the floor: where a kick falls on nearly every
            // beat at one place and hardly ever half a beat away, a listener
            // taps on the kicks, however much louder the off-beat snare of a
            // dembow, the hats, the stabs or the "pah" of an oom-pah are.
            const auto offBest = std::fmod (best + 0.5 * period, period);
            const auto kicksThere = occupancy (kicks, offBest, period);
            const auto kicksHere = occupancy (kicks, best, period, kicksThere.typicalHit);

            if (kicksThere.filled >= kickOnMostBeats && kicksHere.filled <= kickOnFewOffBeats
                && gridMean (kicks, offBest, period).mean / lowMean >= kickHit)
                best = offBest;
        }
    }

    // A backbeat is where a listener claps: its snare says where the beat
    // is, however busy the bass, the chords or the hats are between.
    if (const auto backbeat = backbeatPhase (bands.onsets[OnsetBands::snare], bands.onsets[OnsetBands::low], period);
        backbeat >= 0.0 && phaseDistance (backbeat, best, period) > 0.125 * period)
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

double MetricalLevel::phaseOnFasterBeats (const OnsetBands& bands, double period, const HarmonicChange* harmony)
{
    const auto slow = phase (bands, period, harmony);

    if (bands.numFrames() == 0 || ! (period >= 4.0))
        return slow;

    // The beat at the faster level, with everything that tells a beat from
    // its off-beat (backbeat, kick, chord changes) read at that level.
    const auto half = 0.5 * period;
    const auto fast = beatPhase (bands, half, harmony, false);

    // A slow grid on one of the fast beats agrees with it.
    if (phaseDistance (slow, fast, half) <= offFasterBeat * half)
        return slow;

    // The two levels disagree: the slow grid sits on an off-beat of the
    // fast one, or the fast grid on an off-beat of the slow one. The level
    // whose onsets prefer its own choice by more decides: at the slow
    // level, the slow grid's place over the better of the fast beats; at
    // the fast level, the fast beat over its own off-beat.
    auto strongestNear = [] (const std::vector<double>& profile, double t)
    {
        const auto places = (long) profile.size();
        double v = 0.0;

        for (long k = -1; k <= 1; ++k)
            v = std::max (v, profile[(size_t) (((std::lround (t) + k) % places + places) % places)]);

        return v;
    };

    const auto slowProfile = onsetProfile (bands, period).byPlace;
    const auto fastProfile = onsetProfile (bands, half).byPlace;
    const auto onFastBeat = std::max (strongestNear (slowProfile, fast), strongestNear (slowProfile, fast + half));
    const auto slowLead = strongestNear (slowProfile, slow) / std::max (onFastBeat, 1.0e-9);
    const auto fastLead = strongestNear (fastProfile, fast) / std::max (strongestNear (fastProfile, fast + 0.5 * half), 1.0e-9);

    if (fastLead <= slowLead)
        return slow;

    // The slow grid on whichever of two neighbouring fast beats carries
    // more of the onsets, as the first beat of a bar does.
    return strongestNear (slowProfile, fast + half) > strongestNear (slowProfile, fast) ? std::fmod (fast + half, period) : fast;
}

double MetricalLevel::steadyPeriod (const OnsetBands& bands, double period, double segmentFrames)
{
    const auto frames = bands.numFrames();
    const auto segments = segmentFrames > 0.0 ? (int) (frames / segmentFrames) : 0;

    if (segments < 4 || ! (period >= 2.0))
        return period;

    // The beat's place in each stretch of the track; a period a little off
    // moves it by the same amount from one stretch to the next.
    std::vector<double> places;

    for (int s = 0; s < segments; ++s)
    {
        const auto begin = (long) std::lround (s * segmentFrames), end = (long) std::lround ((s + 1) * segmentFrames);
        OnsetBands part;

        for (size_t b = 0; b < part.onsets.size(); ++b)
            part.onsets[b].assign (bands.onsets[b].begin() + begin, bands.onsets[b].begin() + end);

        if (bands.lowLevels.size() == (size_t) frames)
            part.lowLevels.assign (bands.lowLevels.begin() + begin, bands.lowLevels.begin() + end);

        places.push_back (std::fmod (phase (part, period) + (double) begin, period));
    }

    // A stretch whose beat flipped to the off-beat or a quarter says nothing.
    std::vector<double> steps;

    for (size_t s = 1; s < places.size(); ++s)
    {
        const auto step = std::fmod (places[s] - places[s - 1] + 1.5 * period, period) - 0.5 * period;

        if (std::abs (step) < 0.2 * period)
            steps.push_back (step);
    }

    if (2 * steps.size() < places.size())
        return period;

    std::nth_element (steps.begin(), steps.begin() + (long) steps.size() / 2, steps.end());
    const auto step = steps[steps.size() / 2];
    return period + step * period / segmentFrames;
}

