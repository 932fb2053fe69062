#include "DeckPlayer.h"

#include "TimePitchEngine.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace
{
/** x modulo len taken into [0, len), for len > 0. */
double wrap (double x, double len) noexcept
{
    auto r = std::fmod (x, len);

    if (r < 0.0)
        r += len;

    // A tiny negative remainder plus len can round to len itself.
    return r < len ? r : 0.0;
}

/** Distance of two positions on a loop of length len. */
double circularDistance (double a, double b, double len) noexcept
{
    const auto d = std::abs (a - b);
    return std::min (d, len - d);
}

double sanitiseRate (double rate) noexcept
{
    return rate > 0.0 && std::isfinite (rate) ? rate : 44100.0;
}

/** A record the deck can read: present, at least 2 samples, a channel. */
bool isValid (const DeckPlayer::LoadedAudio* audio) noexcept
{
    return audio != nullptr && audio->buffer.getNumSamples() >= 2 && audio->buffer.getNumChannels() >= 1;
}

bool hasUsableRate (const DeckPlayer::LoadedAudio& audio) noexcept
{
    return audio.sampleRate > 0.0 && std::isfinite (audio.sampleRate);
}
} // namespace

//==============================================================================
/** The lanes of one block, ready to be read at a source position. */
struct DeckPlayer::Source
{
    struct Lane
    {
        const float* left = nullptr;
        const float* right = nullptr;
        int length = 0;
        double rateFactor = 1.0; // lane samples per reference-rate sample
        float gain = 0.0f;
    };

    std::array<Lane, numLanes> lanes {};
    int numContributing = 0;
    double refRate = 44100.0;
    double length = 0.0; // reference-rate samples

    Source (const Lanes& records, const Controls& controls) noexcept
    {
        // The reference rate is the first valid lane's; the length the
        // longest valid lane's, at that rate.
        for (const auto& record : records)
        {
            if (isValid (record.get()) && hasUsableRate (*record))
            {
                refRate = record->sampleRate;
                break;
            }
        }

        for (size_t j = 0; j < (size_t) numLanes; ++j)
        {
            const auto* record = records[j].get();

            if (! isValid (record) || ! hasUsableRate (*record))
                continue;

            const auto samples = record->buffer.getNumSamples();
            length = std::max (length, (double) samples * refRate / record->sampleRate);

            const auto g = decibelsToGain (juce::jlimit (-60.0f, 12.0f, controls.laneGainDb[j]));

            if (g > 1.0e-5f)
            {
                auto& lane = lanes[(size_t) numContributing++];
                lane.left = record->buffer.getReadPointer (0);
                lane.right = record->buffer.getReadPointer (record->buffer.getNumChannels() > 1 ? 1 : 0);
                lane.length = samples;
                lane.rateFactor = record->sampleRate / refRate;
                lane.gain = g;
            }
        }
    }

    /** The deck's source pair at reference-rate position p: every
        contributing lane read with linear interpolation, looping. */
    void read (double p, float& left, float& right) const noexcept
    {
        left = right = 0.0f;

        for (int j = 0; j < numContributing; ++j)
        {
            const auto& lane = lanes[(size_t) j];
            const auto q = wrap (p * lane.rateFactor, (double) lane.length);
            const auto i0 = juce::jlimit (0, lane.length - 1, (int) q);
            const auto i1 = std::min (i0 + 1, lane.length - 1);
            const auto frac = (float) (q - (double) i0);

            left += lane.gain * (lane.left[i0] + (lane.left[i1] - lane.left[i0]) * frac);
            right += lane.gain * (lane.right[i0] + (lane.right[i1] - lane.right[i0]) * frac);
        }
    }
};

//==============================================================================
DeckPlayer::DeckPlayer() = default;
DeckPlayer::~DeckPlayer() = default;

float DeckPlayer::decibelsToGain (float db) noexcept
{
    return db > -100.0f ? ::exp10f (db * 0.05f) : 0.0f;
}

void DeckPlayer::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = sanitiseRate (newSampleRate);
    channels = std::max (numChannels, 1);
    maxBlock = std::max (blockSize, 1);

    eq.prepare (sampleRate);
    filter.prepare (sampleRate);

    const auto inputCapacity = std::max (8 * maxBlock, maxBlock + 8192);
    stretchIn.setSize (channels, inputCapacity);
    stretchOut.setSize (channels, maxBlock);
    inPtrs.assign ((size_t) channels, nullptr);
    outPtrs.assign ((size_t) channels, nullptr);

    auto fresh = TimePitchEngine::createStretcher (sampleRate, channels, TimePitchEngine::deckOptions);
    fresh->setMaxProcessSize ((size_t) inputCapacity);
    TimePitchEngine::warmUp (*fresh, inputCapacity);
    stretcher = std::move (fresh);

    resetStretcher();

    // The new stretcher holds nothing yet, so the next block starts its
    // path afresh from where the listener is.
    position = sourcePosition();
    lastPath = Path::none;
}

void DeckPlayer::servicePendingCue() noexcept
{
    if (! cuePending.exchange (false, std::memory_order_acq_rel))
        return;

    position = 0.0;
    readPos = 0.0;
    lastPosition.store (0.0, std::memory_order_relaxed);
    resetStretcher();
}

void DeckPlayer::resetStretcher() noexcept
{
    if (stretcher != nullptr)
        stretcher->reset();

    resetPending = false;
    lastTimeRatio = -1.0;
    lastPitchScale = -1.0;
    pendingInput = 0.0;
    stretchIn.clear();
    stretchOut.clear();
}

double DeckPlayer::sourcePosition() const noexcept
{
    // Path B counts in stretched samples.
    return lastPath == Path::granular ? position * granularRatio : position;
}

double DeckPlayer::audibleStretchedPosition (double len, double step) const noexcept
{
    // The read head runs ahead of what is heard by the input the stretcher
    // still holds (several thousand samples with these options).
    return wrap (readPos - pendingInput * step, len);
}

void DeckPlayer::enterPath (Path path, double ratio) noexcept
{
    const auto from = sourcePosition();

    if (path == Path::stretcher)
    {
        readPos = from;
        resetStretcher();
    }
    else
    {
        // Whatever the stretcher holds is stale once another path plays.
        resetPending = true;
        position = path == Path::granular ? from / ratio : from;
    }

    lastPath = path;
}

//==============================================================================
void DeckPlayer::renderBlock (const WarpEngine::Plan& plan, const Lanes& lanes, const Controls& controls,
                              juce::AudioBuffer<float>& output, int numSamples)
{
    const Source source (lanes, controls);
    const auto len = source.length;

    if (len <= 1.0)
        return;

    const auto n = juce::jlimit (0, output.getNumSamples(), numSamples);
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);

    if (n < 1)
    {
        lastPosition.store (wrap (sourcePosition(), len), std::memory_order_relaxed);
        return;
    }

    eq.setGains (decibelsToGain (juce::jlimit (-24.0f, 12.0f, controls.lowDb)),
                 decibelsToGain (juce::jlimit (-24.0f, 12.0f, controls.midDb)),
                 decibelsToGain (juce::jlimit (-24.0f, 12.0f, controls.highDb)));
    filter.setAmount (controls.filter);
    gain = controls.gain;

    const auto path = ! plan.useKeyLock ? Path::resample
                      : stretcher != nullptr ? Path::stretcher
                                             : Path::granular;

    if (path != lastPath)
        enterPath (path, ratio);

    if (path == Path::stretcher)
        renderStretched (source, plan, output, n);
    else
        renderDirect (path, source, plan, output, n);
}

void DeckPlayer::renderStretched (const Source& source, const WarpEngine::Plan& plan, juce::AudioBuffer<float>& output, int n)
{
    const auto len = source.length;
    const auto refRate = source.refRate;
    const auto step = refRate / sampleRate;
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    const auto stretchRatio = juce::jlimit (0.25, 4.0, 1.0 / ratio);
    const auto pitch = (double) juce::jlimit (0.25f, 4.0f, plan.pitchScale);

    // Re-seat only on a real jump: the drift is measured from what is heard.
    if (plan.playback.syncActive && plan.playback.hasTarget)
    {
        const auto target = wrap (plan.playback.targetPosition, len);

        if (circularDistance (target, audibleStretchedPosition (len, step), len) > reseatThresholdSeconds * refRate)
        {
            readPos = target;
            resetStretcher();
        }
    }

    if (resetPending)
        resetStretcher();

    if (std::abs (stretchRatio - lastTimeRatio) > 0.0001)
    {
        stretcher->setTimeRatio (stretchRatio);
        lastTimeRatio = stretchRatio;
    }

    if (std::abs (pitch - lastPitchScale) > 0.0001)
    {
        stretcher->setPitchScale (pitch);
        lastPitchScale = pitch;
    }

    for (int c = 0; c < channels; ++c)
    {
        inPtrs[(size_t) c] = stretchIn.getReadPointer (c);
        outPtrs[(size_t) c] = stretchOut.getWritePointer (c);
    }

    const auto capacity = stretchIn.getNumSamples();
    auto available = stretcher->available();

    for (int pass = 0; pass < 8 && available < n; ++pass)
    {
        const auto required = (int) stretcher->getSamplesRequired();
        const auto m = juce::jlimit (1, capacity, required > 0 ? required : maxBlock);

        for (int i = 0; i < m; ++i)
        {
            float left, right;
            source.read (wrap (readPos, len), left, right);

            const auto mono = (left + right) * 0.5f;
            // A one-channel stretcher gets the mono sum, like a mono output.
            stretchIn.setSample (0, i, channels > 1 ? left : mono);

            if (channels > 1)
                stretchIn.setSample (1, i, right);

            for (int c = 2; c < channels; ++c)
                stretchIn.setSample (c, i, mono);

            readPos += step;

            if (readPos >= len)
                readPos = wrap (readPos, len);
        }

        stretcher->process (inPtrs.data(), (size_t) m, false);
        pendingInput += m;
        available = stretcher->available();

        if (available < 0)
            break;
    }

    stretchOut.clear();
    const auto got = available >= 1 ? (int) stretcher->retrieve (outPtrs.data(), (size_t) std::min ({ available, n, maxBlock }))
                                    : 0;
    pendingInput = std::max (0.0, pendingInput - got / stretchRatio);

    auto* const* out = output.getArrayOfWritePointers();
    const auto numOut = output.getNumChannels();
    const auto* outL = stretchOut.getReadPointer (0);
    const auto* outR = stretchOut.getReadPointer (channels > 1 ? 1 : 0);

    for (int i = 0; i < n; ++i)
    {
        if (i < got)
            emit (outL[i], outR[i], out, numOut, i);
        else
            emit (0.0f, 0.0f, out, numOut, i);
    }

    position = audibleStretchedPosition (len, step);
    lastPosition.store (position, std::memory_order_relaxed);
}

void DeckPlayer::renderDirect (Path path, const Source& source, const WarpEngine::Plan& plan,
                               juce::AudioBuffer<float>& output, int n)
{
    const bool granular = path == Path::granular;
    const auto len = source.length;
    const auto refRate = source.refRate;
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    const auto pitch = (double) juce::jlimit (0.25f, 4.0f, plan.pitchScale);
    const auto resampleRate = (double) juce::jlimit (0.125f, 8.0f, plan.resampleRate);
    granularRatio = ratio;

    // Re-seat beyond the same drift as path A, so a deck whose speed differs
    // from the target's (pitch without key lock) is not moved every block.
    if (plan.playback.syncActive && plan.playback.hasTarget)
    {
        const auto target = wrap (plan.playback.targetPosition, len);

        if (circularDistance (target, wrap (sourcePosition(), len), len) > reseatThresholdSeconds * refRate)
            position = granular ? target / ratio : target;
    }

    const auto wrapLength = granular ? std::max (len / ratio, 1.0) : len;
    const auto grain = juce::jlimit (512.0, 4096.0, refRate * 2048.0 / 44100.0);
    const auto hop = grain / 2.0;
    const auto step = granular ? refRate / sampleRate : refRate / sampleRate * resampleRate;

    auto* const* out = output.getArrayOfWritePointers();
    const auto numOut = output.getNumChannels();

    for (int i = 0; i < n; ++i)
    {
        auto p = position;

        if (p >= wrapLength)
            p = wrapLength > 1.0 ? wrap (p, wrapLength) : 0.0;

        float left = 0.0f, right = 0.0f;

        if (! granular)
        {
            source.read (p, left, right);
        }
        else
        {
            // Two overlapping Hann grains, each reading the source from where
            // its start maps to at the tempo ratio, advancing at the pitch.
            const auto k = std::floor (p / hop);
            float weights = 0.0f;

            for (const auto grainIndex : { k, k - 1.0 })
            {
                if (grainIndex < 0.0)
                    continue;

                const auto start = grainIndex * hop;
                const auto offset = p - start;

                if (offset < 0.0 || offset >= grain)
                    continue;

                const auto w = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * offset / (grain - 1.0)));

                if (w <= 0.0f)
                    continue;

                float l, r;
                source.read (wrap (start * ratio + offset * pitch, len), l, r);
                left += w * l;
                right += w * r;
                weights += w;
            }

            if (weights > 1.0e-5f)
            {
                left /= weights;
                right /= weights;
            }
        }

        emit (left, right, out, numOut, i);
        position = p + step;
    }

    lastPosition.store (wrap (sourcePosition(), len), std::memory_order_relaxed);
}

void DeckPlayer::emit (float left, float right, float* const* out, int numOut, int index) noexcept
{
    eq.process (left, right);
    filter.process (left, right);
    left *= gain;
    right *= gain;

    if (numOut == 1)
    {
        out[0][index] += (left + right) * 0.5f;
        return;
    }

    if (numOut >= 2)
    {
        out[0][index] += left;
        out[1][index] += right;
    }

    for (int c = 2; c < numOut; ++c)
        out[c][index] += (left + right) * 0.5f;
}
