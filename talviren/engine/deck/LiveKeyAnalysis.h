#pragma once

#include "engine/analysis/TrackAnalysis.h"
#include "engine/handover/LoadedAudio.h"
#include "engine/parameters/EngineParameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

class DeckPlayer;

/** The key each deck's music is in right now, from a window of the deck's
    full mix around its play position, while the deck's "LiveKey" switch is
    on, at most once per liveKeyInterval per deck.

    The console's timer drives it through update(), which never waits for an
    analysis: it hands the decks that are due to a background thread, which
    analyses them one at a time, and a later update() writes what that
    thread has finished into the result fields. The thread sees only what
    update() hands it (the full mix, an immutable record it holds, and the
    play position read from the deck's atomic), never a deck itself.

    The three results per deck are atomics: the message thread writes them,
    the audio thread (key matching) and the console read them.
*/
class LiveKeyAnalysis : private juce::Thread
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;

    /** The least spacing of two live analyses of one deck, in ms. */
    static constexpr double liveKeyInterval = 950.0;

    /** Length of the window analysed around the play position, in seconds. */
    static constexpr double windowSeconds = 8.0;

    /** Starts the background thread, which waits until update() asks for
        an analysis. */
    LiveKeyAnalysis (const std::array<DeckPlayer, numDecks>& decks, const EngineParameters& parameters);

    /** Stops the background thread: an analysis in progress is abandoned
        at its next check. */
    ~LiveKeyAnalysis() override;

    /** Writes the results finished since the last call into the result
        fields, then asks for the analysis of every deck whose Live Key
        switch is on, whose last analysis was asked for at least
        liveKeyInterval ago and which is not still being analysed. A deck
        without a full mix gets no key at once. Message thread; returns at
        once.
        @param nowMs  the high-resolution millisecond counter */
    void update (double nowMs);

    /** Whether an analysis asked for has not reached the result fields yet
        (message thread). */
    bool isBusy() const;

    /** Number of analyses asked for that the background thread has not
        finished yet (message thread). */
    int numAnalysesUnderWay() const;

    /** Deck 0..3's live result, when its Live Key switch is on and the result
        names a key 0..11 with a confidence above 0 (any thread; lock-free).
        Leaves the outputs untouched otherwise. */
    bool validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept;

    /** validLiveKey with the deck's Live Key switch as already read
        (@p liveSwitchOn), for a block that reads its parameters once. */
    bool validLiveKey (int deck, bool liveSwitchOn, int& key, bool& minor, float& confidence) const noexcept;

    /** The analysis shown for deck 0..3: the live key while valid, else the
        full mix's analysis, else a default record. Message thread. */
    TrackAnalysis activeAnalysis (int deck) const;

    /** activeAnalysis with the deck's Live Key switch as a block read it
        (@p liveSwitchOn). Message thread. */
    TrackAnalysis activeAnalysis (int deck, bool liveSwitchOn) const;

    /** The analysis of a window of @p fullMix around @p playPosition: about
        windowSeconds long (at least one key frame, at most the whole mix),
        centred on the position as far as the mix allows. A record without
        usable audio gives the default record. Any thread.
        @param playPosition  in samples of the full mix
        @param shouldStop    polled between chunks of work; when it answers
                             true the record is incomplete */
    static TrackAnalysis analyseAround (const LoadedAudio& fullMix, double playPosition,
                                        const TrackAnalyzer::ShouldStop& shouldStop = {});

    std::array<std::atomic<int>, numDecks> liveKey;             ///< 0..11, -1 none
    std::array<std::atomic<int>, numDecks> liveKeyMinor;        ///< 1 for a minor key
    std::array<std::atomic<float>, numDecks> liveKeyConfidence; ///< 0..1
    std::array<juce::int64, numDecks> lastLiveKeyMs {};         ///< message thread only

private:
    /** One deck's analysis between update() and the thread. */
    struct Job
    {
        LoadedAudio::Ptr fullMix; ///< held until the result is written, on the message thread
        double position = 0.0;    ///< play position in samples of the full mix
        bool asked = false;       ///< set by update(), cleared once the result is written
        bool finished = false;    ///< the thread has filled the result
        int key = -1;
        bool minor = false;
        float confidence = 0.0f;
    };

    void run() override;
    void store (int deck, int key, bool minor, float confidence) noexcept;

    const std::array<DeckPlayer, numDecks>& decks;
    const EngineParameters& parameters;

    /** Guards jobs; held only while they are read or written, never during an analysis. */
    juce::CriticalSection lock;
    std::array<Job, numDecks> jobs;

    JUCE_DECLARE_NON_COPYABLE (LiveKeyAnalysis)
};
