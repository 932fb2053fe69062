#include "engine/analysis/MetricalLevel.h"

#include <algorithm>
#include <cmath>

namespace
{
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

/** Values of an envelope on the grid points phase + j x period. */
std::vector<float> gridValues (const std::vector<float>& envelope, double phase, double period)
{
    std::vector<float> values;

    for (auto t = phase; t < (double) envelope.size(); t += period)
        values.push_back (valueNear (envelope, t));

    return values;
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

} // namespace

//==============================================================================
double MetricalLevel::meanOf (const std::vector<float>& envelope)
{
    double sum = 0.0;

    for (auto v : envelope)
        sum += v;

    return envelope.empty() ? 0.0 : sum / (double) envelope.size();
}

double MetricalLevel::phaseDistance (double a, double b, double period)
{
    const auto d = std::fmod (std::abs (a - b), period);
    return std::min (d, period - d);
}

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

MetricalLevel::Occupancy MetricalLevel::occupancy (const std::vector<float>& envelope, double phase, double period, float typicalHit)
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
