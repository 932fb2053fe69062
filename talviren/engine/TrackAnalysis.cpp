#include "TrackAnalysis.h"

#include "DeckPlayer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
constexpr int envelopeFrameLength = 512;
constexpr int minimumTempoFrames = 16;
constexpr double fastestLagDivisor = 92160.0; // 180 BPM x 512 samples
constexpr double slowestLagDivisor = 35840.0; // 70 BPM x 512 samples
constexpr float minimumBpm = 40.0f;
constexpr float maximumBpm = 240.0f;

constexpr float onsetThresholdDeviations = 1.35f;
constexpr double minimumOnsetSpacingSeconds = 0.1;
constexpr size_t maximumOnsets = 256;

constexpr int keyFrameLength = 4096;
constexpr double keyWindowSeconds = 24.0;
constexpr int lowestKeyNote = 36;  // C2
constexpr int highestKeyNote = 84; // C6
constexpr double highestNoteFraction = 0.45;

// How often the long loops ask whether to stop, in samples.
constexpr int stopCheckInterval = 1 << 16;

/** Krumhansl-Kessler key profiles, by semitones above the tonic. */
constexpr float majorProfile[12] { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
constexpr float minorProfile[12] { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

/** Pearson correlation of the chroma read upwards from @p tonic against a profile. */
float normalisedCorrelation (const float* chroma, const float* profile, int tonic)
{
    float chromaMean = 0.0f, profileMean = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        chromaMean += chroma[i];
        profileMean += profile[i];
    }

    chromaMean /= 12.0f;
    profileMean /= 12.0f;

    float xy = 0.0f, xx = 0.0f, yy = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        const auto x = chroma[(tonic + i) % 12] - chromaMean;
        const auto y = profile[i] - profileMean;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }

    const auto d = std::sqrt (xx * yy);
    return d > 1.0e-9f ? xy / d : 0.0f;
}

/** Polls the caller's stop request and remembers a positive answer. */
class StopFlag
{
public:
    explicit StopFlag (const TrackAnalyzer::ShouldStop* fn) : shouldStop (fn) {}

    bool operator()()
    {
        if (! stopped && shouldStop != nullptr && *shouldStop && (*shouldStop)())
            stopped = true;

        return stopped;
    }

private:
    const TrackAnalyzer::ShouldStop* shouldStop;
    bool stopped = false;
};

/** The mean of a buffer's channels, read a block at a time. */
class MonoReader
{
public:
    explicit MonoReader (const juce::AudioBuffer<float>& buffer)
        : channels (buffer.getArrayOfReadPointers()),
          numChannels (buffer.getNumChannels())
    {
    }

    /** Writes mono samples [start, start + count) to @p destination. */
    void read (int start, int count, float* destination) const noexcept
    {
        std::copy (channels[0] + start, channels[0] + start + count, destination);

        for (int ch = 1; ch < numChannels; ++ch)
            for (int i = 0; i < count; ++i)
                destination[i] += channels[ch][start + i];

        if (numChannels > 1)
            for (int i = 0; i < count; ++i)
                destination[i] /= (float) numChannels;
    }

private:
    const float* const* channels;
    int numChannels;
};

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
float levelInDb (const juce::AudioBuffer<float>& buffer, StopFlag& stop)
{
    const auto n = buffer.getNumSamples();
    double sumOfSquares = 0.0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        for (juce::int64 start = 0; start < n; start += stopCheckInterval)
        {
            if (stop())
                return -100.0f;

            const auto count = (int) std::min ((juce::int64) n - start, (juce::int64) stopCheckInterval);
            sumOfSquares += laneSum (data + start, count, [] (double x) { return x * x; });
        }
    }

    const auto rms = (float) std::sqrt (sumOfSquares / ((double) buffer.getNumChannels() * (double) n));
    return rms > 0.0f ? std::max (20.0f * std::log10 (rms), -100.0f) : -100.0f;
}

/** Mean magnitude of each 512-sample frame (the last may be short); empty
    for buffers of 512 samples or fewer. */
std::vector<float> frameLevels (const juce::AudioBuffer<float>& buffer, StopFlag& stop)
{
    const auto n = buffer.getNumSamples();
    std::vector<float> levels;

    if (n < envelopeFrameLength + 1)
        return levels;

    const MonoReader mono (buffer);
    const auto frames = (int) (((juce::int64) n + envelopeFrameLength - 1) / envelopeFrameLength);
    levels.reserve ((size_t) frames);
    std::array<float, envelopeFrameLength> frame;

    for (int k = 0; k < frames; ++k)
    {
        if ((k & 127) == 0 && stop())
            return {};

        const auto start = k * envelopeFrameLength;
        const auto length = std::min (envelopeFrameLength, n - start);
        mono.read (start, length, frame.data());
        const auto sum = laneSum (frame.data(), length, [] (double x) { return std::abs (x); });
        levels.push_back ((float) (sum / std::max (length, 1)));
    }

    return levels;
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
/** Autocorrelation of the envelope at one lag, in frames. */
float envelopeCorrelation (const std::vector<float>& envelope, int lag)
{
    const auto frames = (int) envelope.size();

    if (lag < 1 || lag >= frames)
        return 0.0f;

    double sum = 0.0;

    for (int i = lag; i < frames; ++i)
        sum += (double) envelope[(size_t) i] * envelope[(size_t) (i - lag)];

    return (float) sum;
}

/** Where the correlation peak near @p centreLag lies, to a fraction of a frame. */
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

/** Refines a whole-frame beat period to a fraction of a frame.

    A steady beat whose period is not a whole number of frames repeats at
    two neighbouring lags, so the correlation mass near the lag gives the
    period; the peaks at multiples of the period give it ever more finely,
    since their spread stays the same while the lag grows. */
double refineBeatPeriod (const std::vector<float>& envelope, int coarseLag, StopFlag& stop)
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

        // Fewer frame pairs overlap at longer lags; compare like with like.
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

/** Tempo in BPM from the onset envelope, or 0 when it shows no beat. */
float estimateTempo (const std::vector<float>& envelope, double sampleRate, StopFlag& stop)
{
    if ((int) envelope.size() < minimumTempoFrames)
        return 0.0f;

    // Lags from the whole envelope's length on correlate nothing.
    const auto frames = (double) envelope.size();
    const auto minLag = (int) std::min (std::max (std::floor (sampleRate * 60.0 / fastestLagDivisor), 1.0), frames);
    const auto maxLag = (int) std::min (std::max (std::ceil (sampleRate * 60.0 / slowestLagDivisor), minLag + 1.0), frames);

    std::vector<float> r ((size_t) (maxLag + 2), 0.0f);

    for (int lag = std::max (minLag - 1, 1); lag <= maxLag + 1; ++lag)
    {
        if (stop())
            return 0.0f;

        r[(size_t) lag] = envelopeCorrelation (envelope, lag);
    }

    // A period between two whole frames spreads its correlation over the
    // neighbouring lags, so a lag is judged with its two neighbours.
    // Otherwise a beat of 34.5 frames would lose to its double at 69.
    float best = 0.0f;
    int bestLag = 0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto mass = r[(size_t) (lag - 1)] + r[(size_t) lag] + r[(size_t) (lag + 1)];

        if (mass > best)
        {
            best = mass;
            bestLag = lag;
        }
    }

    if (bestLag < 1 || best <= 1.0e-8f)
        return 0.0f;

    // Centre the refinement on the strongest of the three.
    if (r[(size_t) (bestLag + 1)] > r[(size_t) bestLag] && r[(size_t) (bestLag + 1)] >= r[(size_t) (bestLag - 1)])
        ++bestLag;
    else if (bestLag - 1 >= 1 && r[(size_t) (bestLag - 1)] > r[(size_t) bestLag])
        --bestLag;

    // The search range bounds the refined period too.
    const auto period = juce::jlimit ((double) minLag, (double) maxLag, refineBeatPeriod (envelope, bestLag, stop));
    const auto bpm = (float) (sampleRate * 60.0 / (period * envelopeFrameLength));
    return juce::jlimit (minimumBpm, maximumBpm, bpm);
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
double noteFrequency (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

/** Adds the Goertzel magnitude of each coefficient over one windowed frame. */
void addGoertzelMagnitudes (const std::vector<double>& windowed, const std::vector<double>& coefficients,
                            std::vector<double>& magnitudes)
{
    // Eight independent recurrences per pass keep the multiplier busy.
    constexpr int lanes = 8;
    const auto numNotes = (int) coefficients.size();

    for (int base = 0; base < numNotes; base += lanes)
    {
        const auto count = std::min (lanes, numNotes - base);
        double c[lanes] {}, s1[lanes] {}, s2[lanes] {};

        for (int k = 0; k < count; ++k)
            c[k] = coefficients[(size_t) (base + k)];

        for (auto x : windowed)
        {
            for (int k = 0; k < lanes; ++k)
            {
                const auto s = (x - s2[k]) + c[k] * s1[k];
                s2[k] = s1[k];
                s1[k] = s;
            }
        }

        for (int k = 0; k < count; ++k)
        {
            const auto power = std::max (s1[k] * s1[k] + s2[k] * s2[k] - c[k] * s1[k] * s2[k], 0.0);
            magnitudes[(size_t) (base + k)] += std::sqrt (power);
        }
    }
}

/** How far the key window can be decimated: by a power of two up to 8
    while the highest analysed note stays below a quarter of the reduced rate,
    where the decimation filter has long stopped letting anything through. */
int keyDecimationFactor (double sampleRate)
{
    const auto highest = noteFrequency (highestKeyNote + 1);
    int factor = 1;

    while (factor < 8 && sampleRate / (factor * 2) >= 4.0 * highest)
        factor *= 2;

    return factor;
}

/** Gain of the decimation filter (four box filters of @p factor samples) at
    @p frequency; its zeros sit on the bands that would alias onto the notes. */
double decimationGain (double frequency, double sampleRate, int factor)
{
    if (factor == 1)
        return 1.0;

    const auto x = juce::MathConstants<double>::pi * frequency / sampleRate;
    return std::pow (std::abs (std::sin (x * factor) / (factor * std::sin (x))), 4.0);
}

/** The first @p length samples of the mono signal, low-passed and decimated
    by @p factor; sample j is centred on input sample j x factor. */
std::vector<double> decimatedMono (const juce::AudioBuffer<float>& buffer, int length, int factor, StopFlag& stop)
{
    std::vector<float> input ((size_t) length);
    MonoReader (buffer).read (0, length, input.data());

    if (factor == 1)
        return { input.begin(), input.end() };

    // Four box filters in a row: a short kernel whose response falls to
    // zero on every multiple of the reduced rate.
    std::vector<double> kernel (1, 1.0);

    for (int stage = 0; stage < 4; ++stage)
    {
        std::vector<double> next (kernel.size() + (size_t) factor - 1, 0.0);

        for (size_t i = 0; i < kernel.size(); ++i)
            for (int k = 0; k < factor; ++k)
                next[i + (size_t) k] += kernel[i] / factor;

        kernel.swap (next);
    }

    // Zero padding on both sides keeps the filter loop free of edge tests.
    const auto taps = (int) kernel.size();
    const auto half = taps / 2;
    input.insert (input.begin(), (size_t) half, 0.0f);
    input.resize (input.size() + (size_t) (half + 8 * factor), 0.0f);

    const auto outLength = length / factor;
    std::vector<double> out ((size_t) outLength + 8, 0.0);

    // Eight outputs at a time: independent sums the processor overlaps.
    for (int j = 0; j < outLength; j += 8)
    {
        if ((j & 4095) == 0 && stop())
            return {};

        double sum[8] {};
        const auto* x = input.data() + (size_t) j * (size_t) factor;

        for (int t = 0; t < taps; ++t)
            for (int k = 0; k < 8; ++k)
                sum[k] += kernel[(size_t) t] * x[k * factor + t];

        std::copy (sum, sum + 8, out.begin() + j);
    }

    out.resize ((size_t) outLength);
    return out;
}

/** Mean Goertzel magnitude per note over the key window's frames. Holds
    the notes lowestKeyNote - 1 .. highestKeyNote + 1 (the outer two only as
    neighbours); a note at or above 0.45 x the rate stays negative.

    Each frame spans 4096 input samples under a Hann window; the filters
    run on the decimated signal, which measures the same spectrum at a
    fraction of the cost (the decimation filter's droop is divided out). */
std::vector<double> meanNoteMagnitudes (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                        int windowLength, StopFlag& stop)
{
    const auto firstNote = lowestKeyNote - 1;
    const auto lastNote = highestKeyNote + 1;
    const auto factor = keyDecimationFactor (sampleRate);
    const auto reducedRate = sampleRate / factor;
    const auto frameLength = keyFrameLength / factor;
    std::vector<double> coefficients, gains;

    for (int m = firstNote; m <= lastNote; ++m)
    {
        const auto f = noteFrequency (m);

        if (f >= highestNoteFraction * sampleRate)
            break;

        coefficients.push_back (2.0 * std::cos (juce::MathConstants<double>::twoPi * f / reducedRate));
        gains.push_back (decimationGain (f, sampleRate, factor));
    }

    std::vector<double> magnitudes ((size_t) (lastNote - firstNote + 1), -1.0);

    if (coefficients.empty())
        return magnitudes;

    const auto frames = (windowLength - keyFrameLength) / keyFrameLength + 1;
    const auto signal = decimatedMono (buffer, frames * keyFrameLength, factor, stop);

    if (signal.empty())
        return magnitudes;

    std::vector<double> window ((size_t) frameLength), windowed ((size_t) frameLength);

    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * j / (frameLength - 1));

    std::vector<double> sums (coefficients.size(), 0.0);

    for (int frame = 0; frame < frames; ++frame)
    {
        if (stop())
            return magnitudes;

        const auto* x = signal.data() + (size_t) frame * (size_t) frameLength;

        for (int j = 0; j < frameLength; ++j)
            windowed[(size_t) j] = x[j] * window[(size_t) j];

        addGoertzelMagnitudes (windowed, coefficients, sums);
    }

    for (size_t i = 0; i < sums.size(); ++i)
        magnitudes[i] = sums[i] / (frames * gains[i]);

    return magnitudes;
}

/** Pitch-class profile of the notes that stand out as spectral peaks.

    A bare sum of note magnitudes credits every pitch class with the leakage
    of its neighbours and with any broadband energy, so a plain triad can
    read as another key and noise reads as a key at all. Here a note counts
    only when it is a local maximum among its semitone neighbours and stands
    well above the lower quartile of the notes within half an octave (the
    margin grows for short windows, whose averages are noisier), and it
    counts by how far it stands above that floor. */
std::array<float, 12> tonalChroma (const std::vector<double>& magnitudes, int frames)
{
    std::array<float, 12> chroma {};
    const auto firstNote = lowestKeyNote - 1;
    const auto numNotes = (int) magnitudes.size();
    const auto margin = 2.0 + 6.0 / std::sqrt ((double) frames);

    auto magnitudeOf = [&] (int note)
    {
        const auto index = note - firstNote;
        return index >= 0 && index < numNotes ? magnitudes[(size_t) index] : -1.0;
    };

    std::array<double, 128> salience {};
    double strongest = 0.0;

    for (int m = lowestKeyNote; m <= highestKeyNote; ++m)
    {
        const auto value = magnitudeOf (m);

        if (value <= 0.0 || value < magnitudeOf (m - 1) || value < magnitudeOf (m + 1))
            continue;

        std::array<double, 13> neighbourhood {};
        int count = 0;

        for (int k = m - 6; k <= m + 6; ++k)
            if (const auto v = magnitudeOf (k); v >= 0.0)
                neighbourhood[(size_t) count++] = v;

        // At most 13 values: an insertion sort (GCC's range analysis misreads
        // std::sort's heap fallback on a fixed-size array as out of bounds).
        for (int a = 1; a < count; ++a)
            for (auto b = (size_t) a; b > 0 && neighbourhood[b - 1] > neighbourhood[b]; --b)
                std::swap (neighbourhood[b - 1], neighbourhood[b]);
        const auto floor = neighbourhood[(size_t) (count / 4)];

        if (value <= margin * floor)
            continue;

        salience[(size_t) m] = value - floor;
        strongest = std::max (strongest, salience[(size_t) m]);
    }

    if (strongest <= 0.0)
        return chroma;

    for (int m = lowestKeyNote; m <= highestKeyNote; ++m)
    {
        const auto s = salience[(size_t) m] / strongest;

        // Far sidelobes of loud notes can pass the test above; at 40 dB
        // below the strongest peak they carry no information.
        if (s >= 0.01)
            chroma[(size_t) (m % 12)] += (float) s;
    }

    return chroma;
}

struct KeyEstimate
{
    int key = -1;
    bool minor = false;
    float confidence = 0.0f;
};

KeyEstimate estimateKey (const juce::AudioBuffer<float>& buffer, double sampleRate, StopFlag& stop)
{
    const auto n = (juce::int64) buffer.getNumSamples();
    const auto seconds = sampleRate * keyWindowSeconds;
    const auto window = seconds >= (double) n ? n : (juce::int64) std::llround (seconds);

    if (window < keyFrameLength)
        return {};

    const auto frames = (int) ((window - keyFrameLength) / keyFrameLength + 1);
    const auto magnitudes = meanNoteMagnitudes (buffer, sampleRate, (int) window, stop);

    if (stop())
        return {};

    const auto chroma = tonalChroma (magnitudes, frames);
    float total = 0.0f;

    for (auto v : chroma)
        total += v;

    if (total <= 1.0e-6f)
        return {};

    float best = -2.0f, secondBest = -2.0f;
    KeyEstimate winner;

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        for (int mode = 0; mode < 2; ++mode)
        {
            const auto score = normalisedCorrelation (chroma.data(), mode == 0 ? majorProfile : minorProfile, tonic);

            if (score > best)
            {
                secondBest = best;
                best = score;
                winner.key = tonic;
                winner.minor = mode == 1;
            }
            else if (score > secondBest)
            {
                secondBest = score;
            }
        }
    }

    if (winner.key >= 0)
        winner.confidence = juce::jlimit (0.0f, 1.0f, 2.0f * (best - secondBest + 0.15f));

    return winner;
}

TrackAnalysis analyzeBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, StopFlag& stop)
{
    TrackAnalysis result;
    const auto n = buffer.getNumSamples();

    if (n < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate) || buffer.getNumChannels() < 1)
        return result;

    result.sampleRate = sampleRate;
    result.durationSeconds = n / sampleRate;
    result.rmsDb = levelInDb (buffer, stop);

    // A short beat that straddles two frames shows only part of its rise in
    // a one-frame difference, so beats would seem accented by where they
    // fall within a frame; the tempo uses the rise over two frames, which
    // holds a beat's whole rise wherever it falls.
    const auto levels = frameLevels (buffer, stop);
    result.bpm = estimateTempo (levelRises (levels, 2), sampleRate, stop);
    result.onsets = findOnsets (levelRises (levels, 1), sampleRate);

    if (! result.onsets.empty())
        result.firstOnsetSample = result.onsets.front();

    result.beats = placeBeats (result.firstOnsetSample, result.bpm, sampleRate, n);

    const auto key = estimateKey (buffer, sampleRate, stop);
    result.key = key.key;
    result.minor = key.minor;
    result.keyConfidence = key.confidence;
    return result;
}
} // namespace

//==============================================================================
TrackAnalysis TrackAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    StopFlag neverStop (nullptr);
    return analyzeBuffer (buffer, sampleRate, neverStop);
}

TrackAnalysis TrackAnalyzer::analyze (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                      const ShouldStop& shouldStop)
{
    StopFlag stop (&shouldStop);
    return analyzeBuffer (buffer, sampleRate, stop);
}

//==============================================================================
TrackAnalysis DeckPlayer::analyzeFullMixAroundPlayhead (double) const
{
    const auto full = loadSlot (0);

    if (full == nullptr || full->buffer.getNumSamples() < 2 || ! (full->sampleRate > 0.0) || ! std::isfinite (full->sampleRate))
        return {};

    const auto n = full->buffer.getNumSamples();
    const auto rate = full->sampleRate;
    const auto windowSamples = 8.0 * rate;
    const auto wanted = windowSamples >= (double) n ? n : std::max ((int) std::lround (windowSamples), keyFrameLength);
    const auto length = std::min (wanted, n);

    // Play positions count samples at the rate of the first usable lane.
    auto referenceRate = 44100.0;

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto audio = loadSlot (lane);

        if (audio != nullptr && audio->buffer.getNumSamples() > 1 && audio->sampleRate > 0.0)
        {
            referenceRate = audio->sampleRate;
            break;
        }
    }

    const auto playPosition = lastPosition.load (std::memory_order_acquire) * rate / referenceRate;
    const auto centre = std::isfinite (playPosition) ? std::llround (juce::jlimit (0.0, (double) n, playPosition)) : 0;
    const auto start = (int) juce::jlimit ((juce::int64) 0, (juce::int64) (n - length), (juce::int64) centre - length / 2);

    juce::AudioBuffer<float> window (full->buffer.getNumChannels(), length);

    if (full->buffer.hasBeenCleared())
        window.clear();
    else
        for (int ch = 0; ch < window.getNumChannels(); ++ch)
            window.copyFrom (ch, 0, full->buffer, ch, start, length);

    return TrackAnalyzer::analyze (window, rate);
}
