/*
 * Measures pitch-class frames over at most the first 24 seconds, sums each frame's notes and bass
 * into one chroma, and compares each frame with the one two frames earlier by cosine similarity. A
 * similarity below 0.9 counts as a change, and the count is divided by the seconds those compared
 * frames span.
 */
#include "engine/analysis/NoteChangeRate.h"

#include "engine/analysis/PitchClassFrames.h"

#include <algorithm>
#include <cmath>

namespace
{
// Notes count as changed when the pitch classes sounding now and 0.4 s
// before are less alike than this (cosine).
constexpr double noteChangeSimilarity = 0.9;
} // namespace

double NoteChangeRate::perSecond (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto length = (int) std::min ((double) buffer.getNumSamples(), 24.0 * sampleRate);
    const auto frames = PitchClassFrames::measure (buffer, sampleRate, 0, length, stop);
    const auto count = frames.notes.size();

    // The negated test also rejects a NaN hop.
    if (count < 4 || ! (frames.hopSeconds > 0.0))
        return 0.0;

    auto chroma = [&] (size_t t)
    {
        PitchClassFrames::Chroma c {};

        for (size_t i = 0; i < 12; ++i)
            c[i] = frames.notes[t][i] + frames.bass[t][i];

        return c;
    };

    int changes = 0;

    for (size_t t = 2; t < count; ++t)
    {
        const auto a = chroma (t), b = chroma (t - 2);
        double ab = 0.0, aa = 0.0, bb = 0.0;

        for (size_t i = 0; i < 12; ++i)
        {
            ab += (double) a[i] * b[i];
            aa += (double) a[i] * a[i];
            bb += (double) b[i] * b[i];
        }

        // A silent frame (all-zero chroma) counts as no change but stays in the divisor.
        if (aa > 0.0 && bb > 0.0 && ab / std::sqrt (aa * bb) < noteChangeSimilarity)
            ++changes;
    }

    // With 100 frames and a 0.2 s hop, 49 changes give 49 / (98 × 0.2) = 2.5 per second.
    return changes / ((double) (count - 2) * frames.hopSeconds);
}
