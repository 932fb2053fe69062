#include "engine/analysis/TrackAnalysis.h"

#include "engine/analysis/BeatGridFit.h"
#include "engine/analysis/DecimatedMono.h"
#include "engine/analysis/KeyEstimator.h"
#include "engine/analysis/MonoReader.h"
#include "engine/analysis/OnsetBands.h"
#include "engine/analysis/TempoEstimator.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int envelopeFrameLength = 512;
constexpr float onsetThresholdDeviations = 1.35f;
constexpr double minimumOnsetSpacingSeconds = 0.1;
constexpr size_t maximumOnsets = 256;

// How often the long loops ask whether to stop, in samples.
constexpr int stopCheckInterval = 1 << 16;

/** Sums in double over independent lanes, so the additions need not wait
    for one another. */
template <typename Term>
double laneSum (const float* data, int count, Term term)
{
    constexpr int lanes = 8;
    double partial[lanes] {};
    int i = 0;

    for (; i + lanes <= count; i += lanes)
        for (int k = 0; k < lanes; ++k)
            partial[k] += term ((double) data[i + k]);

    double sum = 0.0;

    for (; i < count; ++i)
        sum += term ((double) data[i]);

    for (auto p : partial)
        sum += p;

    return sum;
}

//==============================================================================
/** The level of a whole buffer, and the mean magnitude of each 512-sample
    frame of its mono signal (the last may be short; none for buffers of
    512 samples or fewer). */
struct Levels
{
    float rmsDb = -100.0f;
    std::vector<float> frames;
};

/** Measures both in one pass: each stretch is summed for the level and cut
    into frames while it is in the cache, so a long track is read from
    memory once, not twice. */
Levels measureLevels (const juce::AudioBuffer<float>& buffer, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();
    const auto chunks = (n + stopCheckInterval - 1) / stopCheckInterval;
    const auto framed = n >= envelopeFrameLength + 1;
    const MonoReader mono (buffer);
    Levels result;

    // Each channel's stretches summed apart and added up in the order of a
    // pass through one channel after the other.
    std::vector<double> sumsOfSquares ((size_t) channels * (size_t) chunks);

    if (framed)
        result.frames.reserve ((size_t) ((n + envelopeFrameLength - 1) / envelopeFrameLength));

    std::array<float, envelopeFrameLength> frame;

    for (int c = 0; c < chunks; ++c)
    {
        if (stop())
            return {};

        const auto start = c * stopCheckInterval;
        const auto count = std::min (n - start, stopCheckInterval);

        for (int ch = 0; ch < channels; ++ch)
            sumsOfSquares[(size_t) (ch * chunks + c)] = laneSum (buffer.getReadPointer (ch) + start, count, [] (double x) { return x * x; });

        if (! framed)
            continue;

        for (auto from = start; from < start + count; from += envelopeFrameLength)
        {
            const auto length = std::min (envelopeFrameLength, n - from);
            mono.read (from, length, frame.data());
            const auto sum = laneSum (frame.data(), length, [] (double x) { return std::abs (x); });
            result.frames.push_back ((float) (sum / std::max (length, 1)));
        }
    }

    double sumOfSquares = 0.0;

    for (auto s : sumsOfSquares)
        sumOfSquares += s;

    const auto rms = (float) std::sqrt (sumOfSquares / ((double) channels * (double) n));
    result.rmsDb = rms > 0.0f ? std::max (20.0f * std::log10 (rms), -100.0f) : -100.0f;
    return result;
}

/** How much each frame's level rose above the level @p span frames earlier
    (levels before the first frame count as 0). With a span of 1 this is the
    onset envelope. */
std::vector<float> levelRises (const std::vector<float>& levels, int span)
{
    std::vector<float> rises (levels.size());

    for (size_t k = 0; k < levels.size(); ++k)
        rises[k] = std::max (levels[k] - (k >= (size_t) span ? levels[k - (size_t) span] : 0.0f), 0.0f);

    return rises;
}

//==============================================================================
std::vector<double> findOnsets (const std::vector<float>& envelope, double sampleRate)
{
    std::vector<double> onsets;
    const auto frames = (int) envelope.size();

    if (frames < 3)
        return onsets;

    float mean = 0.0f;

    for (auto v : envelope)
        mean += v;

    mean /= (float) frames;

    float variance = 0.0f;

    for (auto v : envelope)
        variance += (v - mean) * (v - mean);

    const auto threshold = mean + onsetThresholdDeviations * std::sqrt (variance / (float) frames);
    const auto minimumSpacing = minimumOnsetSpacingSeconds * sampleRate;

    for (int k = 1; k <= frames - 2 && onsets.size() < maximumOnsets; ++k)
    {
        const auto v = envelope[(size_t) k];

        if (v > threshold && v >= envelope[(size_t) (k - 1)] && v >= envelope[(size_t) (k + 1)])
        {
            const auto position = (double) k * envelopeFrameLength;

            if (onsets.empty() || position - onsets.back() >= minimumSpacing)
                onsets.push_back (position);
        }
    }

    return onsets;
}

std::vector<double> placeBeats (double firstOnset, float bpm, double sampleRate, juce::int64 numSamples)
{
    std::vector<double> beats;

    if (numSamples < 2 || bpm <= 1.0f)
        return beats;

    const auto samplesPerBeat = sampleRate * 60.0 / (double) bpm;

    if (samplesPerBeat <= 1.0)
        return beats;

    auto t = firstOnset;

    while (t > 0.0)
        t -= samplesPerBeat;

    for (; t < (double) numSamples; t += samplesPerBeat)
        if (t >= 0.0)
            beats.push_back (t);

    return beats;
}

//==============================================================================
TrackAnalysis analyzeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    TrackAnalysis result;
    const auto n = buffer.getNumSamples();

    if (n < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || buffer.getNumChannels() < 1)
        return result;

    result.sampleRate = sampleRate;
    result.durationSeconds = n / sampleRate;
    const auto levels = measureLevels (buffer, stop);
    result.rmsDb = levels.rmsDb;

    // The notes and chords the tempo and grid read lie below 2.5 kHz: one
    // mono signal at a fixed low rate serves them all. It is reduced from
    // the mono frames the onset bands are measured on, while they are in
    // the cache, so the track is not read from memory again for it.
    DecimatedMono::Builder reducer (n, sampleRate);
    const auto bands = OnsetBands::measure (buffer, sampleRate, stop, [&reducer] (const float* samples, int count)
                                            { reducer.add (samples, count); });
    const auto reduced = bands.numFrames() > 0 ? reducer.finish() : DecimatedMono::measure (buffer, sampleRate, stop);
    auto tempo = TempoEstimator::estimate (buffer, sampleRate, reduced, bands, stop);

    // The tempo search places the beats to a frame; the grid then follows
    // the attacks of the whole track, so it neither lags soft notes nor
    // walks off the beats over minutes.
    if (tempo.bpm > 0.0f)
    {
        const auto grid = BeatGridFit::fit (buffer, sampleRate, reduced, { sampleRate * 60.0 / (double) tempo.bpm, tempo.firstBeatSample }, stop);
        tempo.bpm = juce::jlimit (40.0f, 240.0f, (float) (sampleRate * 60.0 / grid.samplesPerBeat));
        tempo.firstBeatSample = grid.firstBeatSample;
    }

    result.bpm = tempo.bpm;
    result.onsets = findOnsets (levelRises (levels.frames, 1), sampleRate);

    if (! result.onsets.empty())
        result.firstOnsetSample = result.onsets.front();

    // The grid runs through the beat phase of the whole track, not from the
    // first onset: a pickup or a fill before the first downbeat is no beat.
    result.beats = placeBeats (tempo.firstBeatSample, result.bpm, sampleRate, n);

    const auto key = KeyEstimator::estimate (buffer, sampleRate, stop);
    result.key = key.key;
    result.minor = key.minor;
    result.keyConfidence = key.confidence;
    return result;
}
} // namespace

//==============================================================================
TrackAnalysis TrackAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    AnalysisStop neverStop (nullptr);
    return analyzeBuffer (buffer, sampleRate, neverStop);
}

TrackAnalysis TrackAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      const ShouldStop& shouldStop)
{
    AnalysisStop stop (&shouldStop);
    return analyzeBuffer (buffer, sampleRate, stop);
}
