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
    DecimatedMono result;
    const auto n = (juce::int64) buffer.getNumSamples();

    if (n < 1 || buffer.getNumChannels() < 1 || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return result;

    const auto step = sampleRate / rate;
    const auto length = (juce::int64) std::floor ((double) n / step);
    result.step = step;
    result.sourceRate = sampleRate;
    result.inputSamples = n;
    result.reduced.resize ((size_t) length);

    const MonoReader mono (buffer);
    std::vector<float> input ((size_t) std::ceil (outputsPerBlock * step) + 2);
    const auto whole = step == std::floor (step);

    for (juce::int64 j0 = 0; j0 < length; j0 += outputsPerBlock)
    {
        if (stop())
            return {};

        const auto j1 = std::min (length, j0 + outputsPerBlock);
        const auto first = (juce::int64) std::floor ((double) j0 * step);
        const auto end = std::min (n, (juce::int64) std::floor ((double) j1 * step) + 1);
        mono.read ((int) first, (int) (end - first), input.data());
        const auto* x = input.data() - first; // x[i] is input sample i

        if (whole)
        {
            // The input samples in order, as a plain mean sums them.
            const auto factor = (juce::int64) step;

            for (auto j = j0; j < j1; ++j)
            {
                const auto* from = x + j * factor;
                float sum = 0.0f;

                for (juce::int64 k = 0; k < factor; ++k)
                    sum += from[k];

                result.reduced[(size_t) j] = sum / (float) factor;
            }

            continue;
        }

        auto a = (double) j0 * step;
        auto ia = (juce::int64) std::floor (a);

        for (auto j = j0; j < j1; ++j)
        {
            const auto b = (double) (j + 1) * step;
            const auto ib = (juce::int64) std::floor (b);
            float sum = 0.0f;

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

                if (ib < end)
                    sum += (float) (b - (double) ib) * x[ib];
            }

            result.reduced[(size_t) j] = sum / (float) step;
            a = b;
            ia = ib;
        }
    }

    return result;
}
