#include "DeckPlayer.h"

#include "DeckSource.h"
#include "TimePitchEngine.h"

#include "shared/AudioMath.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace
{
using kelvora::wrap;

/** Distance of two positions on a loop of length len. */
double circularDistance (double a, double b, double len) noexcept
{
    const auto d = std::abs (a - b);
    return std::min (d, len - d);
}

/** Bound on a raw sample pair before the EQ: far above five lanes at their
    highest gain, so only stray values (not a number, infinite, absurd) are
    touched and none can poison a filter state. */
constexpr float rawSampleLimit = 64.0f;

/** Feeding passes the stretcher gets per block before the rest of the block stays silent. */
constexpr int maxFeedPasses = 8;
} // namespace

//==============================================================================
DeckPlayer::DeckPlayer()
{
    // A deck that is never prepared still renders (granular key lock or
    // resampling) in blocks of the default size.
    pathOut.setSize (2, maxBlock);
    crossfade.prepare ((int) std::lround (crossfadeSeconds * sampleRate));
}

DeckPlayer::~DeckPlayer() = default;

float DeckPlayer::decibelsToGain (float db) noexcept
{
    return db > -100.0f ? ::exp10f (db * 0.05f) : 0.0f;
}

void DeckPlayer::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    channels = std::max (numChannels, 1);
    maxBlock = std::max (blockSize, 1);

    eq.prepare (sampleRate);
    filter.prepare (sampleRate);

    const auto inputCapacity = std::max (8 * maxBlock, maxBlock + 8192);
    stretchIn.setSize (channels, inputCapacity);
    stretchOut.setSize (channels, maxBlock);
    inPtrs.assign ((size_t) channels, nullptr);
    outPtrs.assign ((size_t) channels, nullptr);

    for (int c = 0; c < channels; ++c)
    {
        inPtrs[(size_t) c] = stretchIn.getReadPointer (c);
        outPtrs[(size_t) c] = stretchOut.getWritePointer (c);
    }

    pathOut.setSize (2, maxBlock);
    crossfade.prepare ((int) std::lround (crossfadeSeconds * sampleRate));

    auto fresh = TimePitchEngine::createStretcher (sampleRate, channels, TimePitchEngine::deckOptions);
    fresh->setMaxProcessSize ((size_t) inputCapacity);
    TimePitchEngine::warmUp (*fresh, inputCapacity);
    stretcher = std::move (fresh);

    // The new stretcher holds nothing yet: the next block starts its path
    // afresh, primed, from where the listener is.
    position = sourcePosition();
    lastPath = Path::none;
    resetPending = true;
    lastTimeRatio = lastPitchScale = -1.0;
    pendingInput = 0.0;
    startDelayLeft = keyLockSettleSamples = 0;
    renderedThisBlock = renderedLastBlock = false;
    controlsKnown = false;

    if (cueOwed)
        applyCueNow();
}

void DeckPlayer::servicePendingCue() noexcept
{
    renderedLastBlock = renderedThisBlock;
    renderedThisBlock = false;

    // A cue filed while the deck played, which then stopped before it could
    // be crossfaded: nothing sounds, so it moves at once.
    if (cueOwed && ! renderedLastBlock)
        applyCueNow();

    if (! cuePending.exchange (false, std::memory_order_acq_rel))
        return;

    lastPosition.store (0.0, std::memory_order_relaxed);

    // A deck that is sounding crossfades into its start in the next block.
    if (renderedLastBlock)
        cueOwed = true;
    else
        applyCueNow();
}

void DeckPlayer::applyCueNow() noexcept
{
    position = 0.0;
    readPos = 0.0;
    pendingInput = 0.0;
    resetPending = true;
    cueOwed = false;
    crossfade.cancel();
}

double DeckPlayer::sourcePosition() const noexcept
{
    // Path B counts in stretched samples.
    return lastPath == Path::granular ? position * granularRatio : position;
}

//==============================================================================
void DeckPlayer::renderBlock (const WarpEngine::Plan& plan, const Lanes& lanes, const Controls& controls,
                              juce::AudioBuffer<float>& output, int numSamples)
{
    const auto n = juce::jlimit (0, output.getNumSamples(), numSamples);
    const auto path = choosePath (plan, n);
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);

    // Lane gains ramp over the samples read for this block: the output's on
    // paths B and C, the stretcher's input on path A.
    DeckSource source (lanes, controls.laneGainDb, laneGains, path == Path::stretcher ? (int) std::ceil (n * ratio) : n);
    const auto len = source.getLength();

    if (len <= 1.0)
        return;

    if (n < 1)
    {
        lastPosition.store (wrap (sourcePosition(), len), std::memory_order_relaxed);
        return;
    }

    renderedThisBlock = true;
    rampControls (controls, n);

    if (path == Path::stretcher)
        setStretchRatios (plan);

    startBlock (path, source, plan);

    auto* left = pathOut.getWritePointer (0);
    auto* right = pathOut.getWritePointer (1);

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const auto count = std::min (maxBlock, n - offset);

        if (path != Path::stretcher)
        {
            renderDirect (path, source, plan, left, right, count);
        }
        else if (offset == 0)
        {
            pullStretched (source, left, right, count);
        }
        else
        {
            // The stretcher renders at most the announced block size.
            juce::FloatVectorOperations::clear (left, count);
            juce::FloatVectorOperations::clear (right, count);
        }

        finish (left, right, count, output, offset);
    }

    source.storeGains (laneGains);

    // Inputs are bounded, so this only ever fires on a fault; the deck
    // carries on from clean states instead of staying silent.
    eq.recoverIfNonFinite();
    filter.recoverIfNonFinite();

    if (path == Path::stretcher)
        position = audibleStretchedPosition (len, source.getReferenceRate() / sampleRate);

    lastPosition.store (wrap (sourcePosition(), len), std::memory_order_relaxed);
}

DeckPlayer::Path DeckPlayer::choosePath (const WarpEngine::Plan& plan, int n) noexcept
{
    const auto keyLockPath = stretcher != nullptr ? Path::stretcher : Path::granular;

    if (! plan.keyLock)
        return Path::resample;

    if (lastPath != keyLockPath)
    {
        keyLockSettleSamples = 0;
        return plan.useKeyLock ? keyLockPath : Path::resample;
    }

    // Once key-locked, the deck leaves only after the plan has asked for
    // (almost) no change for a while: a synced deck nudged around the master
    // tempo would otherwise flip paths every few blocks.
    const auto change = std::max (std::abs ((double) plan.timeRatio - 1.0), std::abs ((double) plan.semitones));
    keyLockSettleSamples = change > keyLockLeaveChange ? 0 : keyLockSettleSamples + n;

    return keyLockSettleSamples < keyLockLeaveSeconds * sampleRate ? keyLockPath : Path::resample;
}

void DeckPlayer::rampControls (const Controls& controls, int n) noexcept
{
    const auto band = [] (float db) { return decibelsToGain (juce::jlimit (-24.0f, 12.0f, db)); };
    const auto gain = std::isfinite (controls.gain) ? controls.gain : 0.0f;

    if (! controlsKnown)
    {
        // Nothing to ramp from yet.
        eq.setGains (band (controls.lowDb), band (controls.midDb), band (controls.highDb));
        filter.setAmount (controls.filter);
        gainNow = gainTarget = gain;
        gainRampLeft = 0;
        controlsKnown = true;
        return;
    }

    eq.rampGains (band (controls.lowDb), band (controls.midDb), band (controls.highDb), n);
    filter.rampToAmount (controls.filter, n);

    gainTarget = gain;
    gainRampLeft = gain == gainNow ? 0 : n;
    gainStep = (gain - gainNow) / (float) n;
    advanceGain();
}

//==============================================================================
void DeckPlayer::startBlock (Path path, DeckSource& source, const WarpEngine::Plan& plan)
{
    const auto len = source.getLength();
    const auto heard = renderedLastBlock && lastPath != Path::none;
    const auto from = wrap (sourcePosition(), len);
    std::optional<double> jump;

    if (std::exchange (cueOwed, false))
    {
        jump = 0.0;
    }
    else if (plan.playback.syncActive && plan.playback.hasTarget)
    {
        // Re-seat only on a real jump, measured from what is heard.
        const auto target = wrap (plan.playback.targetPosition, len);

        if (circularDistance (target, from, len) > reseatThresholdSeconds * source.getReferenceRate())
            jump = target;
    }

    if (path != lastPath)
    {
        if (heard)
            captureTail (lastPath, source, plan);

        enterPath (path, source, plan, jump.value_or (from));
        return;
    }

    if (path == Path::stretcher)
    {
        // The stretcher starts afresh at the jump, crossfaded from where it was.
        if (jump && heard && ! resetPending)
            captureTail (path, source, plan);

        if (resetPending || jump)
            primeStretcher (source, plan, jump.value_or (from));

        return;
    }

    if (jump)
    {
        if (heard)
            captureTail (path, source, plan);

        enterPath (path, source, plan, *jump);
    }
}

void DeckPlayer::captureTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan)
{
    auto* left = crossfade.getScratch (0);
    auto* right = crossfade.getScratch (1);
    const auto length = crossfade.getLength();

    if (oldPath == Path::stretcher)
    {
        if (resetPending)
        {
            juce::FloatVectorOperations::clear (left, length);
            juce::FloatVectorOperations::clear (right, length);
        }
        else
        {
            for (int done = 0; done < length; done += maxBlock)
                pullStretched (source, left + done, right + done, std::min (maxBlock, length - done));
        }

        // Whatever the stretcher holds is stale once another path plays.
        resetPending = true;
    }
    else
    {
        renderDirect (oldPath, source, plan, left, right, length);
    }

    crossfade.begin();
}

void DeckPlayer::enterPath (Path path, DeckSource& source, const WarpEngine::Plan& plan, double start)
{
    lastPath = path;
    keyLockSettleSamples = 0;

    if (path == Path::stretcher)
    {
        primeStretcher (source, plan, start);
        return;
    }

    granularRatio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    position = path == Path::granular ? start / granularRatio : start;
}

//==============================================================================
void DeckPlayer::setStretchRatios (const WarpEngine::Plan& plan) noexcept
{
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    const auto stretchRatio = juce::jlimit (0.25, 4.0, 1.0 / ratio);
    const auto pitch = (double) juce::jlimit (0.25f, 4.0f, plan.pitchScale);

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
}

void DeckPlayer::primeStretcher (const DeckSource& source, const WarpEngine::Plan& plan, double start)
{
    stretcher->reset();
    lastTimeRatio = lastPitchScale = -1.0;
    setStretchRatios (plan);

    // The stretcher's window starts full of the audio just before the start
    // (silence before the track's beginning), and the output it owes for
    // that pre-roll is thrown away: the first sample heard is the start, at
    // full level.
    const auto pad = (int) stretcher->getPreferredStartPad();
    const auto step = source.getReferenceRate() / sampleRate;
    const auto len = source.getLength();
    const auto capacity = stretchIn.getNumSamples();
    auto* const* in = stretchIn.getArrayOfWritePointers();
    auto p = start - pad * step;

    for (int done = 0; done < pad;)
    {
        const auto m = std::min (pad - done, capacity);

        for (int i = 0; i < m; ++i, p += step)
        {
            float l = 0.0f, r = 0.0f;

            if (p >= 0.0)
                source.read (wrap (p, len), l, r);

            const auto mono = (l + r) * 0.5f;
            in[0][i] = kelvora::sanitiseSample (channels > 1 ? l : mono, rawSampleLimit);

            for (int c = 1; c < channels; ++c)
                in[c][i] = kelvora::sanitiseSample (c == 1 ? r : mono, rawSampleLimit);
        }

        stretcher->process (inPtrs.data(), (size_t) m, false);
        done += m;
    }

    startDelayLeft = (int) stretcher->getStartDelay();
    readPos = wrap (start, len);
    pendingInput = 0.0;
    resetPending = false;
}

void DeckPlayer::readStretcherInput (DeckSource& source, double step, double len, float& left, float& right) noexcept
{
    source.read (readPos, left, right);
    left = kelvora::sanitiseSample (left, rawSampleLimit);
    right = kelvora::sanitiseSample (right, rawSampleLimit);
    source.advance();

    readPos += step;

    if (readPos >= len)
        readPos = wrap (readPos, len);
}

void DeckPlayer::feedStretcher (DeckSource& source, int wanted)
{
    const auto len = source.getLength();
    const auto step = source.getReferenceRate() / sampleRate;
    const auto capacity = stretchIn.getNumSamples();
    auto* const* in = stretchIn.getArrayOfWritePointers();
    auto available = stretcher->available();

    for (int pass = 0; pass < maxFeedPasses && available < wanted; ++pass)
    {
        // What the stretcher asks for, or enough for what is missing (a
        // freshly primed stretcher owes its start delay too).
        const auto required = (int) stretcher->getSamplesRequired();
        const auto missing = (int) std::ceil ((wanted - std::max (available, 0)) / lastTimeRatio);
        const auto m = juce::jlimit (1, capacity, required > 0 ? required : std::max (maxBlock, missing));

        for (int i = 0; i < m; ++i)
        {
            float l, r;
            readStretcherInput (source, step, len, l, r);

            // A one-channel stretcher gets the mono sum, like a mono output.
            const auto mono = (l + r) * 0.5f;
            in[0][i] = channels > 1 ? l : mono;

            for (int c = 1; c < channels; ++c)
                in[c][i] = c == 1 ? r : mono;
        }

        stretcher->process (inPtrs.data(), (size_t) m, false);
        pendingInput += m;
        available = stretcher->available();

        if (available < 0)
            break;
    }
}

int DeckPlayer::pullStretched (DeckSource& source, float* left, float* right, int count)
{
    feedStretcher (source, startDelayLeft + count);

    // The output owed for the pre-roll of a priming is thrown away.
    while (startDelayLeft > 0)
    {
        const auto available = stretcher->available();

        if (available <= 0)
            break;

        const auto dropped = (int) stretcher->retrieve (outPtrs.data(), (size_t) std::min ({ startDelayLeft, maxBlock, available }));

        if (dropped <= 0)
            break;

        startDelayLeft -= dropped;
    }

    const auto available = stretcher->available();
    const auto got = available >= 1 && startDelayLeft <= 0
                         ? (int) stretcher->retrieve (outPtrs.data(), (size_t) std::min ({ available, count, maxBlock }))
                         : 0;

    pendingInput = std::max (0.0, pendingInput - got / lastTimeRatio);

    const auto* outL = stretchOut.getReadPointer (0);
    const auto* outR = stretchOut.getReadPointer (channels > 1 ? 1 : 0);
    bool finite = true;

    for (int i = 0; i < got; ++i)
    {
        left[i] = outL[i];
        right[i] = outR[i];
        finite = finite && std::isfinite (left[i]) && std::isfinite (right[i]);
    }

    if (! finite)
    {
        // A stretcher that put out a non-number is started again.
        juce::FloatVectorOperations::clear (left, got);
        juce::FloatVectorOperations::clear (right, got);
        resetPending = true;
    }

    juce::FloatVectorOperations::clear (left + got, count - got);
    juce::FloatVectorOperations::clear (right + got, count - got);
    return got;
}

double DeckPlayer::audibleStretchedPosition (double len, double step) const noexcept
{
    // The read head runs ahead of what is heard by the input the stretcher
    // still holds (several thousand samples with these options).
    return wrap (readPos - pendingInput * step, len);
}

//==============================================================================
void DeckPlayer::renderDirect (Path path, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right,
                               int count) noexcept
{
    const bool granular = path == Path::granular;
    const auto len = source.getLength();
    const auto refRate = source.getReferenceRate();
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    const auto pitch = (double) juce::jlimit (0.25f, 4.0f, plan.pitchScale);
    const auto resampleRate = (double) juce::jlimit (0.125f, 8.0f, plan.resampleRate);
    granularRatio = ratio;

    const auto wrapLength = granular ? std::max (len / ratio, 1.0) : len;
    const auto grain = juce::jlimit (512.0, 4096.0, refRate * 2048.0 / 44100.0);
    const auto hop = grain / 2.0;
    const auto step = granular ? refRate / sampleRate : refRate / sampleRate * resampleRate;

    for (int i = 0; i < count; ++i)
    {
        auto p = position;

        if (p >= wrapLength)
            p = wrapLength > 1.0 ? wrap (p, wrapLength) : 0.0;

        float l = 0.0f, r = 0.0f;

        if (! granular)
        {
            source.read (p, l, r);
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

                float gl, gr;
                source.read (wrap (start * ratio + offset * pitch, len), gl, gr);
                l += w * gl;
                r += w * gr;
                weights += w;
            }

            if (weights > 1.0e-5f)
            {
                l /= weights;
                r /= weights;
            }
        }

        source.advance();
        left[i] = l;
        right[i] = r;
        position = p + step;
    }
}

void DeckPlayer::finish (const float* left, const float* right, int count, juce::AudioBuffer<float>& output, int offset) noexcept
{
    auto* const* out = output.getArrayOfWritePointers();
    const auto numOut = output.getNumChannels();

    for (int i = 0; i < count; ++i)
    {
        auto l = left[i];
        auto r = right[i];
        crossfade.apply (l, r);
        l = kelvora::sanitiseSample (l, rawSampleLimit);
        r = kelvora::sanitiseSample (r, rawSampleLimit);
        eq.process (l, r);
        filter.process (l, r);
        l *= gainNow;
        r *= gainNow;

        if (gainRampLeft > 0)
            advanceGain();

        const auto index = offset + i;

        if (numOut == 1)
        {
            out[0][index] += (l + r) * 0.5f;
            continue;
        }

        if (numOut >= 2)
        {
            out[0][index] += l;
            out[1][index] += r;
        }

        for (int c = 2; c < numOut; ++c)
            out[c][index] += (l + r) * 0.5f;
    }
}

void DeckPlayer::advanceGain() noexcept
{
    if (--gainRampLeft <= 0)
    {
        gainNow = gainTarget;
        gainRampLeft = 0;
        return;
    }

    gainNow += gainStep;
}
