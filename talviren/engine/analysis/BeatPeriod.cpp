#include "engine/analysis/BeatPeriod.h"

#include "engine/analysis/BeatPhase.h"
#include "engine/analysis/MetricalLevel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Folding a clip onto its beat searches periods this far either side of
// the correlation's (a slow beat's peaks read it up to 1.2 % off), and
// moves it only where the clip's last beat moves by this many frames.
constexpr double foldReach = 0.015;
constexpr double foldSmallestDriftFrames = 2.0;

/** Autocorrelation of the envelope at one lag, in frames. */
double envelopeCorrelation (const std::vector<float>& envelope, int lag)
{
    const auto frames = (int) envelope.size();

    if (lag < 1 || lag >= frames)
        return 0.0;

    double sum = 0.0;

    for (int i = lag; i < frames; ++i)
        sum += (double) envelope[(size_t) i] * envelope[(size_t) (i - lag)];

    return sum;
}

struct LagPeak
{
    double lag = 0.0;    ///< centroid of the peak, in frames
    double weight = 0.0; ///< correlation mass of the peak above its surroundings
};

LagPeak correlationPeakNear (const std::vector<float>& envelope, int centreLag)
{
    std::array<double, 5> r {};

    for (int k = 0; k < 5; ++k)
        r[(size_t) k] = envelopeCorrelation (envelope, centreLag - 2 + k);

    // The outer lags show the level the peak stands on.
    const auto base = std::min (r[0], r[4]);
    double weightSum = 0.0, lagSum = 0.0;

    for (int k = 0; k < 5; ++k)
    {
        const auto w = std::max (r[(size_t) k] - base, 0.0);
        weightSum += w;
        lagSum += w * (centreLag - 2 + k);
    }

    if (weightSum <= 0.0)
        return { (double) centreLag, 0.0 };

    return { lagSum / weightSum, weightSum };
}

/** How sharply the envelope, its mean removed, piles up when folded onto
    one period: the sum of squares of its profile over the beat, each frame
    spread over a frame either side so that the frames' own grid does not
    favour whole-frame periods. */
double foldSharpness (const std::vector<float>& envelope, float mean, double period)
{
    constexpr int binsPerFrame = 4;
    const auto bins = (int) std::ceil (period * binsPerFrame);
    std::vector<double> profile ((size_t) bins, 0.0);

    auto phase = 0.0;

    for (size_t i = 0; i < envelope.size(); ++i, phase += 1.0)
    {
        if (phase >= period)
            phase -= period;

        const auto v = (double) (envelope[i] - mean);
        const auto place = phase * binsPerFrame;
        const auto low = (int) place;
        const auto part = place - low;
        profile[(size_t) (low % bins)] += v * (1.0 - part);
        profile[(size_t) ((low + 1) % bins)] += v * part;
    }

    double sum = 0.0;

    for (int b = 0; b < bins; ++b)
    {
        double smoothed = 0.0;

        for (int k = -binsPerFrame + 1; k < binsPerFrame; ++k)
            smoothed += (binsPerFrame - std::abs (k)) * profile[(size_t) (((b + k) % bins + bins) % bins)];

        sum += smoothed * smoothed;
    }

    return sum;
}
} // namespace

//==============================================================================
double BeatPeriod::refine (const std::vector<float>& envelope, int coarseLag, AnalysisStop& stop)
{
    const auto frames = (double) envelope.size();
    auto first = correlationPeakNear (envelope, coarseLag);

    if (first.weight <= 0.0)
        return coarseLag;

    auto period = first.lag;

    for (int multiple = 2; multiple * period + 3.0 < 0.75 * frames; multiple *= 2)
    {
        if (stop())
            break;

        const auto centre = (int) std::lround (multiple * period);
        const auto peak = correlationPeakNear (envelope, centre);
        const auto overlapScale = (frames - multiple * period) / (frames - period);

        if (peak.weight < 0.25 * first.weight * overlapScale)
            break; // the beat does not repeat that far: keep what we have

        const auto refined = peak.lag / multiple;

        if (std::abs (refined - period) * multiple > 1.5)
            break;

        period = refined;
    }

    return period;
}

double BeatPeriod::fold (const std::vector<float>& envelope, double period, AnalysisStop& stop)
{
    const auto frames = (double) envelope.size();
    const auto beats = frames / period;

    if (beats < 8.0)
        return period;

    const auto mean = (float) MetricalLevel::meanOf (envelope);
    auto best = period;
    auto bestScore = foldSharpness (envelope, mean, period);

    // Each pass steps the period so that the clip's last beat moves by a
    // frame, a fifth and a twentieth of one, the finer ones a step of the
    // last either side of its best.
    auto reach = foldReach * period;

    for (const auto drift : { 1.0, 0.2, 0.05 })
    {
        const auto step = drift / beats;
        const auto centre = best;

        for (auto p = centre - reach; p <= centre + reach + 1.0e-9; p += step)
        {
            if (stop())
                return period;

            if (const auto score = foldSharpness (envelope, mean, p); score > bestScore)
            {
                bestScore = score;
                best = p;
            }
        }

        reach = step;
    }

    // Where the two agree to within the frames' own precision over the
    // clip, the grid fit's attacks place the beats more finely than either.
    return std::abs (best - period) * beats >= foldSmallestDriftFrames ? best : period;
}

double BeatPeriod::steady (const OnsetBands& bands, double period, double segmentFrames)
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

        places.push_back (std::fmod (BeatPhase::phase (part, period) + (double) begin, period));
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
