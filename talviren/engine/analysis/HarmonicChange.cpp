/*
 * Reads pitch-class content from the 5512.5 Hz mono signal and measures how it changes across a
 * beat grid. measure() maps FFT bins to pitch classes, sums each Hann frame's square-rooted
 * magnitudes into twelve classes and stores running totals in running. sumOver() gets any
 * stretch's total from two of those running totals. acrossGrid() compares the stretches before and
 * after each grid point. acrossGrid() and isTonal() read only what measure() stored, so a default
 * or failed result gives 0 and false.
 */
#include "engine/analysis/HarmonicChange.h"

#include "engine/analysis/OnsetBands.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int order = 10;
constexpr int fftSize = 1 << order;
constexpr int hop = 256;
constexpr double lowestHz = 65.0;
constexpr double highestHz = 2000.0;

// Drum kits and noise spread over all twelve classes (a share of about
// 1/9 for the strongest); notes put a clear share on a few.
constexpr double tonalShare = 0.12;
} // namespace

HarmonicChange HarmonicChange::measure (const DecimatedMono& signal, double seconds, AnalysisStop& stop)
{
    HarmonicChange result;

    if (signal.empty())
        return result;

    // The pitch classes come from below 2 kHz, under the shared signal's
    // band edge; what folds down from above is hats and noise, spread over
    // all twelve classes.
    const auto sampleRate = signal.inputRate();
    const auto step = signal.inputSamplesPerSample();
    constexpr auto reducedRate = DecimatedMono::rate;
    // Both lengths are capped by the signal. For 60 s at 48 kHz: 2,880,000 input samples / 8.7075
    // ≈ 330,750 reduced samples.
    const auto length = std::min ((double) signal.inputLength(), std::floor (seconds * sampleRate));
    const auto reducedLength = (int) std::min ((double) signal.size(), std::floor (length / step));

    // Shorter than one frame gives an empty result, so frameCount() is 0.
    if (reducedLength < fftSize)
        return result;

    const auto* reduced = signal.samples().data();

    std::vector<int> pitchClass ((size_t) fftSize / 2, -1);

    for (int bin = 1; bin < fftSize / 2; ++bin)
    {
        // Bins are 5512.5 / 1024 ≈ 5.383 Hz apart, so 65 Hz–2 kHz covers bins 13 to 371.
        const auto hz = bin * reducedRate / fftSize;

        if (hz >= lowestHz && hz <= highestHz)
            pitchClass[(size_t) bin] = ((int) std::lround (12.0 * std::log2 (hz / 440.0) + 69.0) % 12 + 12) % 12;
    }

    std::vector<float> window ((size_t) fftSize);

    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * j / fftSize);

    const juce::dsp::FFT fft (order);
    std::vector<float> work ((size_t) fftSize * 2);
    // Only whole frames: 330,750 reduced samples give (329,726 / 256) + 1 = 1288 frames.
    const auto frames = (reducedLength - fftSize) / hop + 1;
    // One more entry than frames; running[0] stays all zero so every prefix difference works.
    result.running.assign ((size_t) frames + 1, Chroma {});
    double shares = 0.0;
    int sounding = 0;

    for (int k = 0; k < frames; ++k)
    {
        // A stop, checked every 256 frames, returns an empty result rather than a partial one.
        if ((k & 255) == 0 && stop())
            return {};

        // The transform works in place on twice fftSize floats, so the previous frame's output
        // must be cleared.
        std::fill (work.begin(), work.end(), 0.0f);

        for (int j = 0; j < fftSize; ++j)
            work[(size_t) j] = reduced[k * hop + j] * window[(size_t) j];

        fft.performFrequencyOnlyForwardTransform (work.data(), true);

        // The square root of the magnitudes, so one loud note does not
        // outweigh the rest of its chord.
        Chroma chroma {};

        for (int bin = 1; bin < fftSize / 2; ++bin)
            if (const auto pc = pitchClass[(size_t) bin]; pc >= 0)
                chroma[(size_t) pc] += std::sqrt ((double) work[(size_t) bin]);

        double sum = 0.0, strongest = 0.0;

        for (auto v : chroma)
        {
            sum += v;
            strongest = std::max (strongest, v);
        }

        // Silent frames leave tonality untouched instead of counting as zero share.
        if (sum > 1.0e-9)
        {
            shares += strongest / sum;
            ++sounding;
        }

        auto& next = result.running[(size_t) k + 1];
        const auto& previous = result.running[(size_t) k];

        for (size_t c = 0; c < 12; ++c)
            next[c] = previous[c] + chroma[c];
    }

    // Frame positions are kept in input samples: a hop of 2048 and a first centre of 4096 at 44.1
    // kHz.
    result.hopSamples = (double) hop * step;
    result.onsetFrameSamples = OnsetBands::frameSamples (sampleRate);
    result.firstCentreSamples = 0.5 * fftSize * step;
    result.tonality = sounding > 0 ? shares / sounding : 0.0;
    return result;
}

bool HarmonicChange::isTonal() const noexcept
{
    return frameCount() > 0 && tonality >= tonalShare;
}

HarmonicChange::Chroma HarmonicChange::sumOver (double fromSample, double toSample) const
{
    // The frames whose middle lies in [fromSample, toSample).
    const auto first = juce::jlimit (0, frameCount(), (int) std::ceil ((fromSample - firstCentreSamples) / hopSamples));
    const auto end = juce::jlimit (0, frameCount(), (int) std::ceil ((toSample - firstCentreSamples) / hopSamples));
    Chroma sum {};

    for (size_t c = 0; c < 12; ++c)
        sum[c] = running[(size_t) end][c] - running[(size_t) first][c];

    return sum;
}

double HarmonicChange::acrossGrid (double phase, double period) const
{
    if (frameCount() == 0 || ! (period > 0.0))
        return 0.0;

    const auto frameLength = onsetFrameSamples;
    // Grid phase and period are in OnsetBands frames and are turned into input samples here.
    const auto periodSamples = period * frameLength;
    const auto lastCentre = firstCentreSamples + (frameCount() - 1) * hopSamples;
    auto point = phase * frameLength;

    // The first point used is the earliest with a whole period of frames before it.
    while (point - periodSamples < firstCentreSamples)
        point += periodSamples;

    double total = 0.0;
    int points = 0;

    // The last point used is the latest with a whole period of frames after it.
    for (; point + periodSamples <= lastCentre; point += periodSamples)
    {
        const auto before = sumOver (point - periodSamples, point);
        const auto after = sumOver (point, point + periodSamples);
        double ab = 0.0, aa = 0.0, bb = 0.0;

        for (size_t c = 0; c < 12; ++c)
        {
            ab += before[c] * after[c];
            aa += before[c] * before[c];
            bb += after[c] * after[c];
        }

        // A point where either side is silent is skipped rather than scored; the score is one
        // minus the cosine of the two sides.
        if (aa > 0.0 && bb > 0.0)
        {
            total += 1.0 - ab / std::sqrt (aa * bb);
            ++points;
        }
    }

    return points > 0 ? total / points : 0.0;
}
