#include "engine/deck/DeckStretcher.h"

#include "engine/deck/DeckCrossfade.h"
#include "engine/deck/DeckSource.h"
#include "engine/stretch/TimePitchEngine.h"

#include "shared/AudioMath.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
/** Feeding passes a pull gets before the rest of its block stays silent. */
constexpr int maxFeedPasses = 8;
} // namespace

DeckStretcher::DeckStretcher() = default;
DeckStretcher::~DeckStretcher() = default;

void DeckStretcher::prepare (double deviceRate, int numChannels, int blockSize)
{
    build (deviceRate, numChannels, blockSize);
    warmUp();
}

void DeckStretcher::build (double deviceRate, int numChannels, int blockSize)
{
    sampleRate = deviceRate;
    channels = std::max (numChannels, 1);
    maxBlock = std::max (blockSize, 1);
    spliceLength = (int) std::lround (DeckCrossfade::lengthSeconds * sampleRate);

    aheadLength = std::max (1, spliceLength);
    ahead.setSize (2, maxBlock + aheadLength);
    ahead.clear();
    aheadCount = 0;

    const auto inputCapacity = std::max (8 * maxBlock, maxBlock + 8192);
    stretchIn.setSize (channels, inputCapacity);
    stretchOut.setSize (channels, maxBlock + aheadLength);
    inPtrs.assign ((size_t) channels, nullptr);
    outPtrs.assign ((size_t) channels, nullptr);
    leadStart.assign ((size_t) leadInWindow, 0.0f);
    leadCandidates.assign ((size_t) (leadInSearch + leadInWindow), 0.0f);

    for (int c = 0; c < channels; ++c)
    {
        inPtrs[(size_t) c] = stretchIn.getReadPointer (c);
        outPtrs[(size_t) c] = stretchOut.getWritePointer (c);
    }

    auto fresh = TimePitchEngine::createStretcher (sampleRate, channels, TimePitchEngine::deckOptions);
    fresh->setMaxProcessSize ((size_t) inputCapacity);
    stretcher = std::move (fresh);

    // As constructed.
    lastTimeRatio = lastPitchScale = 1.0;
    readPos = pendingInput = 0.0;
    startDelayLeft = primingDelay = 0;
    primingOwed = true;
    splice = {};
    leadIn = 0.0;
}

void DeckStretcher::warmUp()
{
    // Ends reset, at ratio and pitch 1: as built.
    if (stretcher != nullptr)
        TimePitchEngine::warmUp (*stretcher, stretchIn.getNumSamples());
}

void DeckStretcher::setRatios (double tempoRatio, double pitchScale) noexcept
{
    const auto timeRatio = juce::jlimit (0.25, 4.0, 1.0 / juce::jlimit (0.25, 4.0, tempoRatio));
    const auto pitch = TimePitchEngine::quantisePitchScale (pitchScale);

    if (std::abs (timeRatio - lastTimeRatio) > 0.0001)
    {
        stretcher->setTimeRatio (timeRatio);
        lastTimeRatio = timeRatio;
    }

    if (std::abs (pitch - lastPitchScale) > 0.0001)
    {
        stretcher->setPitchScale (pitch);
        lastPitchScale = pitch;
    }
}

double DeckStretcher::findLeadIn (const DeckSource& source, double padLength) noexcept
{
    static_assert (leadInWindow % 4 == 0, "the match sums four products at a time");

    // The candidates start a pad's length into the track, so that the whole
    // pad reads audio; all of them lie within the loop.
    const auto first = (int) std::ceil (padLength);

    if ((double) (first + leadInSearch + leadInWindow) > source.getLoopLength())
        return 0.0;

    const auto readMono = [&source] (int position)
    {
        float left, right;
        source.read ((double) position, left, right);
        return kelvora::sanitiseSample ((left + right) * 0.5f, DeckSource::sampleLimit);
    };

    double startEnergy = 0.0;

    for (int i = 0; i < leadInWindow; ++i)
    {
        leadStart[(size_t) i] = readMono (i);
        startEnergy += (double) leadStart[(size_t) i] * leadStart[(size_t) i];
    }

    // A silent start (below -80 dB) keeps its silence before it.
    if (startEnergy < 1.0e-8 * leadInWindow)
        return 0.0;

    for (int i = 0; i < leadInSearch + leadInWindow; ++i)
        leadCandidates[(size_t) i] = readMono (first + i);

    // Energy of the candidate window, kept running as it slides.
    double candidateEnergy = 0.0;

    for (int i = 0; i < leadInWindow; ++i)
        candidateEnergy += (double) leadCandidates[(size_t) i] * leadCandidates[(size_t) i];

    auto bestMatch = (double) leadInMatch;
    auto best = -1;

    for (int lag = 0; lag < leadInSearch; ++lag)
    {
        const auto* candidate = leadCandidates.data() + lag;
        float sums[4] {};

        for (int i = 0; i < leadInWindow; i += 4)
            for (int k = 0; k < 4; ++k)
                sums[k] += leadStart[(size_t) (i + k)] * candidate[i + k];

        const auto product = (double) (sums[0] + sums[1] + sums[2] + sums[3]);
        const auto match = product / std::sqrt (startEnergy * candidateEnergy + 1.0e-30);

        if (match > bestMatch)
        {
            bestMatch = match;
            best = lag;
        }

        const auto leaving = (double) candidate[0];
        const auto entering = (double) candidate[leadInWindow];
        candidateEnergy = std::max (0.0, candidateEnergy - leaving * leaving + entering * entering);
    }

    return best < 0 ? 0.0 : (double) (first + best);
}

double DeckStretcher::stepFor (const DeckSource& source) const noexcept
{
    return source.getReferenceRate() / sampleRate;
}

int DeckStretcher::getStartDelay() const noexcept
{
    return (int) stretcher->getStartDelay();
}

void DeckStretcher::beginPriming (const DeckSource& source, double start) noexcept
{
    // The ratios survive a reset.
    stretcher->reset();

    auto pad = (int) stretcher->getPreferredStartPad();
    startDelayLeft = primingDelay = (int) stretcher->getStartDelay();
    const auto from = kelvora::wrap (start, source.getLoopLength());

    // A pad that reaches before the track's beginning reads the lead-in
    // there, lengthened by a quarter: a fresh stretcher's analysis reaches
    // a little further back than its preferred pad, and its first few
    // hundred samples come out about 1 dB low even after a perfect pad. The
    // output owed for the extra input is thrown away with the start delay.
    const auto extra = pad / 4;
    leadIn = from - (pad + extra) * stepFor (source) < 0.0 ? findLeadIn (source, (pad + extra) * stepFor (source)) : 0.0;

    if (leadIn > 0.0)
    {
        pad += extra;
        startDelayLeft = primingDelay = primingDelay + (int) std::lround (extra * lastTimeRatio);
    }

    // The read head starts a pad's length before the start. The pad counts
    // as input never heard.
    readPos = from - pad * stepFor (source);
    splice = {};
    pendingInput = -pad;
    aheadCount = 0;
    primingOwed = false;
}

void DeckStretcher::feedPass (DeckSource& source, int m, bool advanceGains) noexcept
{
    const auto loop = source.getLoopLength();
    const auto step = stepFor (source);
    auto* const* in = stretchIn.getArrayOfWritePointers();

    for (int i = 0; i < m; ++i)
    {
        float left = 0.0f, right = 0.0f;

        if (readPos >= 0.0)
            source.read (readPos, left, right);
        else if (leadIn > 0.0)
            source.read (readPos + leadIn, left, right);

        if (splice.isActive())
        {
            float tailLeft, tailRight;
            source.read (splice.getPosition(), tailLeft, tailRight);
            splice.apply (left, right, tailLeft, tailRight, step);
        }

        left = kelvora::sanitiseSample (left, DeckSource::sampleLimit);
        right = kelvora::sanitiseSample (right, DeckSource::sampleLimit);

        if (advanceGains)
            source.advance();

        // A one-channel stretcher gets the mono sum, like a mono output.
        const auto mono = (left + right) * 0.5f;
        in[0][i] = channels > 1 ? left : mono;

        for (int c = 1; c < channels; ++c)
            in[c][i] = c == 1 ? right : mono;

        readPos += step;

        if (readPos >= loop)
        {
            // A loop that cuts the track short fades what follows its end
            // out under its start.
            if (source.isLoopCut())
                splice.begin (readPos, spliceLength);

            readPos = kelvora::wrap (readPos, loop);
        }
    }

    stretcher->process (inPtrs.data(), (size_t) m, false);
    pendingInput += m;
}

void DeckStretcher::dropStartDelay() noexcept
{
    while (startDelayLeft > 0)
    {
        const auto available = stretcher->available();

        if (available <= 0)
            return;

        const auto dropped = (int) stretcher->retrieve (outPtrs.data(), (size_t) std::min ({ startDelayLeft, maxBlock, available }));

        if (dropped <= 0)
            return;

        startDelayLeft -= dropped;
    }
}

int DeckStretcher::feedSizeFor (int wantedOutput, int available) const noexcept
{
    // What the stretcher asks for; while it still owes its start delay, or
    // asks for nothing, enough for what is missing.
    const auto required = (int) stretcher->getSamplesRequired();
    const auto missing = (int) std::ceil ((wantedOutput - std::max (available, 0)) / lastTimeRatio);
    const auto m = startDelayLeft > 0 ? std::max ({ required, missing, maxBlock })
                   : required > 0     ? required
                                      : std::max (maxBlock, missing);

    return juce::jlimit (1, stretchIn.getNumSamples(), m);
}

void DeckStretcher::primeUpTo (DeckSource& source, int target, bool advanceGains) noexcept
{
    for (int pass = 0; pass < maxFeedPasses; ++pass)
    {
        const auto available = std::max (stretcher->available(), 0);
        const auto produced = primingDelay - startDelayLeft + available;

        if (produced >= target)
            return;

        feedPass (source, feedSizeFor (target - (primingDelay - startDelayLeft), available), advanceGains);
        dropStartDelay();
    }
}

int DeckStretcher::pull (DeckSource& source, float* left, float* right, int count) noexcept
{
    count = juce::jlimit (0, maxBlock, count);

    // Enough to deliver the block and keep the lookahead full.
    const auto wanted = count + aheadLength - aheadCount;
    dropStartDelay();
    auto available = stretcher->available();

    for (int pass = 0; pass < maxFeedPasses && (startDelayLeft > 0 || available < wanted); ++pass)
    {
        feedPass (source, feedSizeFor (startDelayLeft + wanted, available), true);
        dropStartDelay();
        available = stretcher->available();

        if (available < 0)
            break;
    }

    const auto got = available >= 1 && startDelayLeft <= 0 && wanted > 0
                         ? (int) stretcher->retrieve (outPtrs.data(), (size_t) std::min (available, wanted))
                         : 0;

    if (got > 0)
        pendingInput = std::max (0.0, pendingInput - got / lastTimeRatio);

    const auto* outL = stretchOut.getReadPointer (0);
    const auto* outR = stretchOut.getReadPointer (channels > 1 ? 1 : 0);
    auto* aheadL = ahead.getWritePointer (0);
    auto* aheadR = ahead.getWritePointer (1);
    bool finite = true;

    for (int i = 0; i < got; ++i)
    {
        aheadL[aheadCount + i] = outL[i];
        aheadR[aheadCount + i] = outR[i];
        finite = finite && std::isfinite (outL[i]) && std::isfinite (outR[i]);
    }

    aheadCount += got;

    if (! finite)
    {
        // A stretcher that put out a non-number is started again.
        aheadCount = 0;
        primingOwed = true;
    }

    const auto delivered = std::min (count, aheadCount);
    juce::FloatVectorOperations::copy (left, aheadL, delivered);
    juce::FloatVectorOperations::copy (right, aheadR, delivered);
    juce::FloatVectorOperations::clear (left + delivered, count - delivered);
    juce::FloatVectorOperations::clear (right + delivered, count - delivered);

    aheadCount -= delivered;
    std::memmove (aheadL, aheadL + delivered, sizeof (float) * (size_t) aheadCount);
    std::memmove (aheadR, aheadR + delivered, sizeof (float) * (size_t) aheadCount);
    return delivered;
}

void DeckStretcher::peekAhead (float* left, float* right, int count) const noexcept
{
    const auto copied = primingOwed ? 0 : std::min (count, aheadCount);
    juce::FloatVectorOperations::copy (left, ahead.getReadPointer (0), copied);
    juce::FloatVectorOperations::copy (right, ahead.getReadPointer (1), copied);
    juce::FloatVectorOperations::clear (left + copied, count - copied);
    juce::FloatVectorOperations::clear (right + copied, count - copied);
}

double DeckStretcher::getAudiblePosition (const DeckSource& source) const noexcept
{
    // The read head runs ahead of what is heard by the input the stretcher
    // still holds (several thousand samples with these options).
    return kelvora::wrap (readPos - (pendingInput + aheadCount / lastTimeRatio) * stepFor (source), source.getLoopLength());
}
