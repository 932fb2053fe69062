#include "engine/analysis/HarmonicOnsets.h"

#include "engine/analysis/MonoReader.h"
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

/** Power-of-two decimation to 4..8 kHz (and no more than a frame's length). */
int decimationFactor (double sampleRate)
{
    int factor = 1;

    while (sampleRate / (factor * 2) >= 4000.0 && factor * 2 <= frameLength / 16)
        factor *= 2;

    return factor;
}
} // namespace

std::vector<float> HarmonicOnsets::measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();

    if (n < frameLength + 1 || buffer.getNumChannels() < 1 || ! (sampleRate > 0.0))
        return {};

    const auto factor = decimationFactor (sampleRate);
    const auto reducedRate = sampleRate / factor;
    const auto frames = OnsetBands::numFramesOf (n, sampleRate);

    // The FFT spans about 45 ms at the reduced rate.
    int order = 4;

    while ((1 << (order + 1)) <= (int) std::lround (0.05 * reducedRate))
        ++order;

    const auto fftSize = 1 << order;

    // Decimate by averaging blocks of `factor` samples twice over (a
    // triangular kernel, which keeps what aliases well below the partials
    // that matter here).
    const auto reducedLength = n / factor;
    std::vector<float> reduced ((size_t) reducedLength + (size_t) fftSize, 0.0f);
    {
        const MonoReader mono (buffer);
        std::vector<float> block ((size_t) frameLength);
        float previousMean = 0.0f;

        for (int start = 0, j = 0; start + factor <= n; start += frameLength)
        {
            if ((start & ((1 << 20) - 1)) == 0 && stop())
                return {};

            const auto count = std::min (frameLength, n - start) / factor * factor;
            mono.read (start, count, block.data());

            for (int i = 0; i < count; i += factor, ++j)
            {
                float sum = 0.0f;

                for (int k = 0; k < factor; ++k)
                    sum += block[(size_t) (i + k)];

                const auto mean = sum / (float) factor;
                reduced[(size_t) j] = 0.5f * (mean + previousMean);
                previousMean = mean;
            }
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
        const auto centre = (int) (OnsetBands::frameStart (k, sampleRate) / factor);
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
