#include "engine/analysis/NoteGrowth.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double lowestHz = 60.0;
constexpr double highestHz = 1250.0;
constexpr double spectrumSeconds = 0.046; // long enough to part a bass note from the next
constexpr double topSeconds = 0.025;      // after the sum's steepest rise: where the new note is near its top
constexpr double quietSeconds = 0.03;     // a partial new at the rise was near silent this long before it grew
constexpr float startShare = 0.1f;        // of a partial's rise: its first measured point
constexpr float quietShare = 0.3f;        // of a partial's rise: the most it had in the quiet time before
constexpr float smallestRatio = 3.0f;     // a partial's top over its floor: less is a held note's ripple
constexpr float faintestTop = 0.1f;       // of the strongest partial's top: fainter ones are noise
constexpr double swellSeconds = 0.025;    // a rise shorter than this is an attack the level shows
} // namespace

NoteGrowth::NoteGrowth (const DecimatedMono& s, double reachSamples, AnalysisStop& st)
    : signal (s), sampleRate (s.inputRate()), reach (reachSamples), stop (st)
{
    // The shared signal's samples in pairs: 2756.25 Hz is ample below
    // 1.25 kHz, and halves the cost of each spectrum.
    step = 2.0 * signal.inputSamplesPerSample();
    constexpr auto reducedRate = 0.5 * DecimatedMono::rate;

    fftOrder = 4;

    while ((1 << (fftOrder + 1)) <= (int) std::lround (spectrumSeconds * reducedRate * 1.4))
        ++fftOrder;

    fftSize = 1 << fftOrder;
    frameStep = step * fftSize / 4; // a quarter of the window apart
    lowBin = std::max (1, (int) std::floor (lowestHz * fftSize / reducedRate));
    bins = std::max (1, std::min (fftSize / 2, (int) std::ceil (highestHz * fftSize / reducedRate)) - lowBin + 1);
    numFrames = (int) std::floor ((double) signal.inputLength() / frameStep);
}

NoteGrowth::~NoteGrowth() = default;

void NoteGrowth::prepare()
{
    window.resize ((size_t) fftSize);

    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * j / fftSize);

    work.resize ((size_t) fftSize * 2);
    rowOfFrame.assign ((size_t) numFrames, -1);
    startOfFrame.assign ((size_t) numFrames, std::numeric_limits<double>::quiet_NaN());
    fft = std::make_unique<juce::dsp::FFT> (fftOrder);
}

float NoteGrowth::sample (int j) const noexcept
{
    // The mean of a pair of the shared signal's samples and the pair before
    // it (a box of four of its spans), which weakens what folds down from
    // above this rate's range; a folded partial still starts and fades with
    // its note. Read where a spectrum needs it, so no copy of the track is
    // made.
    const auto& shared = signal.samples();
    const auto pair = [&] (int k) { return 0.5f * (shared[(size_t) (2 * k)] + shared[(size_t) (2 * k + 1)]); };
    return 0.5f * (pair (j) + (j > 0 ? pair (j - 1) : 0.0f));
}

const float* NoteGrowth::magnitudes (int f)
{
    auto& row = rowOfFrame[(size_t) f];

    if (row < 0)
    {
        // Centred on the middle of the frame's step.
        const auto centre = (int) std::lround ((f + 0.5) * frameStep / step);
        const auto reducedLength = signal.size() / 2;
        std::fill (work.begin(), work.end(), 0.0f);

        for (int j = 0; j < fftSize; ++j)
        {
            const auto index = centre - fftSize / 2 + j;

            if (index >= 0 && index < reducedLength)
                work[(size_t) j] = sample (index) * window[(size_t) j];
        }

        // Magnitudes of the bins looked at only (all of them cost as much
        // again as the transform).
        fft->performRealOnlyForwardTransform (work.data(), true);
        row = (int) (cache.size() / (size_t) bins);

        for (int b = lowBin; b < lowBin + bins; ++b)
            cache.push_back (std::sqrt (work[(size_t) (2 * b)] * work[(size_t) (2 * b)] + work[(size_t) (2 * b + 1)] * work[(size_t) (2 * b + 1)]));
    }

    return cache.data() + (size_t) row * (size_t) bins;
}

bool NoteGrowth::findStart (double steepestSample, double& startSample)
{
    if (fft == nullptr)
    {
        if (stop())
            return false;

        prepare();
    }

    const auto steepest = (int) std::floor (steepestSample / frameStep);

    if (steepest < 0 || steepest >= numFrames)
        return false;

    // Several beats' searches meet the same rise.
    auto& known = startOfFrame[(size_t) steepest];

    if (std::isnan (known))
    {
        double start = 0.0;
        known = measureStart (steepest, start) ? start : -1.0;
    }

    startSample = known;
    return known >= 0.0;
}

bool NoteGrowth::measureStart (int steepest, double& startSample)
{
    const auto topFrames = std::max (1, (int) std::lround (topSeconds * sampleRate / frameStep));
    const auto quietFrames = std::max (1, (int) std::lround (quietSeconds * sampleRate / frameStep));
    const auto first = std::max (0, steepest - (int) std::ceil (reach / frameStep));
    const auto last = std::min (numFrames - 1, steepest + topFrames);

    if (last - first < 3 || steepest <= first)
        return false;

    // The window spreads even an instant attack over its middle: measured
    // from a tenth to half of its top, such a rise spans about this many
    // frames (a tenth of a Hann window's area lies 0.24 of its length
    // before its middle), and a swell's own length adds to it as the
    // widths of two spreads do.
    const auto smear = 0.24 / (0.5 - startShare) * fftSize * step / frameStep;
    const auto frames = last - first + 1;

    // Computed first, pointed to after: computing one may move the others.
    for (int f = first; f <= last; ++f)
        magnitudes (f);

    std::vector<const float*> m ((size_t) frames);

    for (int f = first; f <= last; ++f)
        m[(size_t) (f - first)] = magnitudes (f);

    // Each frequency's top where the new note is near its full level.
    const auto topFrom = std::max (0, steepest - 1 - first);
    std::vector<float> tops ((size_t) bins, 0.0f);
    std::vector<int> topAt ((size_t) bins, 0);
    float strongest = 0.0f;

    for (int b = 0; b < bins; ++b)
    {
        for (int k = topFrom; k < frames; ++k)
        {
            if (m[(size_t) k][b] > tops[(size_t) b])
            {
                tops[(size_t) b] = m[(size_t) k][b];
                topAt[(size_t) b] = k;
            }
        }

        strongest = std::max (strongest, tops[(size_t) b]);
    }

    if (! (strongest > 0.0f))
        return false;

    struct Start
    {
        double sample, length, weight;
    };

    std::vector<Start> starts;
    double weights = 0.0;

    for (int b = 0; b < bins; ++b)
    {
        const auto top = tops[(size_t) b];

        if (top < faintestTop * strongest)
            continue;

        float floor = top;

        for (int k = 0; k <= topAt[(size_t) b]; ++k)
            floor = std::min (floor, m[(size_t) k][b]);

        if (top < smallestRatio * floor)
            continue;

        // Where the rise last passed a level, in frames, interpolated.
        const auto crossing = [&] (int from, float level, bool& found)
        {
            auto k = from;

            while (k > 0 && m[(size_t) k][b] >= level)
                --k;

            found = m[(size_t) k][b] < level;
            const auto below = m[(size_t) k][b], above = m[(size_t) k + 1][b];
            const auto f = above > below ? (level - below) / (above - below) : 0.0f;
            return k + 0.5 + (double) juce::jlimit (0.0f, 1.0f, f);
        };

        bool found = false;
        const auto tenth = crossing (topAt[(size_t) b], floor + startShare * (top - floor), found);

        if (! found)
            continue; // still rising where the search began: not this note's start

        // Near silent before: a partial the last note held and the new one
        // takes over dips and recovers, which is no start.
        const auto k = (int) tenth;
        auto quiet = true;

        for (int j = std::max (0, k - quietFrames); j < k && quiet; ++j)
            quiet = m[(size_t) j][b] <= floor + quietShare * (top - floor);

        if (! quiet)
            continue;

        // The rise's start: its length is what its spread from a tenth to
        // half of its top has beyond the window's, and it began half that
        // length before it reached half its top (a threshold alone lags a
        // slow swell by a tenth of its length).
        const auto half = crossing (topAt[(size_t) b], floor + 0.5f * (top - floor), found);
        const auto spread = std::max (0.0, half - tenth) / (0.5 - startShare);
        const auto length = std::sqrt (std::max (0.0, spread * spread - smear * smear));
        starts.push_back ({ (first + half - 0.5 * length) * frameStep, length * frameStep, (double) (top - floor) });
        weights += top - floor;
    }

    if (starts.empty())
        return false;

    const auto weightedMedian = [&] (auto value)
    {
        std::sort (starts.begin(), starts.end(), [&] (const Start& x, const Start& y) { return value (x) < value (y); });
        auto sum = 0.0;

        for (const auto& s : starts)
            if ((sum += s.weight) >= 0.5 * weights)
                return value (s);

        return value (starts.back());
    };

    // A quick rise is no swell: the level shows where it starts, more
    // sharply than spectra this long can.
    if (weightedMedian ([] (const Start& s) { return s.length; }) < swellSeconds * sampleRate)
        return false;

    startSample = std::max (0.0, weightedMedian ([] (const Start& s) { return s.sample; }));
    return true;
}
