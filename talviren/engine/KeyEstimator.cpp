#include "KeyEstimator.h"

#include "MonoReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr int keyFrameLength = 4096;
constexpr double keyWindowSeconds = 24.0;
constexpr double highestNoteFraction = 0.45;

/** The notes one chroma is measured on, and how finely. */
struct NoteRange
{
    int lowest;      ///< MIDI note
    int highest;     ///< MIDI note
    int frameLength; ///< input samples per frame: low notes need long frames to part semitones
    int maxFactor;   ///< how far the signal may be decimated first
};

constexpr NoteRange chordNotes { 36, 84, 4 * keyFrameLength, 8 }; // C2..C6
constexpr NoteRange bassNotes { 28, 55, 4 * keyFrameLength, 32 }; // E1..G3

// The first seconds of a track usually sound its tonic: the bass notes
// there count this many times over.
constexpr double openingSeconds = 4.0;
constexpr double openingWeight = 3.0;

// How much the bass line's fit to a key's usual bass roots adds to the
// chords' fit to its profile.
constexpr float bassWeight = 0.6f;

/** Krumhansl-Kessler key profiles, by semitones above the tonic. */
constexpr float majorProfile[12] { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
constexpr float minorProfile[12] { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

/** How often each scale degree carries the bass in a key: mostly the
    tonic, then the roots of the other main chords (major: V, IV, vi, ii;
    minor: V or v, iv, VI, VII, III). */
constexpr float majorBassProfile[12] { 1.0f, 0.05f, 0.35f, 0.05f, 0.25f, 0.7f, 0.05f, 0.8f, 0.05f, 0.5f, 0.15f, 0.05f };
constexpr float minorBassProfile[12] { 1.0f, 0.05f, 0.15f, 0.5f, 0.05f, 0.6f, 0.05f, 0.75f, 0.6f, 0.05f, 0.55f, 0.05f };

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
int keyDecimationFactor (double sampleRate, const NoteRange& range)
{
    const auto highest = noteFrequency (range.highest + 1);
    int factor = 1;

    while (factor < range.maxFactor && sampleRate / (factor * 2) >= 4.0 * highest)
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
std::vector<double> decimatedMono (const juce::AudioBuffer<float>& buffer, int length, int factor, AnalysisStop& stop)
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

/** Mean Goertzel magnitude per note over the key window's frames, the
    frames of the opening seconds counting openingWeight times. Holds the
    notes range.lowest - 1 .. range.highest + 1 (the outer two only as
    neighbours); a note at or above 0.45 x the rate stays negative.

    Each frame spans range.frameLength input samples under a Hann window;
    the filters run on the decimated signal, which measures the same
    spectrum at a fraction of the cost (the decimation filter's droop is
    divided out). */
std::vector<double> meanNoteMagnitudes (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                        int windowLength, const NoteRange& range, AnalysisStop& stop)
{
    const auto firstNote = range.lowest - 1;
    const auto lastNote = range.highest + 1;
    const auto factor = keyDecimationFactor (sampleRate, range);
    const auto reducedRate = sampleRate / factor;
    const auto frameLength = range.frameLength / factor;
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
    const auto frames = windowLength / range.frameLength;

    if (coefficients.empty() || frames < 1)
        return magnitudes;

    const auto signal = decimatedMono (buffer, frames * range.frameLength, factor, stop);

    if (signal.empty())
        return magnitudes;

    std::vector<double> window ((size_t) frameLength), windowed ((size_t) frameLength);

    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * j / (frameLength - 1));

    std::vector<double> sums (coefficients.size(), 0.0), frameMagnitudes (coefficients.size());
    double totalWeight = 0.0;

    for (int frame = 0; frame < frames; ++frame)
    {
        if (stop())
            return magnitudes;

        const auto* x = signal.data() + (size_t) frame * (size_t) frameLength;

        for (int j = 0; j < frameLength; ++j)
            windowed[(size_t) j] = x[j] * window[(size_t) j];

        std::fill (frameMagnitudes.begin(), frameMagnitudes.end(), 0.0);
        addGoertzelMagnitudes (windowed, coefficients, frameMagnitudes);
        const auto weight = (double) frame * range.frameLength < openingSeconds * sampleRate ? openingWeight : 1.0;

        for (size_t i = 0; i < sums.size(); ++i)
            sums[i] += weight * frameMagnitudes[i];

        totalWeight += weight;
    }

    for (size_t i = 0; i < sums.size(); ++i)
        magnitudes[i] = sums[i] / (totalWeight * gains[i]);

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
std::array<float, 12> tonalChroma (const std::vector<double>& noteMagnitudes, int frames, const NoteRange& range)
{
    std::array<float, 12> chroma {};
    const auto& magnitudes = noteMagnitudes;
    const auto firstNote = range.lowest - 1;
    const auto numNotes = (int) magnitudes.size();
    const auto margin = 2.0 + 6.0 / std::sqrt ((double) frames);

    auto magnitudeOf = [&] (int note)
    {
        const auto index = note - firstNote;
        return index >= 0 && index < numNotes ? magnitudes[(size_t) index] : -1.0;
    };

    std::array<double, 128> salience {};
    double strongest = 0.0;

    for (int m = range.lowest; m <= range.highest; ++m)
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

    // The third partial of a note sounds a fifth above it and the fifth
    // partial a major third: harmonic tones lend every chord the colour of
    // its dominant and of the major mode. From the lowest note upwards,
    // each note takes out of the notes of its partials 2..6 part of what a
    // tone with partials falling as 1/h would put there.
    {
        constexpr double overtoneShare = 0.5;
        constexpr int partialOffsets[] { 12, 19, 24, 28, 31 };

        for (int m = range.lowest; m <= range.highest; ++m)
            if (salience[(size_t) m] > 0.0)
                for (int h = 2; h <= 6; ++h)
                    if (const auto t = m + partialOffsets[h - 2]; t <= range.highest)
                        salience[(size_t) t] = std::max (salience[(size_t) t] - overtoneShare * salience[(size_t) m] / h, 0.0);

        strongest = 0.0;

        for (auto v : salience)
            strongest = std::max (strongest, v);
    }

    if (strongest <= 0.0)
        return chroma;

    for (int m = range.lowest; m <= range.highest; ++m)
    {
        const auto s = salience[(size_t) m] / strongest;

        // Far sidelobes of loud notes can pass the test above; at 40 dB
        // below the strongest peak they carry no information.
        if (s >= 0.01)
            chroma[(size_t) (m % 12)] += (float) s;
    }

    return chroma;
}
} // namespace

//==============================================================================
KeyEstimator::Estimate KeyEstimator::estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = (juce::int64) buffer.getNumSamples();
    const auto seconds = sampleRate * keyWindowSeconds;
    const auto window = seconds >= (double) n ? n : (juce::int64) std::llround (seconds);

    if (window < keyFrameLength)
        return {};

    // Long frames part the semitones of the lower chord tones; a window
    // too short for one still gets a coarser look.
    auto chords = chordNotes;

    if (window < chords.frameLength)
        chords.frameLength = keyFrameLength;

    const auto frames = (int) (window / chords.frameLength);
    const auto chroma = tonalChroma (meanNoteMagnitudes (buffer, sampleRate, (int) window, chords, stop), frames, chords);
    float total = 0.0f;

    for (auto v : chroma)
        total += v;

    if (stop() || total <= 1.0e-6f)
        return {};

    // The bass line, measured finely enough to part its semitones, names
    // the tonic where the chords alone leave a relative or a neighbouring
    // key as likely (C-G-Am-F and Am-F-C-G sound the same notes).
    std::array<float, 12> bass {};
    float bassTotal = 0.0f;

    if (const auto bassFrames = (int) (window / bassNotes.frameLength); bassFrames >= 1)
    {
        bass = tonalChroma (meanNoteMagnitudes (buffer, sampleRate, (int) window, bassNotes, stop), bassFrames, bassNotes);

        for (auto v : bass)
            bassTotal += v;
    }

    if (stop())
        return {};

    const auto weightOfBass = bassTotal > 1.0e-6f ? bassWeight : 0.0f;
    float best = -2.0f, secondBest = -2.0f;
    Estimate winner;

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        for (int mode = 0; mode < 2; ++mode)
        {
            auto score = normalisedCorrelation (chroma.data(), mode == 0 ? majorProfile : minorProfile, tonic);

            if (weightOfBass > 0.0f)
                score += weightOfBass * normalisedCorrelation (bass.data(), mode == 0 ? majorBassProfile : minorBassProfile, tonic);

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
        winner.confidence = juce::jlimit (0.0f, 1.0f, 2.0f * ((best - secondBest) / (1.0f + weightOfBass) + 0.15f));

    return winner;
}
