#pragma once

#include "engine/render/BlockRenderer.h"
#include "engine/deck/DeckPlayer.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/ports/StemSource.h"
#include "engine/loading/TrackLoading.h"

#include <array>
#include <vector>

class EngineServices;

/** A deck's stems: asking the stem source for them after every full-mix
    load (and after a restored one) or when the performer presses AI Split,
    loading what arrives into the deck's four stem lanes, and switching the
    deck to its stem mix (full mix -60 dB, stems 0 dB).

    The mix switches once all four new stem lanes have loaded, so the deck
    keeps playing its full mix until then: a deck not yet on its stem mix
    holds the four arriving lanes silent (their gains at -60 dB) while they
    load, instead of letting each stem sound on top of the full mix as it
    arrives. A new full mix before the switch gives those lanes back the
    gains they had. A result for a file that is no
    longer the deck's full mix is ignored. When the performer loads a new
    full mix, the previous track's stem lanes go (their audio, their loads
    in progress and their saved paths) and the full-mix gain returns to
    0 dB, so the new track is heard whole; a stem the performer loaded for
    the new track after asking for it stays. The deck's requests for the
    previous track are withdrawn once the new one has loaded, which stops
    a separation nobody else wants (another deck playing the same file
    keeps it going).

    Message thread only. Results that arrive after this object is gone do
    nothing.
*/
class StemRequests final : private TrackLoading::Listener
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;
    static constexpr int numLanes = EngineParameters::numLanes;

    /** Full-mix lane gain of the stem mix, in dB. */
    static constexpr float stemMixFullGainDb = -60.0f;

    /** Stem lane gain of the stem mix, and full-mix gain of a deck without
        stems, in dB. */
    static constexpr float unityGainDb = 0.0f;

    /** Listens to @p loading's finished loads for as long as it exists. */
    StemRequests (TrackLoading& loading,
                  std::array<DeckPlayer, numDecks>& decks,
                  EngineParameters& parameters,
                  EngineServices& services,
                  const BlockRenderer::Status& status);
    ~StemRequests() override;

    /** Asks for the stems of deck 0..3's full mix (the AI Split button);
        nothing without a full mix, a stem source or for another deck. The
        result logs "ai_stem_split". */
    void requestAiSplit (int deck);

    /** Full-mix lane gain to -60 dB and the four stem gains to 0 dB on deck
        0..3 (others: nothing), with the host notified. */
    void applyPremiumStemMix (int deck);

private:
    enum class Request
    {
        afterLoad,
        aiSplit
    };

    /** The four stems a deck waits for before its mix switches. */
    struct PendingMix
    {
        bool active = false;
        std::array<juce::String, numLanes> files; ///< lanes 1..4: the stem paths
        std::array<bool, numLanes> loaded {};     ///< lanes 1..4: loaded yet
        bool held = false;                        ///< lanes 1..4 silenced while they load
        std::array<float, numLanes> gainDbBeforeHold {}; ///< lanes 1..4: their gains before
    };

    void fullMixArriving (int deck, const TrackLoading::LaneRequest& request) override;
    void fullMixLoaded (int deck, const juce::String& path) override;
    void stemLaneLoaded (int deck, int lane, const juce::String& path) override;

    void request (int deck, const juce::String& path, Request kind);
    void answered (int deck, StemSource::Ticket ticket);
    void apply (int deck, const StemSource::Stems& stems, Request kind);
    void setLaneGain (int deck, int lane, float db);
    float laneGain (int deck, int lane) const noexcept;

    TrackLoading& loading;
    std::array<DeckPlayer, numDecks>& decks;
    EngineParameters& parameters;
    EngineServices& services;
    const BlockRenderer::Status& status;

    std::array<PendingMix, numDecks> pending;

    /** Per deck, the requests made for its current track and not answered yet. */
    std::array<std::vector<StemSource::Ticket>, numDecks> openRequests;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StemRequests)
    JUCE_DECLARE_NON_COPYABLE (StemRequests)
};
