/*
 * Reduces a buffer's mono mix to 5512.5 Hz by averaging the input over each output sample's span.
 * measure() checks its input, reads the buffer in blocks and feeds each block to a Builder, then
 * returns finish(). The Builder holds the input it has not fully used in pending, whose first
 * element is input sample pendingStart. After each add(), reduceAvailable() writes every output
 * sample whose span has fully arrived and drops the input that no later span needs. finish() gives
 * an empty result unless all length samples were written.
 */
#include "engine/analysis/DecimatedMono.h"

#include "engine/analysis/MonoReader.h"

#include <algorithm>
#include <cmath>

namespace
{
// Samples produced at a time: their input (4096 samples at 44.1 kHz) stays
// in the fastest cache between being read and being summed.
constexpr int outputsPerBlock = 512;
} // namespace

DecimatedMono DecimatedMono::measure (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = (juce::int64) buffer.getNumSamples();

    // An empty buffer, no channels, or a rate that is zero, negative, NaN or infinite all give an
    // empty result.
    if (n < 1 || buffer.getNumChannels() < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return {};

    Builder builder (n, sampleRate);
    const MonoReader mono (buffer);
    // A block yields about 512 output samples: 4096 input samples at 44.1 kHz, and ceil(512 ×
    // 48000 / 5512.5) = 4459 at 48 kHz.
    const auto blockLength = (juce::int64) std::ceil (outputsPerBlock * sampleRate / rate);
    std::vector<float> input ((size_t) blockLength);

    for (juce::int64 first = 0; first < n; first += blockLength)
    {
        // Stop is checked once per block, and a stop discards everything done so far.
        if (stop())
            return {};

        const auto count = (int) std::min (blockLength, n - first);
        mono.read ((int) first, count, input.data());
        builder.add (input.data(), count);
    }

    return builder.finish();
}

//==============================================================================
DecimatedMono::Builder::Builder (juce::int64 numSamples, double sampleRate)
{
    if (numSamples < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return;

    result.step = sampleRate / rate;
    result.sourceRate = sampleRate;
    result.inputSamples = numSamples;
    // A trailing part-span is dropped: 44100 samples at 44.1 kHz (step 8) give floor(5512.5) =
    // 5512 samples.
    length = (juce::int64) std::floor ((double) numSamples / result.step);
    // Whole steps (8 at 44.1 kHz) take the plain-mean path; 48 kHz (step about 8.7075) takes the
    // fractional one.
    whole = result.step == std::floor (result.step);
    result.reduced.reserve ((size_t) length);
    // Room for one block's input plus the leftover of the span it continues.
    pending.reserve ((size_t) std::ceil (outputsPerBlock * result.step) + 2);
}

void DecimatedMono::Builder::add (const float* mono, int count)
{
    // Once all samples are out, further input is ignored and never buffered.
    if ((juce::int64) result.reduced.size() >= length || count < 1)
        return;

    pending.insert (pending.end(), mono, mono + count);
    reduceAvailable();
}

DecimatedMono DecimatedMono::Builder::finish()
{
    // Stopped before the whole input came: no signal rather than a short one.
    if ((juce::int64) result.reduced.size() < length)
        return {};

    return std::move (result);
}

void DecimatedMono::Builder::reduceAvailable()
{
    const auto step = result.step;
    const auto n = result.inputSamples;
    const auto available = pendingStart + (juce::int64) pending.size();
    // Indexing by absolute input position; only indexes from pendingStart up to available are
    // read.
    const auto* x = pending.data() - pendingStart; // x[i] is input sample i
    auto& reduced = result.reduced;
    auto j = (juce::int64) reduced.size();
    juce::int64 usedUpTo = 0; // the first input sample a later sample here needs

    if (whole)
    {
        // The input samples in order, as a plain mean sums them.
        const auto factor = (juce::int64) step;

        // Sample j needs input samples j·factor up to (j + 1)·factor − 1.
        for (; j < length && (j + 1) * factor <= available; ++j)
        {
            const auto* from = x + j * factor;
            float sum = 0.0f;

            for (juce::int64 k = 0; k < factor; ++k)
                sum += from[k];

            reduced.push_back (sum / (float) factor);
        }

        usedUpTo = j * factor;
    }
    else
    {
        for (; j < length; ++j)
        {
            // Span ends in input time. At 48 kHz, j = 0 gives a = 0 and b ≈ 8.7075, so sum = x0 +
            // x1…x7 + 0.7075·x8, which is then divided by 8.7075.
            const auto a = (double) j * step;
            const auto ia = (juce::int64) std::floor (a);
            const auto b = (double) (j + 1) * step;
            const auto ib = (juce::int64) std::floor (b);

            // Waits until the last input sample the span touches has arrived; when ib equals n,
            // that sample is n − 1.
            if (std::min (ib, n - 1) >= available)
                break;

            float sum = 0.0f;

            // Only when step < 1, that is for input rates below 5512.5 Hz, can a whole span lie
            // inside one input sample.
            if (ib == ia)
            {
                sum = (float) (b - a) * x[ia];
            }
            else
            {
                // The samples the span's ends fall in count for the part of
                // them inside it.
                sum = (float) (1.0 - (a - (double) ia)) * x[ia];

                for (auto i = ia + 1; i < ib; ++i)
                    sum += x[i];

                // Since (j + 1)·step ≤ n, ib reaches n only when b equals n exactly, where the
                // weight would be 0 anyway.
                if (ib < n)
                    sum += (float) (b - (double) ib) * x[ib];
            }

            reduced.push_back (sum / (float) step);
        }

        // Sample j starts inside input sample floor(j·step), which the previous span may share, so
        // that sample is kept.
        usedUpTo = (juce::int64) std::floor ((double) j * step);
    }

    // Keeps the erase inside pending.
    usedUpTo = juce::jlimit (pendingStart, available, usedUpTo);
    pending.erase (pending.begin(), pending.begin() + (long) (usedUpTo - pendingStart));
    pendingStart = usedUpTo;
}
