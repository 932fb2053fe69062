#pragma once

#include "DeckPlayer.h"
#include "SamplePad.h"
#include "TransportSync.h"
#include "WarpEngine.h"

#include "shared/SuiteAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

/** The audio processor of Kelvora Talviren: owner of the parameter tree,
    the decoder, the load pool, the decks and everything else the
    application does with sound. Its public members are shared with the
    console under the hand-over rules noted on each. */
class MainPluginProcessor : public kelvora::SuiteAudioProcessor
{
public:
    static constexpr int numDecks = 4;
    static constexpr int numPads = 8;
    static constexpr int numLanes = DeckPlayer::numLanes;

    /** Product name, also the window title. */
    static const juce::String productName;
    /** Value of the "schema" property of the saved state. */
    static const juce::String stateSchema;
    /** How long destruction waits for running load jobs, in ms. */
    static constexpr int loadJobRemovalTimeoutMs = 1500;

    MainPluginProcessor();
    ~MainPluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 100 parameters, in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** "Off" followed by the twelve key names (13 items); item 1..12 is
        target pitch class 0..11. */
    static juce::StringArray keyTargetChoices();

    /** Key name of pitch class 0 (C) .. 11 (B). */
    static juce::String noteName (int pitchClass);

    /** Letter "A".."D" of deck 0..3 (clamped). */
    static juce::String deckLetter (int deck);

    /** Lane identifier "Full", "Drums", "Bass", "Music", "Vocals" (lane clamped to 0..4). */
    static juce::String laneIdentifier (int lane);

    /** Lane label "Full mix", "Drums", "Bass", "Music", "Vocals" (lane clamped to 0..4). */
    static juce::String laneLabel (int lane);

    /** Raw values of one deck's parameters, looked up once at construction
        so the audio thread never builds an ID string. */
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
        std::array<std::atomic<float>*, numLanes> stemGain {};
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
        std::array<std::atomic<float>*, numPads> padGain {};
    };

    //==============================================================================
    // Loading. Called on the message thread; they return at once and their
    // results arrive later as completions on the message thread.

    /** Receives a decoded file, or nullptr when nothing could be decoded. */
    using LoadCallback = std::function<void (DeckPlayer::AudioPtr)>;

    /** Queues the decoding and analysis of @p file on the load pool; @p callback
        later receives the record on the message thread. Nothing is queued, and
        @p callback is never called, unless @p file is a regular file. */
    void loadAudioAsync (const juce::File& file, LoadCallback callback);

    /** Loads @p file into lane 0..4 (full mix, drums, bass, music, vocals) of
        deck 0..3. The last request for a lane wins: a load requested earlier
        that finishes later is dropped. Other decks or lanes do nothing. */
    void loadDeckStemFileAsync (int deck, int lane, const juce::File& file);

    /** Loads @p file as the one-shot of pad 0..7; the last request wins. */
    void loadPadFileAsync (int pad, const juce::File& file);

    /** Decodes a whole file (first two channels at most) and analyses it; load
        threads. Returns nullptr when no format reads it, it holds no samples,
        it is too long to hold in memory, or @p shouldExit answers true between
        chunks of work. */
    DeckPlayer::AudioPtr decodeAudioFile (const juce::File& file, const std::function<bool()>& shouldExit) const;

    /** The most bytes of decoded samples one file may take: half the machine's
        memory (no limit when the system does not report its memory). */
    static juce::int64 maxDecodedBytes();

    //==============================================================================
    // Saved file paths: properties on the root of the parameter tree's state.

    /** "deck" + letter + "File" (deck clamped to 0..3). */
    static juce::String deckPathProperty (int deck);

    /** Lane 0: deckPathProperty (deck); else "deck" + letter + "Stem" + lane
        identifier + "File" (deck clamped to 0..3, lane to 0..4). */
    static juce::String deckStemPathProperty (int deck, int lane);

    /** "pad" + (pad + 1) + "File". */
    static juce::String padPathProperty (int pad);

    //==============================================================================
    // Live key analysis (message thread).

    /** The least spacing of two live analyses of one deck, in ms. */
    static constexpr double liveKeyInterval = 950.0;

    /** Analyses the key around the play position of every deck whose Live
        Key switch is on, at most once per liveKeyInterval per deck.
        @param nowMs  the high-resolution millisecond counter */
    void updateLiveKeyAnalysis (double nowMs);

    /** The analysis shown for deck 0..3: the live key while Live Key is on and
        its result is valid, else the full mix's analysis, else a default record. */
    TrackAnalysis getDeckActiveAnalysis (int deck) const;

    //==============================================================================
    // Members in construction order.

    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    juce::ThreadPool loadPool { 4 };
    std::array<DeckPlayer, numDecks> decks;
    std::array<SamplePad, numPads> pads;

    /** Last transport values the host's play head reported (audio thread writes). */
    TransportSync::SharedSnapshot hostSnapshot;

    /** Plans every deck's warp per block; owns the time-stretch backend. */
    WarpEngine warpEngine;

    double sampleRate = 44100.0;
    float masterLimiterGain = 1.0f;

    std::array<std::atomic<int>, numDecks> liveKey;
    std::array<std::atomic<int>, numDecks> liveKeyMinor;
    std::array<std::atomic<float>, numDecks> liveKeyConfidence;
    std::array<juce::int64, numDecks> lastLiveKeyMs {};

    std::atomic<juce::int64> timelineSamples { 0 };
    juce::int64 transportSamples = 0;

    juce::File lastEventsFile;
    juce::File lastArrangementFile;
    std::array<juce::File, numDecks> deckRecordingFiles;

    std::array<juce::AudioBuffer<float>, numDecks> deckBuffers;

    std::array<DeckParameters, numDecks> deckParams;
    GlobalParameters globalParams;

private:
    void cacheParameterPointers();

    //==============================================================================
    // Loading and restoring.

    /** Who asked for a deck load: only a user's load sets the Source BPM. */
    enum class LoadOrigin
    {
        user,
        restore
    };

    void loadDeckLane (int deck, int lane, const juce::File& file, LoadOrigin origin);
    void applyDeckLaneLoad (int deck, int lane, DeckPlayer::AudioPtr audio, LoadOrigin origin);
    void applyPadLoad (int pad, DeckPlayer::AudioPtr audio);
    void setSourceBpmFromAnalysis (int deck, const TrackAnalysis& analysis);
    void recordPathProperty (const juce::String& property, const juce::String& path);
    void restoreLoadsFromState();

    /** Request counters per deck lane and pad; a completion applies only when
        no newer request for its slot was made (message thread only). */
    std::array<std::array<juce::uint64, numLanes>, numDecks> deckLaneRequests {};
    std::array<juce::uint64, numPads> padRequests {};

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPluginProcessor)
};
