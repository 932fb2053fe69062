/*
 * Holds a deck's EQ, filter and gain between blocks. prepare() resets the processors and forgets
 * the last controls. The first rampControls() call after it sets values at once, and later calls
 * glide to them over a block.
 */
#include "engine/deck/DeckOutput.h"

#include "engine/deck/DeckSource.h"

#include "shared/AudioMath.h"

#include <cmath>

void DeckOutput::prepare (double sampleRate) noexcept
{
    eq.prepare (sampleRate);
    filter.prepare (sampleRate);
    controlsKnown = false;
}

float DeckOutput::sanitise (float x) noexcept
{
    return kelvora::sanitiseSample (x, DeckSource::sampleLimit);
}

void DeckOutput::rampControls (float lowDb, float midDb, float highDb, float filterAmount, float gain, int numSamples) noexcept
{
    // Bands are clamped to -24..+12 dB before they become linear gains.
    const auto band = [] (float db) { return kelvora::decibelsToGain (juce::jlimit (-24.0f, 12.0f, db)); };
    // A non-finite gain becomes 0, so it cannot spread into the ramp.
    gain = std::isfinite (gain) ? gain : 0.0f;

    if (! controlsKnown)
    {
        // Nothing to ramp from yet.
        eq.setGains (band (lowDb), band (midDb), band (highDb));
        filter.setAmount (filterAmount);
        gainNow = gainTarget = gain;
        gainRampLeft = 0;
        controlsKnown = true;
        return;
    }

    eq.rampGains (band (lowDb), band (midDb), band (highDb), numSamples);
    filter.rampToAmount (filterAmount, numSamples);

    gainTarget = gain;
    // Going from 0 to 1 over 512 samples gives a step of 1/512. The first advanceGain() call
    // leaves 511 steps and a gain of 1/512.
    gainRampLeft = gain == gainNow ? 0 : numSamples;
    gainStep = (gain - gainNow) / (float) numSamples;
    advanceGain();
}

void DeckOutput::advanceGain() noexcept
{
    // When the countdown ends, the gain lands exactly on its target instead of on the sum of
    // rounded steps.
    if (--gainRampLeft <= 0)
    {
        gainNow = gainTarget;
        gainRampLeft = 0;
        return;
    }

    gainNow += gainStep;
}

void DeckOutput::recoverIfNonFinite() noexcept
{
    eq.recoverIfNonFinite();
    filter.recoverIfNonFinite();
}
