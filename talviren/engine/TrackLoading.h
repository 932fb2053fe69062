#pragma once

#include "AudioFileLoader.h"
#include "BlockRenderer.h"
#include "DeckPlayer.h"
#include "StemSource.h"

#include <array>

class EngineParameters;
class EngineServices;
class EngineState;
class PadBank;
class RetiredAudio;

/** What loading a file into a deck lane or a pad does, from the request to
    the finished load, and what a full mix's stems do when they arrive.

    A finished deck-lane load publishes the record into the lane; a full mix
    is then cued to its start, sets the deck's Source BPM from its analysis
    (a user's load only: a restored deck keeps its saved tempo) and asks the
    stem source for its stems; the file's path is saved in the state and
    "track_loaded" is logged. A finished pad load publishes the sample and
    saves its path. The last request for a lane or pad wins: an earlier one
    still decoding is cancelled.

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
        user,
        restore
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
    void publishDeckAudio (int deck, int lane, DeckPlayer::AudioPtr audio);

    /** Publishes @p audio as pad 0..7's one-shot and stops the pad. */
    void publishPadAudio (int pad, DeckPlayer::AudioPtr audio);

    /** Asks the stem source for the stems of deck 0..3's full mix (the AI
        Split button); nothing without a full mix or a stem source. */
    void requestDeckAiStems (int deck);

    /** Full-mix lane gain to -60 dB and the four stem gains to 0 dB on deck
        0..3, with the host notified. */
    void applyPremiumStemMix (int deck);

private:
    enum class StemRequest
    {
        afterLoad,
        aiSplit
    };

    void applyDeckLaneLoad (int deck, int lane, DeckPlayer::AudioPtr audio, Origin origin);
    void applyPadLoad (int pad, DeckPlayer::AudioPtr audio);
    void requestStems (int deck, const juce::String& path, StemRequest request);
    void applyStems (int deck, const StemSource::Stems& stems, StemRequest request);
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

    JUCE_DECLARE_WEAK_REFERENCEABLE (TrackLoading)
    JUCE_DECLARE_NON_COPYABLE (TrackLoading)
};
