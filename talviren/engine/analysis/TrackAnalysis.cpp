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

// Below this rate a file holds nothing the tempo, grid and key read (the
// snares' noise, the hats, notes up to C7), and its few samples stand for
// hours: the analysis's signals, a fixed number of values per second,
// would outgrow the samples a thousandfold (a 2 MB file whose header says
// 10 Hz took 2.6 GB and 23 s, and read a tempo in white noise). Such a
// file gets its level only.
constexpr double lowestAnalysedRate = 1000.0;

/** A sum in double over eight independent lanes, so the additions need not
    wait for one another, taken over a run of known length handed over in
    pieces of any length: the lanes take the run's samples up to its last
    whole group of eight, the rest is summed apart, and the total adds the
    rest, then the lanes, whatever the pieces were. */
class LaneSum
{
public:
    void start (int runLength) noexcept
    {
        std::fill (std::begin (partial), std::end (partial), 0.0);
        rest = 0.0;
        done = 0;
        grouped = runLength / lanes * lanes;
    }

    template <typename Term>
    void add (const float* data, int count, Term term) noexcept
    {
        int i = 0;

        for (; i < count && done < grouped && (done % lanes) != 0; ++i, ++done)
            partial[done % lanes] += term ((double) data[i]);

        // The whole groups, with the lanes held in registers.
        const auto groups = std::max (0, std::min ((count - i) / lanes, (grouped - done) / lanes));
        double p[lanes];
        std::copy (std::begin (partial), std::end (partial), p);

        for (int g = 0; g < groups; ++g, i += lanes)
            for (int k = 0; k < lanes; ++k)
                p[k] += term ((double) data[i + k]);

        std::copy (p, p + lanes, std::begin (partial));
        done += groups * lanes;

        for (; i < count; ++i, ++done)
        {
            if (done < grouped)
                partial[done % lanes] += term ((double) data[i]);
            else
                rest += term ((double) data[i]);
        }
    }

    double total() const noexcept
    {
        auto sum = rest;

        for (auto p : partial)
            sum += p;

        return sum;
    }

private:
    static constexpr int lanes = 8;
    double partial[lanes] {};
    double rest = 0.0;
    int done = 0, grouped = 0;
};

double square (double x) noexcept { return x * x; }
double magnitude (double x) noexcept { return std::abs (x); }

//==============================================================================
/** The level of a whole buffer, and the mean magnitude of each 512-sample
    frame of its mono signal (the last may be short; none for buffers of
    512 samples or fewer). */
struct Levels
{
    float rmsDb = -100.0f;
    std::vector<float> frames;
};

/** Measures both from the track handed over in order, a piece at a time,
    with its mono signal: each piece is summed for the level and the frames
    while it is in the cache, so the pass that reads the track for the
    onset bands serves this too. Each channel's stretches of 64k samples are
    summed apart and added up in the order of a pass through one channel
    after the other, so the level does not depend on the pieces. */
class LevelMeter
{
public:
    explicit LevelMeter (const juce::AudioBuffer<float>& b)
        : buffer (b),
          n (b.getNumSamples()),
          channels (b.getNumChannels()),
          chunks ((n + stopCheckInterval - 1) / stopCheckInterval),
          framed (n >= envelopeFrameLength + 1),
          sumsOfSquares ((size_t) channels * (size_t) chunks),
          channelSums ((size_t) channels)
    {
        if (framed)
            frames.reserve ((size_t) ((n + envelopeFrameLength - 1) / envelopeFrameLength));
    }

    /** Takes samples [start, start + count) with their mono signal; pieces come in order. */
    void add (int start, const float* mono, int count)
    {
        for (int done = 0; done < count;)
        {
            // Pieces end where frames do, and so where the 64k stretches do.
            const auto from = start + done;
            const auto inFrame = from % envelopeFrameLength;
            const auto piece = std::min (count - done, envelopeFrameLength - inFrame);
            const auto chunk = from / stopCheckInterval;
            const auto chunkEnd = std::min (n, (chunk + 1) * stopCheckInterval);

            for (int ch = 0; ch < channels; ++ch)
            {
                auto& sum = channelSums[(size_t) ch];

                if (from % stopCheckInterval == 0)
                    sum.start (chunkEnd - from);

                sum.add (buffer.getReadPointer (ch) + from, piece, square);

                if (from + piece == chunkEnd)
                    sumsOfSquares[(size_t) (ch * chunks + chunk)] = sum.total();
            }

            if (framed)
            {
                const auto frameEnd = std::min (n, from - inFrame + envelopeFrameLength);

                if (inFrame == 0)
                    frameSum.start (frameEnd - from);

                frameSum.add (mono + done, piece, magnitude);

                if (from + piece == frameEnd)
                    frames.push_back ((float) (frameSum.total() / std::max (frameEnd - (from - inFrame), 1)));
            }

            done += piece;
        }

        measured = start + count;
    }

    /** The levels, once the whole track has been added (none otherwise). */
    Levels finish()
    {
        Levels result;

        if (measured < n)
            return result;

        double sumOfSquares = 0.0;

        for (auto s : sumsOfSquares)
            sumOfSquares += s;

        const auto rms = (float) std::sqrt (sumOfSquares / ((double) channels * (double) n));
        result.rmsDb = rms > 0.0f ? std::max (20.0f * std::log10 (rms), -100.0f) : -100.0f;
        result.frames = std::move (frames);
        return result;
    }

private:
    const juce::AudioBuffer<float>& buffer;
    int n, channels, chunks;
    bool framed;
    std::vector<double> sumsOfSquares;
    std::vector<LaneSum> channelSums;
    LaneSum frameSum;
    std::vector<float> frames;
    int measured = 0;
};

/** Measures the levels in a pass of their own (when no onset bands are
    measured to share theirs). */
Levels measureLevels (const juce::AudioBuffer<float>& buffer, AnalysisStop& stop)
{
    const auto n = buffer.getNumSamples();
    const MonoReader mono (buffer);
    LevelMeter meter (buffer);
    std::vector<float> block ((size_t) std::min (n, stopCheckInterval));

    for (int start = 0; start < n; start += stopCheckInterval)
    {
        if (stop())
            return {};

        const auto count = std::min (n - start, stopCheckInterval);
        mono.read (start, count, block.data());
        meter.add (start, block.data(), count);
    }

    return meter.finish();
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

    if (sampleRate < lowestAnalysedRate)
    {
        result.rmsDb = measureLevels (buffer, stop).rmsDb;
        return result;
    }

    // The level, and the notes and chords the tempo and grid read (below
    // 2.5 kHz: one mono signal at a fixed low rate serves them all), are
    // measured on the mono frames the onset bands are measured on, while
    // they are in the cache, so the track is read from memory once.
    LevelMeter meter (buffer);
    DecimatedMono::Builder reducer (n, sampleRate);
    const auto bands = OnsetBands::measure (buffer, sampleRate, stop, [&meter, &reducer] (int start, const float* samples, int count)
                                            {
                                                meter.add (start, samples, count);
                                                reducer.add (samples, count);
                                            });
    const auto shared = bands.numFrames() > 0;
    const auto levels = shared ? meter.finish() : measureLevels (buffer, stop);
    result.rmsDb = levels.rmsDb;
    const auto reduced = shared ? reducer.finish() : DecimatedMono::measure (buffer, sampleRate, stop);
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
