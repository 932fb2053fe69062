/*
 * Renders a deck's two direct paths. Plain resampling reads the source at each position. The
 * granular path lays two overlapping Hann grains over each output sample; each grain reads from
 * its start scaled by the tempo ratio, plus its offset scaled by the pitch. render() wraps the
 * position at the loop length and splices under the wrap when the loop cuts the track. moveTo()
 * and a change of path convert between source and stretched positions.
 */
#include "engine/deck/DeckDirectPath.h"

#include "engine/deck/DeckSource.h"

#include "shared/AudioMath.h"

#include <cmath>

void DeckDirectPath::prepare (double deviceRate, int newSpliceLength) noexcept
{
    sampleRate = kelvora::usableSampleRate (deviceRate);
    // At least one sample, so a splice always has something to fade over.
    spliceLength = std::max (newSpliceLength, 1);
    splice = {};
}

void DeckDirectPath::moveTo (double start, bool granular, const WarpEngine::Plan& plan) noexcept
{
    // Uses the same clamp as render(), so the position converts back with the ratio render()
    // applies. For example, start 88200 at ratio 2 gives 44100 stretched samples.
    granularRatio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    position = granular ? start / granularRatio : start;
    stretched = granular;
    splice = {};
}

void DeckDirectPath::pairAt (bool granular, DeckSource& source, double p, double ratio, double pitch, double grain,
                             float& left, float& right) const noexcept
{
    if (! granular)
    {
        source.read (p, left, right);
        return;
    }

    // Two overlapping Hann grains, each reading the source from where its
    // start maps to at the tempo ratio, advancing at the pitch.
    const auto len = source.getLength();
    const auto hop = grain / 2.0;
    // With a hop of half a grain, grains k and k-1 both cover p. For example, with a 2048 grain
    // and p = 3000, the hop is 1024 and k is 2; the offsets are 952 and 1976, both under 2048.
    const auto k = std::floor (p / hop);
    float l = 0.0f, r = 0.0f, weights = 0.0f;

    for (const auto grainIndex : { k, k - 1.0 })
    {
        if (grainIndex < 0.0)
            continue;

        const auto start = grainIndex * hop;
        const auto offset = p - start;

        if (offset < 0.0 || offset >= grain)
            continue;

        // The Hann weight is zero at offset 0, so a grain at its very first sample is skipped.
        const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * offset / (grain - 1.0)));

        if (w <= 0.0f)
            continue;

        float gl, gr;
        // Wrapped into the source length, since start * ratio can run past the end.
        source.read (kelvora::wrap (start * ratio + offset * pitch, len), gl, gr);
        l += w * gl;
        r += w * gr;
        weights += w;
    }

    // Dividing by the summed weight keeps the level even where only one grain counts. At p = 0
    // neither grain counts, so the pair is silence.
    if (weights > 1.0e-5f)
    {
        l /= weights;
        r /= weights;
    }

    left = l;
    right = r;
}

void DeckDirectPath::render (bool granular, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right,
                             int count) noexcept
{
    const auto loop = source.getLoopLength();
    const auto refRate = source.getReferenceRate();
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    const auto pitch = (double) juce::jlimit (0.25f, 4.0f, plan.pitchScale);
    const auto resampleRate = (double) juce::jlimit (0.125f, 8.0f, plan.resampleRate);

    // When the path changed without moveTo(), the position is converted with this block's ratio.
    if (stretched != granular)
    {
        // Carried over from the other direct path.
        position = granular ? getSourcePosition() / ratio : getSourcePosition();
        stretched = granular;
    }

    granularRatio = ratio;

    // On the granular path the loop is counted in stretched samples. The floor of 1 keeps the
    // length positive.
    const auto wrapLength = granular ? std::max (loop / ratio, 1.0) : loop;
    // A grain of 2048 samples at 44.1 kHz, scaled with the reference rate. At 96 kHz this gives
    // 4458, which is clamped to 4096.
    const auto grain = juce::jlimit (512.0, 4096.0, refRate * 2048.0 / 44100.0);
    // With a 44.1 kHz reference, a 48 kHz device and a resampling rate of 1, the step is 0.91875.
    // The granular path leaves tempo to its grain reads.
    const auto step = granular ? refRate / sampleRate : refRate / sampleRate * resampleRate;
    const auto cut = source.isLoopCut();

    for (int i = 0; i < count; ++i)
    {
        auto p = position;

        if (p >= wrapLength)
        {
            // A loop that cuts the track short fades what follows its end
            // out under its start.
            if (cut)
                splice.begin (p, spliceLength);

            // A loop of one sample or less pins the position to 0.
            p = wrapLength > 1.0 ? kelvora::wrap (p, wrapLength) : 0.0;
        }

        float l, r;
        pairAt (granular, source, p, ratio, pitch, grain, l, r);

        // The splice's tail is read through the same path at the splice's own position.
        if (splice.isActive())
        {
            float tailL, tailR;
            pairAt (granular, source, splice.getPosition(), ratio, pitch, grain, tailL, tailR);
            splice.apply (l, r, tailL, tailR, step);
        }

        source.advance();
        left[i] = l;
        right[i] = r;
        // Continues from the wrapped p, so the wrap carries into later samples.
        position = p + step;
    }
}
