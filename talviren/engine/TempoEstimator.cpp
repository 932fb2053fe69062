#include "TempoEstimator.h"

#include "MonoReader.h"

#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr int frameLength = 512;
constexpr int minimumTempoFrames = 16;
constexpr double fastestLagDivisor = 92160.0; // 180 BPM x 512 samples
constexpr double slowestLagDivisor = 35840.0; // 70 BPM x 512 samples
constexpr float minimumBpm = 40.0f;
constexpr float maximumBpm = 240.0f;

constexpr int numBands = 4;
constexpr double lowBandTop = 150.0;      // Hz: kick and bass below
constexpr double snareBandBottom = 1000.0; // Hz: the noise of snares and claps above
constexpr double highBandBottom = 5000.0; // Hz: hats and cymbals above

/** A second-order Butterworth section (transposed direct form II). */
struct Section
{
    static Section lowPass (double frequency, double rate) { return make (frequency, rate, false); }
    static Section highPass (double frequency, double rate) { return make (frequency, rate, true); }

    float process (float x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return (float) y;
    }

    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

private:
    static Section make (double frequency, double rate, bool high)
    {
        const auto w = juce::MathConstants<double>::twoPi * std::min (frequency, 0.45 * rate) / rate;
        const auto alpha = std::sin (w) / (2.0 * std::sqrt (0.5));
        const auto c = std::cos (w);
        const auto a0 = 1.0 + alpha;
        Section s;
        s.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        s.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
        s.b2 = s.b0;
        s.a1 = -2.0 * c / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    }
};

using BandSignals = std::array<std::vector<float>, numBands>;

/** RMS level of each 512-sample frame in each band (low, mid, high). */
BandSignals bandLevels (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();
    const auto frames = (int) (((juce::int64) n + frameLength - 1) / frameLength);
    BandSignals levels;

    for (auto& l : levels)
        l.reserve ((size_t) frames);

    const MonoReader mono (buffer);
    auto low = Section::lowPass (lowBandTop, sampleRate);
    auto aboveMid = Section::highPass (snareBandBottom, sampleRate);
    auto high = Section::highPass (highBandBottom, sampleRate);
    std::array<float, frameLength> frame;

    for (int k = 0; k < frames; ++k)
    {
        if ((k & 127) == 0 && stop())
            return {};

        const auto start = k * frameLength;
        const auto length = std::min (frameLength, n - start);
        mono.read (start, length, frame.data());
        double sums[numBands] {};

        for (int i = 0; i < length; ++i)
        {
            const auto x = frame[(size_t) i];
            const auto l = low.process (x);
            const auto upper = aboveMid.process (x);
            const auto h = high.process (x);
            const auto m = x - l - upper;
            const auto s = upper - h;
            sums[0] += (double) (l * l);
            sums[1] += (double) (m * m);
            sums[2] += (double) (s * s);
            sums[3] += (double) (h * h);
        }

        for (int b = 0; b < numBands; ++b)
            levels[(size_t) b].push_back ((float) std::sqrt (sums[b] / std::max (length, 1)));
    }

    return levels;
}

/** Each band's rise over two frames, in units of the band's mean level,
    less a dead zone that keeps the slow level ripple of held tones out. */
BandSignals bandOnsets (const BandSignals& levels, float deadZone)
{
    BandSignals onsets;

    for (int b = 0; b < numBands; ++b)
    {
        const auto& l = levels[(size_t) b];
        double mean = 0.0;

        for (auto v : l)
            mean += v;

        mean /= std::max<size_t> (l.size(), 1);
        auto& o = onsets[(size_t) b];
        o.assign (l.size(), 0.0f);

        if (mean <= 1.0e-9)
            continue;

        auto at = [&l] (size_t k, size_t back) { return k >= back ? l[k - back] : 0.0f; };

        for (size_t k = 0; k < l.size(); ++k)
        {
            // A steady ramp (a slow attack, the swell of a beating tone)
            // rose as fast before: only a rise faster than the one before
            // it counts, so percussive attacks stand and swells fade out.
            const auto rise = l[k] - at (k, 2);
            const auto before = std::max (at (k, 2) - at (k, 6), 0.0f);

            // A rise counts fully once the level grows by half within two
            // frames: a ripple of a few dB on a held tone barely counts.
            const auto jump = juce::jlimit (0.0f, 1.0f, rise / (0.5f * at (k, 2) + 0.05f * (float) mean));
            o[k] = jump * std::max ((rise - 0.5f * before) / (float) mean - deadZone, 0.0f);
        }
    }

    return onsets;
}

/** Autocorrelation of a mean-removed envelope for lags 0..maxLag. */
std::vector<double> autocorrelation (const std::vector<float>& envelope, int maxLag)
{
    const auto frames = (int) envelope.size();
    double mean = 0.0;

    for (auto v : envelope)
        mean += v;

    mean /= std::max (frames, 1);
    std::vector<float> x (envelope.size());

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (envelope[i] - mean);

    std::vector<double> r ((size_t) maxLag + 1, 0.0);

    for (int lag = 0; lag <= maxLag && lag < frames; ++lag)
    {
        double sum = 0.0;

        for (int i = lag; i < frames; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) (i - lag)];

        // Fewer pairs overlap at longer lags: compare like with like.
        r[(size_t) lag] = sum * frames / (frames - lag);
    }

    return r;
}

/** The metrical view of the normalised periodicity function. */
struct Periodicity
{
    std::vector<double> rho; ///< normalised correlation by lag (1 at lag 0)

    double at (double lag) const
    {
        const auto i = (int) std::floor (lag);

        if (i < 0 || i + 1 >= (int) rho.size())
            return 0.0;

        const auto f = lag - i;
        return (1.0 - f) * rho[(size_t) i] + f * rho[(size_t) (i + 1)];
    }

    /** Strongest correlation within +-spread frames of @p lag. */
    double peakNear (double lag, double spread) const
    {
        double best = at (lag);

        for (auto i = (int) std::ceil (lag - spread); i <= (int) std::floor (lag + spread); ++i)
            if (i >= 0 && i < (int) rho.size())
                best = std::max (best, rho[(size_t) i]);

        return best;
    }
};

/** Mean of an envelope on the grid points phase + j x period (each the
    largest value within a frame), and the share of them above @p floor. */
struct GridMean
{
    double mean = 0.0;
    double filled = 0.0;
};

GridMean gridMean (const std::vector<float>& envelope, double phase, double period, float floor = 0.0f)
{
    const auto frames = (int) envelope.size();
    double sum = 0.0;
    int count = 0, above = 0;

    for (auto t = phase; t < frames; t += period, ++count)
    {
        const auto i = (int) std::lround (t);
        float v = 0.0f;

        for (int k = std::max (i - 1, 0); k <= std::min (i + 1, frames - 1); ++k)
            v = std::max (v, envelope[(size_t) k]);

        sum += v;
        above += v > floor ? 1 : 0;
    }

    return count > 0 ? GridMean { sum / count, (double) above / count } : GridMean {};
}

double meanOf (const std::vector<float>& envelope)
{
    double sum = 0.0;

    for (auto v : envelope)
        sum += v;

    return envelope.empty() ? 0.0 : sum / (double) envelope.size();
}

/** How onsets sit on a grid of period @p period (frames): at its best
    phase, the mean onset on the grid points and half-way between them,
    both relative to the mean over all frames. */
struct GridFit
{
    double onBeat = 0.0;
    double halfBeat = 0.0;
    double phase = 0.0;
};

GridFit gridFit (const std::vector<float>& strength, double period)
{
    const auto mean = meanOf (strength);

    if (mean <= 0.0 || period < 2.0)
        return {};

    GridFit best;

    for (int phase = 0; phase < (int) std::ceil (period); ++phase)
    {
        const auto on = gridMean (strength, phase, period).mean / mean;

        if (on > best.onBeat)
            best = { on, gridMean (strength, phase + 0.5 * period, period).mean / mean, (double) phase };
    }

    return best;
}

/** A backbeat at period @p period: the kick's grid leaves the half-beats
    free, and a snare fills nearly every half-beat but not the kick's beats,
    so the beat is half the period. */
bool hasBackbeat (const std::vector<float>& low, const std::vector<float>& mid, double period)
{
    const auto kick = gridFit (low, period);
    const auto midMean = meanOf (mid);

    if (kick.onBeat <= 0.0 || midMean <= 0.0)
        return false;

    const auto snareOnHalf = gridMean (mid, kick.phase + 0.5 * period, period, (float) (2.0 * midMean));
    const auto snareOnBeat = gridMean (mid, kick.phase, period);
    return kick.halfBeat < 0.25 * kick.onBeat && snareOnHalf.filled >= 0.75 && snareOnHalf.mean > 3.0 * snareOnBeat.mean;
}

//==============================================================================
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

/** Refines a beat period to a fraction of a frame.

    A steady beat whose period is not a whole number of frames repeats at
    two neighbouring lags, so the correlation mass near the lag gives the
    period; the peaks at multiples of the period give it ever more finely,
    since their spread stays the same while the lag grows. */
double refineBeatPeriod (const std::vector<float>& envelope, int coarseLag, AnalysisStop& stop)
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
} // namespace

//==============================================================================
float TempoEstimator::estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();

    if (n < frameLength + 1)
        return 0.0f;

    const auto levels = bandLevels (buffer, sampleRate, stop);
    const auto frames = (int) levels[0].size();

    if (frames < minimumTempoFrames || stop())
        return 0.0f;

    const auto minLag = (int) std::min (std::max (std::floor (sampleRate * 60.0 / fastestLagDivisor), 1.0), (double) frames);
    const auto maxLag = (int) std::min (std::max (std::ceil (sampleRate * 60.0 / slowestLagDivisor), minLag + 1.0), (double) frames);

    const auto onsets = bandOnsets (levels, 0.1f);
    const float weights[numBands] { 1.0f, 0.7f, 1.0f, 0.5f };

    // The bands' correlations add without their cross terms.
    const auto longestLag = std::min (frames - 1, 4 * maxLag + 4);
    Periodicity periodicity;
    periodicity.rho.assign ((size_t) longestLag + 1, 0.0);

    for (int b = 0; b < numBands; ++b)
    {
        if (stop())
            return 0.0f;

        const auto r = autocorrelation (onsets[(size_t) b], longestLag);

        for (size_t lag = 0; lag < r.size(); ++lag)
            periodicity.rho[lag] += (double) (weights[b] * weights[b]) * r[lag];
    }

    const auto energy = periodicity.rho[0];

    if (! (energy > 1.0e-12))
        return 0.0f;

    for (auto& v : periodicity.rho)
        v /= energy;

    // The strong onsets (kick, snare, chords) for the grid check, and the
    // weighted sum of all bands for the refinement.
    std::vector<float> strong ((size_t) frames), combined ((size_t) frames);

    for (size_t k = 0; k < (size_t) frames; ++k)
    {
        strong[k] = onsets[0][k] + onsets[1][k] + onsets[2][k];
        combined[k] = weights[0] * onsets[0][k] + weights[1] * onsets[1][k] + weights[2] * onsets[2][k] + weights[3] * onsets[3][k];
    }

    auto metricalScore = [&] (double p)
    {
        const auto beat = periodicity.peakNear (p, 1.0);
        const auto duple = 0.5 * periodicity.peakNear (2.0 * p, 1.5) + 0.5 * periodicity.peakNear (4.0 * p, 2.0);
        const auto triple = 0.5 * periodicity.peakNear (3.0 * p, 2.0) + 0.5 * periodicity.peakNear (6.0 * p, 2.0);
        return beat + std::max (duple, triple);
    };

    auto prior = [&] (double p)
    {
        const auto bpm = sampleRate * 60.0 / (p * frameLength);
        const auto octaves = std::log2 (bpm / 120.0);
        return std::exp (-0.5 * octaves * octaves);
    };

    double bestScore = -1.0;
    int bestLag = 0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto s = metricalScore (lag) * prior (lag);

        if (s > bestScore)
        {
            bestScore = s;
            bestLag = lag;
        }
    }

    if (bestLag < 1)
        return 0.0f;

    // The metrical relatives of the best period compete on the fit of
    // their grid to the strongest onsets.
    const double ratios[] { 1.0, 0.5, 2.0, 2.0 / 3.0, 1.5, 1.0 / 3.0, 3.0, 0.25, 4.0, 0.75, 4.0 / 3.0 };
    auto chosen = (double) bestLag;
    double chosenScore = -1.0;

    for (auto ratio : ratios)
    {
        const auto rough = bestLag * ratio;

        if (rough < minLag - 0.5 || rough > maxLag + 0.5)
            continue;

        // Grids drift off a song's beats unless their period is exact.
        const auto refined = refineBeatPeriod (combined, (int) std::lround (rough), stop);
        const auto p = std::abs (refined - rough) <= 1.0 ? refined : rough;

        const auto fit = gridFit (strong, p);
        const auto s = metricalScore (p) * prior (p) * fit.onBeat;

        if (s > chosenScore)
        {
            chosenScore = s;
            chosen = p;
        }
    }

    // Strong onsets half-way between the beats, or a snare answering the
    // kick there, mean the beat is twice as fast.
    if (chosen / 2.0 >= minLag - 0.5)
    {
        const auto fit = gridFit (strong, chosen);
        const auto backbeat = hasBackbeat (onsets[0], onsets[2], chosen);

        // A kick as strong half-way as on the beat marks the half-beats
        // as beats too.
        const auto kick = gridFit (onsets[0], chosen);

        if (fit.halfBeat >= 0.75 * fit.onBeat || kick.halfBeat >= 0.85 * kick.onBeat || backbeat)
            chosen /= 2.0;
    }

    const auto strength = periodicity.peakNear (chosen, 1.0);

    // No tempo unless the beat repeats clearly above what noise gives, and
    // its onsets are real attacks: a beat's onsets rise by about their
    // band's mean level or more, the ripple of held tones by a fraction.
    const auto beatRise = gridMean (combined, gridFit (combined, chosen).phase, chosen).mean;

    if (strength < std::max (0.1, 4.0 / std::sqrt ((double) frames)) || beatRise < 1.0)
        return 0.0f;

    const auto refined = refineBeatPeriod (combined, (int) std::lround (chosen), stop);
    const auto period = juce::jlimit ((double) minLag, (double) maxLag, std::abs (refined - chosen) <= 1.0 ? refined : chosen);
    const auto bpm = (float) (sampleRate * 60.0 / (period * frameLength));
    return juce::jlimit (minimumBpm, maximumBpm, bpm);
}
