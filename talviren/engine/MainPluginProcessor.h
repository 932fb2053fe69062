#pragma once

#include "DeckPlayer.h"
#include "TransportSync.h"
#include "WarpEngine.h"

#include "shared/SuiteAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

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
    // Members in construction order.

    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    juce::ThreadPool loadPool { 4 };
    std::array<DeckPlayer, numDecks> decks;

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

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPluginProcessor)
};
