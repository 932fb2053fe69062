#include "engine/analysis/OnsetBands.h"

#include "engine/analysis/AudibleBand.h"
#include "engine/analysis/MonoReader.h"

#include <cmath>

namespace
{
constexpr int frameLength = OnsetBands::frameLength;
constexpr int numBands = OnsetBands::numBands;
constexpr double lowBandTop = 150.0;       // Hz: kick and bass below
constexpr double snareBandBottom = 1000.0; // Hz: the noise of snares and claps above
constexpr double highBandBottom = 5000.0;  // Hz: hats and cymbals above
constexpr float onsetDeadZone = 0.1f;      // of the band's mean level

using BandSignals = OnsetBands::Signals;

/** RMS level of each frame in each band (low, mid, snare, high). */
BandSignals bandLevels (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop, const OnsetBands::MonoTap& tap)
{
    const auto n = buffer.getNumSamples();
    const auto frames = OnsetBands::numFramesOf (n, sampleRate);
    BandSignals levels;

    for (auto& l : levels)
        l.reserve ((size_t) frames);

    const MonoReader mono (buffer);
    auto low = FilterSection::lowPass (lowBandTop, sampleRate);
    auto aboveMid = FilterSection::highPass (snareBandBottom, sampleRate);
    auto high = FilterSection::highPass (highBandBottom, sampleRate);
    AudibleBand audible (sampleRate);
    std::vector<float> frame ((size_t) std::ceil (OnsetBands::frameSamples (sampleRate)) + 1);

    for (int k = 0; k < frames; ++k)
    {
        if ((k & 127) == 0 && stop())
            return {};

        const auto start = (int) OnsetBands::frameStart (k, sampleRate);
        const auto length = (int) std::min (OnsetBands::frameStart (k + 1, sampleRate), (juce::int64) n) - start;
        mono.read (start, length, frame.data());

        if (tap)
            tap (start, frame.data(), length);

        audible.process (frame.data(), length);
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

} // namespace

OnsetBands OnsetBands::measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    return measure (buffer, sampleRate, stop, {});
}

OnsetBands OnsetBands::measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop, const MonoTap& tap)
{
    OnsetBands bands;

    if (buffer.getNumSamples() < frameLength + 1 || buffer.getNumChannels() < 1)
        return bands;

    const auto levels = bandLevels (buffer, sampleRate, stop, tap);

    if (stop())
        return bands;

    bands.onsets = bandOnsets (levels, onsetDeadZone);
    bands.lowLevels = levels[(size_t) low];
    return bands;
}
