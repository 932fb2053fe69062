#include "SubPitchDetector.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>

namespace
{
// Rates up to this are analysed sample by sample; higher ones are averaged
// down by an integer factor, which keeps the lag range (and the cost) of a
// 192 kHz stream that of a 48 kHz one.
constexpr double fullResolutionRate = 88200.0;
constexpr double decimationBaseRate = 44100.0;

/** Sum of a[i] * b[i]; independent partial sums let the compiler vectorise
    the loop without reassociating a single accumulator. */
float dotProduct (const float* a, const float* b, int count) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f, s7 = 0.0f;
    int i = 0;

    for (; i + 8 <= count; i += 8)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
        s4 += a[i + 4] * b[i + 4];
        s5 += a[i + 5] * b[i + 5];
        s6 += a[i + 6] * b[i + 6];
        s7 += a[i + 7] * b[i + 7];
    }

    for (; i < count; ++i)
        s0 += a[i] * b[i];

    return ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
}
} // namespace

SubPitchDetector::SubPitchDetector()
{
    prepare (44100.0);
}

void SubPitchDetector::prepare (double sampleRate)
{
    sampleRate = kelvora::usableSampleRate (sampleRate);

    decimation = sampleRate > fullResolutionRate ? std::max (1, (int) (sampleRate / decimationBaseRate)) : 1;
    analysisRate = sampleRate / decimation;

    analysis.assign ((size_t) maxAnalysisSamples, 0.0f);
    energyPrefix.assign ((size_t) maxAnalysisSamples + 1, 0.0);
    correlations.assign ((size_t) maxAnalysisSamples, 0.0f);
}

float SubPitchDetector::detect (const float* mono, int numSamples) noexcept
{
    if (mono == nullptr || numSamples < minimumBlockSize)
        return 0.0f;

    float sumOfSquares = 0.0f;

    for (int i = 0; i < numSamples; ++i)
        sumOfSquares += mono[i] * mono[i];

    if (std::sqrt (sumOfSquares / (float) numSamples) < minimumRms)
        return 0.0f;

    // The newest samples, averaged down when the rate is high.
    const auto count = std::min (numSamples / decimation, maxAnalysisSamples);
    const auto* source = mono + (numSamples - count * decimation);
    auto* a = analysis.data();

    if (decimation == 1)
    {
        std::copy (source, source + count, a);
    }
    else
    {
        const auto scale = 1.0f / (float) decimation;

        for (int j = 0; j < count; ++j)
        {
            float sum = 0.0f;

            for (int k = 0; k < decimation; ++k)
                sum += source[j * decimation + k];

            a[j] = sum * scale;
        }
    }

    // Correlating around the block's mean keeps a stretch of a slow wave that
    // stays on one side of zero from matching itself at every lag, while a
    // true period still matches perfectly.
    float mean = 0.0f;

    for (int j = 0; j < count; ++j)
        mean += a[j];

    mean /= (float) count;

    for (int j = 0; j < count; ++j)
        a[j] -= mean;

    // A lag is only trusted when the overlapping parts span a third of it:
    // shorter overlaps of a wave longer than the block match by chance.
    const auto minLag = std::max (1, (int) (analysisRate / (double) maxFrequency));
    const auto maxLag = std::min ({ (int) (analysisRate / (double) minFrequency), count - 2, (3 * count) / 4 });

    if (maxLag <= minLag)
        return 0.0f;

    // Energies of the two overlapping parts come from one running sum:
    // xx(L) = E[count - L], yy(L) = E[count] - E[L].
    energyPrefix[0] = 0.0;

    for (int i = 0; i < count; ++i)
        energyPrefix[(size_t) i + 1] = energyPrefix[(size_t) i] + (double) a[i] * (double) a[i];

    const auto total = energyPrefix[(size_t) count];
    auto* r = correlations.data();

    // One lag beyond each end of the range tells whether an end is a peak.
    const auto firstLag = std::max (1, minLag - 1);
    const auto lastLag = std::min (maxLag + 1, count - 1);

    for (int lag = firstLag; lag <= lastLag; ++lag)
    {
        const auto overlap = count - lag;
        const auto xy = dotProduct (a, a + lag, overlap);
        const auto xx = energyPrefix[(size_t) overlap];
        const auto yy = total - energyPrefix[(size_t) lag];
        r[lag] = xy / ((float) std::sqrt (std::max (0.0, xx * yy)) + 1.0e-9f);
    }

    // Only peaks count: a correlation still rising past the end of the range
    // belongs to a period outside it.
    const auto isPeak = [r, firstLag, lastLag] (int lag)
    {
        return (lag == firstLag || r[lag] > r[lag - 1]) && (lag == lastLag || r[lag] >= r[lag + 1]);
    };

    float bestValue = -1.0f;

    for (int lag = minLag; lag <= maxLag; ++lag)
        if (isPeak (lag))
            bestValue = std::max (bestValue, r[lag]);

    if (bestValue < minimumCorrelation)
        return 0.0f;

    // Every whole number of periods correlates almost perfectly, and which of
    // them comes out highest depends on how the period falls between samples;
    // the fundamental is the first peak that comes close to the best value.
    const auto threshold = bestValue - peakTolerance;
    int bestLag = minLag;

    while (! (isPeak (bestLag) && r[bestLag] >= threshold))
        ++bestLag;

    return juce::jlimit (minFrequency, maxFrequency, (float) analysisRate / (float) bestLag);
}
