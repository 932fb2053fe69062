#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

/** Kelvora Talviren's 100 parameters: their layout, their IDs (built here
    and nowhere else), typed setters and readers for the values other units
    change, and the raw values every block reads, looked up once so the
    audio thread never builds an ID string.

    Raw values are the tree's atomics: any thread may read them. A switch is
    on above 0.5; a choice is the nearest integer, halves away from zero.
*/
class EngineParameters
{
public:
    static constexpr int numDecks = 4;
    static constexpr int numPads = 8;
    static constexpr int numLanes = 5;

    /** One of a deck's parameters, apart from its stem gains. */
    enum class DeckParameter
    {
        play, bpm, tempoInterpretation, syncMode, volume, fader, pitch, beatOffset, downbeat,
        keyLock, liveKey, keyTarget, low, mid, high, filter
    };

    /** Raw values of one deck's parameters. */
    struct DeckParameters
    {
        std::atomic<float>* play = nullptr;
        std::atomic<float>* bpm = nullptr;
        std::atomic<float>* tempoInterpretation = nullptr;
        std::atomic<float>* syncMode = nullptr;
        std::atomic<float>* volume = nullptr;
        std::atomic<float>* fader = nullptr;
        std::atomic<float>* pitch = nullptr;
        std::atomic<float>* beatOffset = nullptr;
        std::atomic<float>* downbeat = nullptr;
        std::atomic<float>* keyLock = nullptr;
        std::atomic<float>* liveKey = nullptr;
        std::atomic<float>* keyTarget = nullptr;
        std::atomic<float>* low = nullptr;
        std::atomic<float>* mid = nullptr;
        std::atomic<float>* high = nullptr;
        std::atomic<float>* filter = nullptr;
        std::array<std::atomic<float>*, numLanes> stemGain {}; ///< lanes 0..4
    };

    /** Raw values of the global parameters. */
    struct GlobalParameters
    {
        std::atomic<float>* crossfader = nullptr;
        std::atomic<float>* masterBpm = nullptr;
        std::atomic<float>* master = nullptr;
        std::atomic<float>* limiterCeiling = nullptr;
        std::atomic<float>* hostSync = nullptr;
        std::atomic<float>* beatSync = nullptr;
        std::atomic<float>* micMonitor = nullptr;
        std::atomic<float>* micGain = nullptr;
        std::array<std::atomic<float>*, numPads> padGain {}; ///< pads 1..8 at 0..7
    };

    /** Looks up every raw value of @p tree, which must hold createLayout()'s parameters. */
    explicit EngineParameters (juce::AudioProcessorValueTreeState& tree);

    /** The 100 parameters in layout order: deck A's 21, then B, C and D,
        then the eight global ones, then the eight pad gains. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** "Off" followed by the twelve key names (13 items); item 1..12 is
        target pitch class 0..11. */
    static juce::StringArray keyTargetChoices();

    /** Key name of pitch class 0 (C) .. 11 (B), clamped. */
    static juce::String noteName (int pitchClass);

    /** Letter "A".."D" of deck 0..3 (clamped). */
    static juce::String deckLetter (int deck);

    /** "Deck " followed by the deck's letter (deck clamped to 0..3). */
    static juce::String deckName (int deck) { return "Deck " + deckLetter (deck); }

    /** Lane identifier "Full", "Drums", "Bass", "Music", "Vocals" (lane clamped to 0..4). */
    static juce::String laneIdentifier (int lane);

    /** Lane label "Full mix", "Drums", "Bass", "Music", "Vocals" (lane clamped to 0..4). */
    static juce::String laneLabel (int lane);

    /** ID of a deck's parameter: "deck", the deck's letter, then the
        parameter's name ("deckAPlay", "deckBTempoInterpretation"...; deck
        clamped to 0..3). */
    static juce::String deckParameterID (int deck, DeckParameter parameter);

    /** ID of a deck's stem gain: "deckAStemFullGain".."deckDStemVocalsGain"
        (deck clamped to 0..3, lane to 0..4). */
    static juce::String stemGainID (int deck, int lane);

    /** ID of a pad's gain: "pad1Gain".."pad8Gain" for pad 0..7 (clamped). */
    static juce::String padGainID (int pad);

    /** Sets deck 0..3's Source BPM (clamped to 40..240 BPM) with the host
        notified, without a change gesture. Message thread. */
    void setSourceBpm (int deck, float bpm);

    /** Sets deck 0..3's stem gain of lane 0..4 in dB (clamped to -60..12)
        with the host notified, without a change gesture. Message thread. */
    void setStemGainDb (int deck, int lane, float gainDb);

    /** Deck 0..3's stem gain of lane 0..4 in dB, as set (any thread). */
    float stemGainDb (int deck, int lane) const noexcept { return raw (decks[(size_t) deck].stemGain[(size_t) lane]); }

    /** Deck 0..3's stem gains in dB, lanes 0..4, as set (any thread). */
    std::array<float, numLanes> stemGainsDb (int deck) const noexcept;

    /** Deck 0..3's Source BPM as set (any thread). */
    float sourceBpm (int deck) const noexcept { return raw (decks[(size_t) deck].bpm); }

    /** One raw value. */
    static float raw (const std::atomic<float>* value) noexcept { return value->load (std::memory_order_relaxed); }

    /** A switch: on above 0.5. */
    static bool isOn (const std::atomic<float>* value) noexcept { return raw (value) > 0.5f; }

    /** A choice as an index: the nearest integer, halves away from zero (0 for a value that is not finite). */
    static int choiceIndex (const std::atomic<float>* value) noexcept
    {
        const auto v = raw (value);
        return std::isfinite (v) ? (int) std::lround (v) : 0;
    }

    std::array<DeckParameters, numDecks> decks; ///< decks A..D
    GlobalParameters global;

private:
    /** Sets a float parameter to a plain value (clamped to its range) with
        the host notified, without a change gesture. A missing or non-float
        parameter is skipped. Message thread. */
    void setPlainValueNotifyingHost (const juce::String& id, float plainValue);

    juce::AudioProcessorValueTreeState& tree;

    JUCE_DECLARE_NON_COPYABLE (EngineParameters)
};
