#include "engine/analysis/HarmonicOnsets.h"

#include "engine/analysis/OnsetBands.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int frameLength = HarmonicOnsets::frameLength;
constexpr double lowestHz = 60.0;
constexpr double highestHz = 2500.0;
constexpr int compareFramesBack = 2;
} // namespace

std::vector<float> HarmonicOnsets::measure (const DecimatedMono& signal, juce::int64 length, AnalysisStop& stop)
{
    const auto n = std::min (length, signal.inputLength());
    const auto sampleRate = signal.inputRate();

    if (n < frameLength + 1 || signal.empty())
        return {};

    const auto step = signal.inputSamplesPerSample();
    constexpr auto reducedRate = DecimatedMono::rate;
    const auto frames = OnsetBands::numFramesOf (n, sampleRate);

    // The FFT spans about 45 ms.
    int order = 4;

    while ((1 << (order + 1)) <= (int) std::lround (0.05 * reducedRate))
        ++order;

    const auto fftSize = 1 << order;

    // Each sample the mean of two neighbours of the shared signal (a box of
    // twice its span), which weakens what folds down from above the reduced
    // rate's range; the partials that matter here lie well below.
    const auto reducedLength = (int) std::min ((juce::int64) signal.size(), (juce::int64) std::floor ((double) n / step));
    std::vector<float> reduced ((size_t) reducedLength);
    {
        const auto& mean = signal.samples();
        float previousMean = 0.0f;

        for (int j = 0; j < reducedLength; ++j)
        {
            if ((j & ((1 << 17) - 1)) == 0 && stop())
                return {};

            reduced[(size_t) j] = 0.5f * (mean[(size_t) j] + previousMean);
            previousMean = mean[(size_t) j];
        }
    }

    double energy = 0.0;

    for (int j = 0; j < reducedLength; ++j)
        energy += (double) reduced[(size_t) j] * reduced[(size_t) j];

    const auto rms = std::sqrt (energy / std::max (reducedLength, 1));

    if (! (rms > 1.0e-6))
        return {};

    const auto lowBin = std::max (1, (int) std::floor (lowestHz * fftSize / reducedRate));
    const auto highBin = std::min (fftSize / 2, (int) std::ceil (highestHz * fftSize / reducedRate));
    const auto bins = highBin - lowBin + 1;

    std::vector<float> window ((size_t) fftSize);

    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * j / fftSize);

    // A partial at the track's RMS level reads about 1 after this scale, so
    // the compression is the same for loud and quiet masters.
    const auto scale = (float) (10.0 / (rms * 0.25 * fftSize));

    const juce::dsp::FFT fft (order);
    std::vector<float> work ((size_t) fftSize * 2);
    std::vector<std::vector<float>> history ((size_t) compareFramesBack + 1, std::vector<float> ((size_t) bins, 0.0f));
    std::vector<float> flux ((size_t) frames, 0.0f);

    for (int k = 0; k < frames; ++k)
    {
        if ((k & 255) == 0 && stop())
            return {};

        // The frame is centred on the start of the level bands' frame k, as
        // their rise over it is.
        const auto centre = (int) ((double) OnsetBands::frameStart (k, sampleRate) / step);
        std::fill (work.begin(), work.end(), 0.0f);

        for (int j = 0; j < fftSize; ++j)
        {
            const auto index = centre - fftSize / 2 + j;

            if (index >= 0 && index < reducedLength)
                work[(size_t) j] = reduced[(size_t) index] * window[(size_t) j];
        }

        fft.performFrequencyOnlyForwardTransform (work.data(), true);

        auto& current = history[(size_t) k % history.size()];
        const auto& earlier = history[(size_t) (k + 1) % history.size()]; // compareFramesBack frames ago
        double sum = 0.0;

        for (int b = 0; b < bins; ++b)
        {
            const auto v = std::log1p (scale * work[(size_t) (lowBin + b)]);
            current[(size_t) b] = v;

            if (k >= compareFramesBack)
                sum += std::max (v - earlier[(size_t) b], 0.0f);
        }

        flux[(size_t) k] = (float) sum;
    }

    double mean = 0.0;

    for (auto v : flux)
        mean += v;

    mean /= frames;

    if (! (mean > 1.0e-9))
        return {};

    for (auto& v : flux)
        v = (float) (v / mean);

    return flux;
}
