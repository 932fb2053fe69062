#include "DeckPlayer.h"

#include "DeckSource.h"

#include "shared/AudioMath.h"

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

void DeckPlayer::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    channels = std::max (numChannels, 1);
    maxBlock = std::max (blockSize, 1);

    eq.prepare (sampleRate);
    filter.prepare (sampleRate);
    pathOut.setSize (2, maxBlock);
    crossfade.prepare ((int) std::lround (crossfadeSeconds * sampleRate));

    for (auto& stretcher : stretchers)
        stretcher.prepare (sampleRate, channels, maxBlock);

    // The new stretchers hold nothing yet: the next block starts its path
    // afresh, primed, from where the listener is.
    position = sourcePosition();
    lastPath = Path::none;
    handover = {};
    keyLockSettleSamples = 0;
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

    // A deck that is sounding crossfades into its start in a coming block.
    if (renderedLastBlock)
        cueOwed = true;
    else
        applyCueNow();
}

void DeckPlayer::applyCueNow() noexcept
{
    position = 0.0;
    cueOwed = false;
    handover = {};
    crossfade.cancel();

    for (auto& stretcher : stretchers)
        stretcher.invalidate();
}

double DeckPlayer::sourcePosition() const noexcept
{
    // Path B counts in stretched samples.
    return lastPath == Path::granular ? position * granularRatio : position;
}

double DeckPlayer::reportedPosition (double len, int n) const noexcept
{
    // While the standby primes, the position is the one the deck is about
    // to jump to, moved back by the blocks still to go: where the listener
    // is on the new timeline (the start, for a cue).
    if (handover.running)
        return handover.cue ? 0.0 : wrap (handover.start - handover.blocksLeft * n * handover.advance, len);

    return wrap (sourcePosition(), len);
}

//==============================================================================
void DeckPlayer::renderBlock (const WarpEngine::Plan& plan, const Lanes& lanes, const Controls& controls,
                              juce::AudioBuffer<float>& output, int numSamples)
{
    const auto n = juce::jlimit (0, output.getNumSamples(), numSamples);
    const auto wanted = choosePath (plan, n);
    const auto ratio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);

    // Lane gains ramp over the samples read for this block: the output's on
    // paths B and C, the stretcher's input on path A.
    DeckSource source (lanes, controls.laneGainDb, laneGains, wanted == Path::stretcher ? (int) std::ceil (n * ratio) : n);
    const auto len = source.getLength();

    if (len <= 1.0)
        return;

    if (n < 1)
    {
        lastPosition.store (reportedPosition (len, n), std::memory_order_relaxed);
        return;
    }

    renderedThisBlock = true;
    rampControls (controls, n);

    if (hasStretcher())
        for (auto& stretcher : stretchers)
            stretcher.setRatios (ratio, (double) plan.pitchScale);

    const auto path = startBlock (wanted, source, plan, n);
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
            stretchers[(size_t) active].pull (source, left, right, count);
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
        position = stretchers[(size_t) active].getAudiblePosition (source);

    lastPosition.store (reportedPosition (len, n), std::memory_order_relaxed);
}

DeckPlayer::Path DeckPlayer::choosePath (const WarpEngine::Plan& plan, int n) noexcept
{
    const auto keyLockPath = hasStretcher() ? Path::stretcher : Path::granular;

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
    const auto band = [] (float db) { return kelvora::decibelsToGain (juce::jlimit (-24.0f, 12.0f, db)); };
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

//==============================================================================
DeckPlayer::Path DeckPlayer::startBlock (Path path, DeckSource& source, const WarpEngine::Plan& plan, int n)
{
    const auto len = source.getLength();
    const auto heard = renderedLastBlock && lastPath != Path::none;
    const auto from = wrap (sourcePosition(), len);
    const auto cue = std::exchange (cueOwed, false);
    std::optional<double> jump;

    if (cue)
    {
        jump = 0.0;
    }
    else if (plan.playback.syncActive && plan.playback.hasTarget && ! handover.running)
    {
        // Re-seat only on a real jump, measured from what is heard.
        const auto target = wrap (plan.playback.targetPosition, len);

        if (circularDistance (target, from, len) > reseatThresholdSeconds * source.getReferenceRate())
            jump = target;
    }

    if (handover.running)
    {
        if (path != Path::stretcher)
        {
            // Key lock went off before the standby took over.
            stretchers[(size_t) (1 - active)].invalidate();
            handover = {};
        }
        else
        {
            if (jump)
                beginHandover (source, plan, n, *jump, cue);

            return progressHandover (source, plan);
        }
    }

    if (path == Path::stretcher && (path != lastPath || jump || stretchers[(size_t) active].needsPriming()))
    {
        if (heard && (path != lastPath || jump))
        {
            beginHandover (source, plan, n, jump.value_or (from), cue);
            return progressHandover (source, plan);
        }

        // Nothing to play on meanwhile: the stretcher primes in this block.
        stretchers[(size_t) active].beginPriming (source, jump.value_or (from));
        lastPath = path;
        keyLockSettleSamples = 0;
        return path;
    }

    if (path != lastPath || jump)
    {
        if (heard)
            captureTail (lastPath, source, plan);

        if (lastPath == Path::stretcher)
            stretchers[(size_t) active].invalidate();

        enterDirect (path, plan, jump.value_or (from));
    }

    return path;
}

void DeckPlayer::beginHandover (DeckSource& source, const WarpEngine::Plan& plan, int n, double from, bool cue)
{
    auto& standby = stretchers[(size_t) (1 - active)];
    const auto step = source.getReferenceRate() / sampleRate;

    // The standby takes over within the stretcher's start delay, primed a
    // share per block; a cue starts the track from its beginning then, any
    // other jump lands where the deck will be by then.
    handover.running = true;
    handover.blocks = handover.blocksLeft = standby.getStartDelay() / std::max (n, 1);
    handover.cue = cue;
    handover.advance = lastPath == Path::resample ? step * (double) juce::jlimit (0.125f, 8.0f, plan.resampleRate)
                                                  : step * (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    handover.start = cue ? 0.0 : wrap (from + handover.blocks * n * handover.advance, source.getLength());
    standby.beginPriming (source, handover.start);
}

DeckPlayer::Path DeckPlayer::progressHandover (DeckSource& source, const WarpEngine::Plan& plan)
{
    auto& standby = stretchers[(size_t) (1 - active)];

    if (handover.blocksLeft > 0)
    {
        const auto done = handover.blocks - --handover.blocksLeft;
        standby.primeUpTo (source, standby.getPrimingOutput() * done / (handover.blocks + 1), false);
        return lastPath;
    }

    // Takes over now; what is still missing of its priming comes with this
    // block's pull. The old output's next few milliseconds fade under it.
    if (renderedLastBlock && lastPath != Path::none)
        captureTail (lastPath, source, plan);

    if (lastPath == Path::stretcher)
        stretchers[(size_t) active].invalidate();

    active = 1 - active;
    lastPath = Path::stretcher;
    keyLockSettleSamples = 0;
    handover = {};
    return Path::stretcher;
}

void DeckPlayer::captureTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan)
{
    auto* left = crossfade.getScratch (0);
    auto* right = crossfade.getScratch (1);
    const auto length = crossfade.getLength();

    if (oldPath != Path::stretcher)
    {
        renderDirect (oldPath, source, plan, left, right, length);
    }
    else if (stretchers[(size_t) active].needsPriming())
    {
        juce::FloatVectorOperations::clear (left, length);
        juce::FloatVectorOperations::clear (right, length);
    }
    else
    {
        for (int done = 0; done < length; done += maxBlock)
            stretchers[(size_t) active].pull (source, left + done, right + done, std::min (maxBlock, length - done));
    }

    crossfade.begin();
}

void DeckPlayer::enterDirect (Path path, const WarpEngine::Plan& plan, double start) noexcept
{
    lastPath = path;
    keyLockSettleSamples = 0;
    granularRatio = (double) juce::jlimit (0.25f, 4.0f, plan.timeRatio);
    position = path == Path::granular ? start / granularRatio : start;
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
        l = kelvora::sanitiseSample (l, DeckSource::sampleLimit);
        r = kelvora::sanitiseSample (r, DeckSource::sampleLimit);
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
