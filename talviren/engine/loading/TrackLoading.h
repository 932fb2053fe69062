#pragma once

#include "engine/loading/AudioFileLoader.h"
#include "engine/loading/LoadNotices.h"
#include "engine/render/BlockRenderer.h"
#include "engine/deck/DeckPlayer.h"

#include <array>

class EngineParameters;
class EngineServices;
class EngineState;
class PadBank;
class RetiredAudio;

/** What loading a file into a deck lane or a pad does, from the request to
    the finished load, and what a full mix's stems do when they arrive.

    A finished deck-lane load publishes the record into the lane. A full mix
    is one hand-over of the deck (DeckPlayer::beginHandOver): the stem lanes
    it drops, its stem gains, its Source BPM from its analysis (a user's load
    only: a restored deck keeps its saved tempo), the track and its cue to
    the start reach the audio thread in one block. Then the
    file's path is saved in the state and "track_loaded" is logged. What a
    deck's stems do around its loads (StemRequests) hears of them through
    the Listener. A finished pad load publishes the sample and saves its
    path. The last request for a lane or pad wins: an earlier one still
    decoding is cancelled.

    A load that fails keeps what the lane or pad had, saves no path and logs
    nothing, but says why in the deck's or the pads' notice (LoadNotices),
    as does a load whose file was cut short; the performer's or a restore's
    next request for the deck or pad takes the notice away.

    Message thread only; completions do nothing once this object is gone.
*/
class TrackLoading
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;
    static constexpr int numLanes = EngineParameters::numLanes;
    static constexpr int numPads = EngineParameters::numPads;

    /** Who asked for a deck load: only a user's load sets the Source BPM. */
    enum class Origin
    {
        user,    ///< the performer (or the console for them)
        restore, ///< a restored state
        stems    ///< a full mix's stem result
    };

    /** The latest load asked for a deck lane. Serials grow with every
        request, so they order requests across lanes. */
    struct LaneRequest
    {
        juce::uint64 serial = 0; ///< 0: never asked
        Origin origin = Origin::user;
    };

    /** Hears of a deck's finished loads (message thread). */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A full mix is about to be published into deck 0..3. Runs inside
            the deck's hand-over: lanes it clears and stem gains it sets
            reach the audio thread together with the new track.
            @param request  the load's own request */
        virtual void fullMixArriving (int deck, const LaneRequest& request) = 0;

        /** A full mix has been published into deck 0..3 and cued. */
        virtual void fullMixLoaded (int deck, const juce::String& path) = 0;

        /** A stem has been published into lane 1..4 of deck 0..3. */
        virtual void stemLaneLoaded (int deck, int lane, const juce::String& path) = 0;
    };

    TrackLoading (AudioFileLoader& loader,
                  std::array<DeckPlayer, numDecks>& decks,
                  PadBank& pads,
                  RetiredAudio& retired,
                  EngineParameters& parameters,
                  EngineState& state,
                  EngineServices& services,
                  const BlockRenderer::Status& status);

    /** Loads @p file into lane 0..4 of deck 0..3; other decks or lanes do nothing. */
    void loadDeckLane (int deck, int lane, const juce::File& file, Origin origin);

    /** Loads @p file as the one-shot of pad 0..7; other pads do nothing. */
    void loadPad (int pad, const juce::File& file);

    /** Loads every file the state names: decks A..D (full mix, then stem
        lanes), then pads 1..8. */
    void restoreFromState();

    /** Publishes @p audio into lane 0..4 of deck 0..3 (other decks or lanes
        do nothing); the replaced record is freed on this thread once nobody
        holds it. */
    void publishDeckAudio (int deck, int lane, LoadedAudio::Ptr audio);

    /** Publishes @p audio as pad 0..7's one-shot and stops the pad. */
    void publishPadAudio (int pad, LoadedAudio::Ptr audio);

    /** The latest load asked for lane 0..4 of deck 0..3. */
    LaneRequest lastRequest (int deck, int lane) const;

    /** Empties lane 0..4 of deck 0..3: its load in progress is cancelled,
        its audio unpublished and its saved path removed.
        @returns true when the lane had any of the three */
    bool clearDeckLane (int deck, int lane);

    /** The one listener, or nullptr. */
    void setListener (Listener* newListener) noexcept { listener = newListener; }

    /** What the latest loads of each deck and pad have to tell. */
    const LoadNotices& loadNotices() const noexcept { return notices; }

private:
    void applyDeckLaneLoad (int deck, int lane, LoadedAudio::Ptr audio, const LaneRequest& request);
    void applyPadLoad (int pad, LoadedAudio::Ptr audio);

    /** The notice a load of @p fileName that came to @p result gives: why
        nothing loaded, or that its file was cut short; else empty. */
    static juce::String noticeFor (const juce::String& fileName, const AudioFileLoader::Result& result);
    void logEvent (const juce::String& type, const juce::String& deck, const juce::String& parameter,
                   const juce::String& value, const juce::String& path, const juce::String& details);

    /** Slot numbers of the loader: deck lanes first, then pads. */
    static int deckLaneSlot (int deck, int lane) noexcept { return deck * numLanes + lane; }
    static int padSlot (int pad) noexcept { return numDecks * numLanes + pad; }

    AudioFileLoader& loader;
    std::array<DeckPlayer, numDecks>& decks;
    PadBank& pads;
    RetiredAudio& retired;
    EngineParameters& parameters;
    EngineState& state;
    EngineServices& services;
    const BlockRenderer::Status& status;
    Listener* listener = nullptr;
    LoadNotices notices;

    std::array<std::array<LaneRequest, numLanes>, numDecks> laneRequests {};
    juce::uint64 lastSerial = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackLoading)
    JUCE_DECLARE_NON_COPYABLE (TrackLoading)
};
