/*
 * Finds the key each deck's music is in right now. update runs analyzeFullMixAroundPlayhead for
 * decks whose LiveKey switch is on, at most once per liveKeyInterval, and stores each result in
 * three relaxed atomics. validLiveKey accepts only a key 0..11 with confidence above 0;
 * activeAnalysis prefers that, then slot 0's analysis.
 */
#include "LiveKeyAnalysis.h"

LiveKeyAnalysis::LiveKeyAnalysis (const std::array<DeckPlayer, numDecks>& decksToWatch, const EngineParameters& parametersToRead)
    : decks (decksToWatch), parameters (parametersToRead)
{
    for (int d = 0; d < numDecks; ++d)
    {
        // Key -1 makes validLiveKey refuse the deck until its first analysis is stored.
        liveKey[(size_t) d] = -1;
        liveKeyMinor[(size_t) d] = 0;
        liveKeyConfidence[(size_t) d] = 0.0f;
    }
}

void LiveKeyAnalysis::update (double nowMs)
{
    for (int deck = 0; deck < numDecks; ++deck)
    {
        if (! EngineParameters::isOn (parameters.decks[(size_t) deck].liveKey))
            continue;

        const auto previousMs = lastLiveKeyMs[(size_t) deck];

        // lastLiveKeyMs starts at 0, so the first call at or after 950 ms analyses at once;
        // previous 1000 and now 1900 gives 900, which is skipped.
        if (nowMs - (double) previousMs < liveKeyInterval)
            continue;

        lastLiveKeyMs[(size_t) deck] = (juce::int64) nowMs;
        // The window is the time since the previous analysis; the first time, that is nowMs
        // itself.
        const auto result = decks[(size_t) deck].analyzeFullMixAroundPlayhead (nowMs - (double) previousMs);

        liveKey[(size_t) deck].store (result.key, std::memory_order_relaxed);
        liveKeyMinor[(size_t) deck].store (result.minor ? 1 : 0, std::memory_order_relaxed);
        liveKeyConfidence[(size_t) deck].store (result.keyConfidence, std::memory_order_relaxed);
    }
}

bool LiveKeyAnalysis::validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept
{
    if (deck < 0 || deck >= numDecks || ! EngineParameters::isOn (parameters.decks[(size_t) deck].liveKey))
        return false;

    const auto liveResult = liveKey[(size_t) deck].load (std::memory_order_relaxed);
    const auto liveConfidence = liveKeyConfidence[(size_t) deck].load (std::memory_order_relaxed);

    // Written as a negation, so a NaN confidence is rejected too.
    if (liveResult < 0 || liveResult > 11 || ! (liveConfidence > 0.0f))
        return false;

    key = liveResult;
    minor = liveKeyMinor[(size_t) deck].load (std::memory_order_relaxed) != 0;
    confidence = liveConfidence;
    return true;
}

TrackAnalysis LiveKeyAnalysis::activeAnalysis (int deck) const
{
    jassert (deck >= 0 && deck < numDecks);

    if (deck < 0 || deck >= numDecks)
        return {};

    TrackAnalysis live;

    if (validLiveKey (deck, live.key, live.minor, live.keyConfidence))
        return live;

    if (const auto full = decks[(size_t) deck].loadSlot (0))
        return full->analysis;

    return {};
}
