#pragma once

#include "DeckPlayer.h"
#include "EngineParameters.h"

#include <array>
#include <atomic>

/** The key each deck's music is in right now: analysed on the message
    thread (the console's timer) from a window around the deck's play
    position, while the deck's "LiveKey" switch is on, at most once per
    liveKeyInterval per deck.

    The three results per deck are atomics: the message thread writes them,
    the audio thread (key matching) and the console read them.
*/
class LiveKeyAnalysis
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;

    /** The least spacing of two live analyses of one deck, in ms. */
    static constexpr double liveKeyInterval = 950.0;

    LiveKeyAnalysis (const std::array<DeckPlayer, numDecks>& decks, const EngineParameters& parameters);

    /** Analyses every deck whose Live Key switch is on and whose last
        analysis is at least liveKeyInterval old (message thread).
        @param nowMs  the high-resolution millisecond counter */
    void update (double nowMs);

    /** Deck 0..3's live result, when its Live Key switch is on and the result
        names a key 0..11 with a confidence above 0 (any thread; lock-free).
        Leaves the outputs untouched otherwise. */
    bool validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept;

    /** The analysis shown for deck 0..3: the live key while valid, else the
        full mix's analysis, else a default record. Message thread. */
    TrackAnalysis activeAnalysis (int deck) const;

    std::array<std::atomic<int>, numDecks> liveKey;             ///< 0..11, -1 none
    std::array<std::atomic<int>, numDecks> liveKeyMinor;        ///< 1 for a minor key
    std::array<std::atomic<float>, numDecks> liveKeyConfidence; ///< 0..1
    std::array<juce::int64, numDecks> lastLiveKeyMs {};         ///< message thread only

private:
    const std::array<DeckPlayer, numDecks>& decks;
    const EngineParameters& parameters;

    JUCE_DECLARE_NON_COPYABLE (LiveKeyAnalysis)
};
