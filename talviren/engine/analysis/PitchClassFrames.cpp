#include "engine/analysis/PitchClassFrames.h"

#include "engine/analysis/MonoReader.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int lowestNote = 28;   // E1, the lowest string of a bass
constexpr int highestNote = 96;  // C7
constexpr int bassCeiling = 52;  // E3: notes below carry the bass line
constexpr int longestFrameOrder = 12;
constexpr int shortestFrameOrder = 8;
constexpr int hopsPerFrame = 4;

// A note's floor is the lower quartile of the bins within three semitones
// of it (at least 8 bins, at most 32: a short stab's peak is broad, and the
// neighbourhood must reach past it).
constexpr double floorSemitones = 3.0;
constexpr double floorMinimumBins = 8.0;
constexpr double floorMaximumBins = 32.0;

// A note counts where its peak stands this many times above its floor; it
// is clear where it stands higher still. Noise and drums almost never give
// a clear peak, while the loud tones of any chord do.
constexpr float notePeakRatio = 6.0f;
constexpr float clearPeakRatio = 12.0f;

// A peak a millionth (-120 dB) of the frame's loudest bin or less is the
// transform's rounding, not a note: a constant signal (a DC offset, a
// stuck converter) leaves rounding peaks of 5e-8 of its own bin over a
// floor of exact zeros, which the ratios above took for a chord.
constexpr float roundingShare = 1.0e-6f;

// Overtones 2..8 of a note, in semitones above it.
constexpr int partialOffsets[] { 12, 19, 24, 28, 31, 34, 36 };

double noteFrequency (int midiNote)
{
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

/** Input samples per reduced sample, which bring the rate to 5512.5 Hz (or
    leave it when lower): notes up to C7 and their first partials stay below
    the reduced rate's band edge, and a frame of a given length lasts the
    same time, with the same bins, at every rate (8 at 44.1 kHz, 8.707 at
    48 kHz). */
double decimationFactor (double sampleRate)
{
    return std::max (1.0, sampleRate / 5512.5);
}

/** The cumulative distribution of the sum of four uniform numbers in
    [0, 1): the area of four box filters in a row, of unit width, up to @p x. */
double fourBoxesArea (double x)
{
    if (x <= 0.0)
        return 0.0;

    if (x >= 4.0)
        return 1.0;

    constexpr double binomial[] { 1.0, 4.0, 6.0, 4.0, 1.0 };
    double sum = 0.0;

    for (int k = 0; k <= (int) x; ++k)
    {
        const auto y = (x - k) * (x - k);
        sum += (k % 2 == 0 ? 1.0 : -1.0) * binomial[k] * y * y;
    }

    return sum / 24.0;
}

/** Mono samples [from, from + count) of the stretch of @p length samples
    that starts at @p start, with zeros outside the stretch: the filters
    read a block of it at a time, with their reach on either side, so a
    long stretch is never held (and faulted in) whole. */
void readStretch (const MonoReader& mono, int start, int length, int from, int count, float* destination)
{
    std::fill (destination, destination + count, 0.0f);
    const auto first = std::max (from, 0), last = std::min (from + count, length);

    if (first < last)
        mono.read (start + first, last - first, destination + (first - from));
}

// Output samples the filters make from one block of input.
constexpr int outputsPerBlock = 4096;

/** The signal low-passed by four box filters of @p factor input samples in
    a row and decimated by that fractional factor: output j is centred on
    input position j x factor, and input sample i, standing for the span
    [i - 0.5, i + 0.5), weighs the kernel's area over that span. The
    weights come from tables for 256 places between two input samples. */
std::vector<float> decimatedByFraction (const MonoReader& mono, int start, int length, double factor, AnalysisStop& stop)
{
    constexpr int phases = 256;
    const auto reach = (int) std::ceil (2.0 * factor + 0.5) + 1;
    const auto taps = 2 * reach + 1;
    std::vector<double> weights ((size_t) (phases * taps));

    for (int q = 0; q < phases; ++q)
    {
        const auto offset = (double) q / phases;

        for (int t = 0; t < taps; ++t)
        {
            // Input sample (base - reach + t) around a centre at base + offset.
            const auto from = (t - reach - 0.5 - offset) / factor + 2.0;
            weights[(size_t) (q * taps + t)] = fourBoxesArea (from + 1.0 / factor) - fourBoxesArea (from);
        }
    }

    const auto outLength = (int) std::floor (length / factor);
    std::vector<float> out ((size_t) outLength);
    std::vector<float> block ((size_t) std::ceil (outputsPerBlock * factor) + (size_t) taps + 2);
    int blockBase = 0; // the input sample block[0] holds, plus reach

    for (int j = 0; j < outLength; ++j)
    {
        if ((j & 4095) == 0 && stop())
            return {};

        if (j % outputsPerBlock == 0)
        {
            blockBase = (int) std::floor (j * factor);
            readStretch (mono, start, length, blockBase - reach, (int) block.size(), block.data());
        }

        const auto centre = j * factor;
        auto base = (int) std::floor (centre);
        auto q = (int) std::lround ((centre - base) * phases);

        if (q == phases)
        {
            ++base;
            q = 0;
        }

        const auto* x = block.data() + (base - blockBase); // x[t] is input sample base - reach + t
        const auto* w = weights.data() + (size_t) (q * taps);
        double sum = 0.0;

        for (int t = 0; t < taps; ++t)
            sum += w[t] * x[t];

        out[(size_t) j] = (float) sum;
    }

    return out;
}

/** @p length samples of the mono signal from @p start on, low-passed by
    four box filters of @p factorInSamples samples (zeros on every multiple
    of the reduced rate, where aliases would come from) and decimated. */
std::vector<float> decimatedMono (const juce::AudioBuffer<float>& buffer, int start, int length, double factorInSamples, AnalysisStop& stop)
{
    const MonoReader mono (buffer);

    if (factorInSamples == 1.0)
    {
        std::vector<float> input ((size_t) length);
        mono.read (start, length, input.data());
        return input;
    }

    if (factorInSamples != std::floor (factorInSamples))
        return decimatedByFraction (mono, start, length, factorInSamples, stop);

    const auto factor = (int) factorInSamples;

    std::vector<double> kernel (1, 1.0);

    for (int stage = 0; stage < 4; ++stage)
    {
        std::vector<double> next (kernel.size() + (size_t) factor - 1, 0.0);

        for (size_t i = 0; i < kernel.size(); ++i)
            for (int k = 0; k < factor; ++k)
                next[i + (size_t) k] += kernel[i] / factor;

        kernel.swap (next);
    }

    // Each block holds the filter's reach on both sides (zeros beyond the
    // stretch), which keeps the filter loop free of edge tests.
    const auto taps = (int) kernel.size();
    const auto half = taps / 2;
    const auto outLength = length / factor;
    std::vector<float> out ((size_t) outLength);
    std::vector<float> block ((size_t) (outputsPerBlock * factor + taps));

    for (int from = 0; from < outLength; from += outputsPerBlock)
    {
        readStretch (mono, start, length, from * factor - half, (int) block.size(), block.data());

        // Eight outputs at a time: independent sums the processor overlaps.
        for (int j = from; j < std::min (from + outputsPerBlock, outLength); j += 8)
        {
            if ((j & 4095) == 0 && stop())
                return {};

            double sum[8] {};
            const auto* x = block.data() + (size_t) (j - from) * (size_t) factor;

            for (int t = 0; t < taps; ++t)
                for (int k = 0; k < 8; ++k)
                    sum[k] += kernel[(size_t) t] * x[k * factor + t];

            for (int k = 0; k < 8 && j + k < outLength; ++k)
                out[(size_t) (j + k)] = (float) sum[k];
        }
    }

    return out;
}

/** Where each note is looked for in a frame's spectrum. */
struct NoteBins
{
    int note;
    int peakFirst, peakLast;   ///< bins within a third of a semitone of the note
    int floorFirst, floorLast; ///< bins of its neighbourhood
    float droop;               ///< gain of the decimation filter at the note
};

std::vector<NoteBins> noteBinsFor (double reducedRate, int fftSize, double factor)
{
    std::vector<NoteBins> notes;
    const auto binHz = reducedRate / fftSize;
    const auto lastBin = fftSize / 2 - 1;

    for (int m = lowestNote; m <= highestNote; ++m)
    {
        const auto f = noteFrequency (m);
        const auto centre = f / binHz;

        // Semitones must lie at least two bins apart, and the note below
        // the band edge.
        if (centre * (std::pow (2.0, 1.0 / 12.0) - 1.0) < 2.0)
            continue;

        if (f >= 0.45 * reducedRate)
            break;

        NoteBins b;
        b.note = m;
        b.peakFirst = (int) std::floor (centre * std::pow (2.0, -1.0 / 36.0));
        b.peakLast = std::min ((int) std::ceil (centre * std::pow (2.0, 1.0 / 36.0)), lastBin);
        const auto reach = juce::jlimit (floorMinimumBins, floorMaximumBins, centre * (std::pow (2.0, floorSemitones / 12.0) - 1.0));
        b.floorFirst = std::max ((int) std::floor (centre - reach), 1);
        b.floorLast = std::min ((int) std::ceil (centre + reach), lastBin);

        const auto x = juce::MathConstants<double>::pi * f / (reducedRate * factor);
        b.droop = factor == 1 ? 1.0f : (float) std::pow (std::abs (std::sin (x * factor) / (factor * std::sin (x))), 4.0);
        notes.push_back (b);
    }

    return notes;
}

/** What one frame's spectrum holds, note by note. */
class FrameAnalysis
{
public:
    explicit FrameAnalysis (std::vector<NoteBins> noteBins)
        : notes (std::move (noteBins)),
          amplitude (notes.size()), floors (notes.size()), salience (notes.size()), own (notes.size())
    {
    }

    bool empty() const noexcept { return notes.empty(); }

    /** Measures one magnitude spectrum of @p bins bins into @p frames. */
    void add (const float* spectrum, int bins, PitchClassFrames::Frames& frames)
    {
        const auto numNotes = (int) notes.size();
        const auto rounding = roundingShare * *std::max_element (spectrum, spectrum + bins);

        // Each note's peak.
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& b = notes[i];
            float top = 0.0f;

            for (int k = b.peakFirst; k <= b.peakLast; ++k)
                top = std::max (top, spectrum[k]);

            amplitude[i] = top / b.droop;
        }

        // Only local maxima among the semitones count (the skirt of a loud
        // note's peak can clear the floor on its neighbours), and only
        // where they stand well above the floor of their neighbourhood.
        for (int i = 0; i < numNotes; ++i)
        {
            const auto a = amplitude[(size_t) i];
            const auto below = i > 0 ? amplitude[(size_t) i - 1] : 0.0f;
            const auto above = i + 1 < numNotes ? amplitude[(size_t) i + 1] : 0.0f;
            floors[(size_t) i] = 0.0f;
            salience[(size_t) i] = own[(size_t) i] = 0.0f;

            if (a <= 0.0f || a < below || a <= above)
                continue;

            const auto& b = notes[(size_t) i];
            scratch.assign (spectrum + b.floorFirst, spectrum + b.floorLast + 1);
            const auto quartile = scratch.begin() + (std::ptrdiff_t) (scratch.size() / 4);
            std::nth_element (scratch.begin(), quartile, scratch.end());
            floors[(size_t) i] = *quartile / b.droop;

            if (a > notePeakRatio * floors[(size_t) i] && a * b.droop > rounding)
                salience[(size_t) i] = own[(size_t) i] = a;
        }

        removeOvertones();

        PitchClassFrames::Chroma chroma {}, bass {};
        std::uint16_t clear = 0;

        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto pitchClass = (size_t) (notes[i].note % 12);

            if (notes[i].note < bassCeiling)
            {
                bass[pitchClass] += salience[i];
            }
            else
            {
                chroma[pitchClass] += salience[i];

                if (salience[i] > 0.0f && amplitude[i] >= clearPeakRatio * floors[i])
                    clear = (std::uint16_t) (clear | (1u << pitchClass));
            }
        }

        frames.notes.push_back (chroma);
        frames.bass.push_back (bass);
        frames.clear.push_back (clear);
    }

private:
    /** From the lowest note up, each note takes out of the notes of its
        partials what its overtones put there: as much as a tone with
        partials falling as 1/h would, but never more than the partial
        below measured continues to (a bass falls faster than 1/h and must
        not swallow the chord tones on its upper partials). A third or a
        fifth from an overtone would lend a minor chord a major third, or
        any chord its dominant. */
    void removeOvertones()
    {
        const auto numNotes = (int) notes.size();
        const auto first = notes.front().note;

        for (int i = 0; i < numNotes; ++i)
        {
            const auto s = own[(size_t) i];

            if (s <= 0.0f)
                continue;

            auto previous = s;

            for (int h = 2; h <= 8; ++h)
            {
                const auto target = notes[(size_t) i].note + partialOffsets[h - 2] - first;

                if (target >= numNotes)
                    break;

                const auto expected = std::min (s / (float) h, previous * (float) (h - 1) / (float) h);
                previous = std::min (amplitude[(size_t) target], expected);

                // An octave partial keeps the pitch class, so it stays in
                // the chroma; but it is no note of its own whose partials
                // would be taken out again.
                own[(size_t) target] = std::max (own[(size_t) target] - expected, 0.0f);

                if ((h & (h - 1)) != 0)
                    salience[(size_t) target] = std::max (salience[(size_t) target] - expected, 0.0f);
            }
        }
    }

    std::vector<NoteBins> notes; // consecutive notes, lowest first
    std::vector<float> amplitude, floors, salience, own, scratch;
};

/** What sounds in the bass through nearly every frame, whatever the chords
    do, is a drum (a kick's falling sine) or a drone: it says nothing about
    the chords, so each pitch class keeps only what rises above its own
    lower third over time. */
void removeSteadyBass (std::vector<PitchClassFrames::Chroma>& bass)
{
    const auto count = bass.size();

    if (count < 3)
        return;

    std::vector<float> column (count);

    for (size_t pc = 0; pc < 12; ++pc)
    {
        for (size_t t = 0; t < count; ++t)
            column[t] = bass[t][pc];

        const auto third = column.begin() + (std::ptrdiff_t) (count / 3);
        std::nth_element (column.begin(), third, column.end());

        for (auto& frame : bass)
            frame[pc] = std::max (frame[pc] - *third, 0.0f);
    }
}
} // namespace

//==============================================================================
PitchClassFrames::Frames PitchClassFrames::measure (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length,
                                                    AnalysisStop& stop)
{
    Frames result;
    const auto factor = decimationFactor (sampleRate);
    const auto reducedRate = sampleRate / factor;
    const auto reducedLength = (int) std::floor (length / factor);
    auto order = longestFrameOrder;

    while (order > shortestFrameOrder && (1 << order) > reducedLength)
        --order;

    const auto fftSize = 1 << order;

    if (fftSize > reducedLength)
        return result;

    FrameAnalysis analysis (noteBinsFor (reducedRate, fftSize, factor));

    if (analysis.empty())
        return result;

    const auto signal = decimatedMono (buffer, start, length, factor, stop);

    if (signal.empty())
        return result;

    const auto hop = fftSize / hopsPerFrame;
    const auto numFrames = (reducedLength - fftSize) / hop + 1;
    result.hopSeconds = hop / reducedRate;
    result.notes.reserve ((size_t) numFrames);
    result.bass.reserve ((size_t) numFrames);
    result.clear.reserve ((size_t) numFrames);

    std::vector<float> window ((size_t) fftSize);

    for (int j = 0; j < fftSize; ++j)
        window[(size_t) j] = 0.5f - 0.5f * (float) std::cos (juce::MathConstants<double>::twoPi * j / fftSize);

    // Two real frames go through one complex transform, one as the real and
    // one as the imaginary part, and are parted again by symmetry.
    const juce::dsp::FFT fft (order);
    std::vector<juce::dsp::Complex<float>> packed ((size_t) fftSize), transformed ((size_t) fftSize);
    std::vector<float> first ((size_t) fftSize / 2 + 1), second ((size_t) fftSize / 2 + 1);

    for (int frame = 0; frame < numFrames; frame += 2)
    {
        if ((frame & 15) == 0 && stop())
            return {};

        const auto* a = signal.data() + (size_t) frame * (size_t) hop;
        const auto* b = frame + 1 < numFrames ? a + hop : nullptr;

        for (int j = 0; j < fftSize; ++j)
            packed[(size_t) j] = { a[j] * window[(size_t) j], b != nullptr ? b[j] * window[(size_t) j] : 0.0f };

        fft.perform (packed.data(), transformed.data(), false);

        for (int k = 0; k <= fftSize / 2; ++k)
        {
            const auto z = transformed[(size_t) k];
            const auto mirror = std::conj (transformed[(size_t) ((fftSize - k) % fftSize)]);
            const auto sum = z + mirror, difference = z - mirror;
            first[(size_t) k] = 0.5f * std::sqrt (sum.real() * sum.real() + sum.imag() * sum.imag());
            second[(size_t) k] = 0.5f * std::sqrt (difference.real() * difference.real() + difference.imag() * difference.imag());
        }

        analysis.add (first.data(), (int) first.size(), result);

        if (b != nullptr)
            analysis.add (second.data(), (int) second.size(), result);
    }

    removeSteadyBass (result.bass);
    return result;
}
