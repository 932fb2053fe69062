#pragma once

#include "DeckPlayer.h"
#include "EngineServices.h"
#include "SamplePad.h"
#include "TransportSync.h"
#include "WarpEngine.h"

#include "shared/SuiteAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

    /** Makes the console for a processor; the wrapper owns what it returns. */
    using EditorFactory = std::function<juce::AudioProcessorEditor* (MainPluginProcessor&)>;

    /** Builds the engine.
        @param services       the services it reaches through its ports (event log,
                              effect chains, stem source, take recorder), owned from
                              here on; none means every service is absent
        @param editorFactory  makes the console; none gives JUCE's generic editor
    */
    explicit MainPluginProcessor (std::unique_ptr<EngineServices> services = {}, EditorFactory editorFactory = {});

    /** Removes the load jobs, then destroys the services, then the rest. */
    ~MainPluginProcessor() override;

    /** The services the processor owns (never null; each port may be absent). */
    EngineServices& getServices() noexcept { return *services; }

    const juce::String getName() const override;

    /** Sizes every buffer the audio thread works with (deck buffers, the
        microphone copy, the decks' stretchers), rewinds and stops the pads
        and resets the limiter. Runs while the audio callback is stopped. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    /** The whole audio path: on entry the first channels hold the
        microphone, on return the buffer holds the master output (the four
        decks through the crossfader, the microphone, the pads, the master
        gain and the peak limiter). Audio thread; never allocates, locks or
        blocks. A block longer than the size given to prepareToPlay is
        rendered in slices of that size. */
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

    /** Publishes @p audio into lane 0..4 of deck 0..3 (message thread). The
        record it replaces is kept until the audio thread no longer holds
        it, so its memory is never freed in the audio callback. Other decks
        or lanes do nothing. */
    void publishDeckAudio (int deck, int lane, DeckPlayer::AudioPtr audio);

    /** Publishes @p audio as the one-shot of pad 0..7 and stops the pad, so
        the next trigger plays the new sample from its start (message
        thread). The replaced record is kept like publishDeckAudio's. */
    void publishPadAudio (int pad, DeckPlayer::AudioPtr audio);

    /** Frees the replaced records that the audio thread no longer holds
        (message thread). Runs by itself on a timer while any are kept. */
    void releaseRetiredAudio();

    /** Number of replaced records still kept for the audio thread. */
    size_t getNumRetiredAudio() const noexcept { return retiredAudio.size(); }

    //==============================================================================
    // Pads and performance (message thread).

    /** Restarts pad 0..7 from its start at the next block; any other index
        starts nothing. */
    void triggerPad (int pad);

    //==============================================================================
    // Block processing rules, exposed for the console and the tests.

    /** What becomes of the microphone in one block. */
    enum class MicRoute
    {
        none,       ///< neither heard nor copied
        copyInput,  ///< the input is copied and mixed into the output
        silentCopy  ///< no input exists: the microphone recording gets silence
    };

    /** The microphone rule: the input is copied (and heard) while the
        monitor is on or a recording runs; a recording on a device without
        inputs records silence.
        @param monitorOn    the "micMonitor" switch
        @param recording    whether a recording runs
        @param numInputs    the processor's input channel count
    */
    static MicRoute micRouteFor (bool monitorOn, bool recording, int numInputs) noexcept;

    /** The semitones that move a key to a target key by the shorter way
        (-6..+6; a tritone goes up when the target pitch class lies above the
        key, down otherwise).
        @param keyTarget   the "KeyTarget" choice: 0 off, 1..12 pitch class 0..11
        @param key         the track's key 0..11, -1 none
        @param confidence  the key's confidence; 0 or below gives no shift
    */
    static int keyShiftFor (int keyTarget, int key, float confidence) noexcept;

    /** Gains of decks A and C (first) and B and D (second) for a crossfader
        position 0..1: an equal-power law, cos and sin of position * pi / 2. */
    static std::pair<float, float> crossfadeGains (float position) noexcept;

    /** Whether a recording runs: the master recorder's flag, read once per block. */
    bool isRecording() const noexcept;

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

private:
    /** The services; destroyed first, right after the load jobs are removed. */
    std::unique_ptr<EngineServices> services;

public:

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

    /** Position of the internal transport in quarter notes at the start of
        the next block; advanced block by block at the master tempo in force,
        so a tempo change never moves it (audio thread only). */
    double internalPpq = 0.0;

    juce::File lastEventsFile;
    juce::File lastArrangementFile;
    std::array<juce::File, numDecks> deckRecordingFiles;

    std::array<juce::AudioBuffer<float>, numDecks> deckBuffers;

    /** The block's microphone copy; its memory is sized by prepareToPlay. */
    juce::AudioBuffer<float> micBuffer;

    std::array<DeckParameters, numDecks> deckParams;
    GlobalParameters globalParams;

private:
    EditorFactory editorFactory;

    void cacheParameterPointers();

    //==============================================================================
    // Block processing.

    /** Renders one slice of at most preparedBlockSize samples.
        @param hostPpqOffsetSamples  samples between the host block's start and the slice's */
    void renderSlice (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostPpqOffsetSamples);

    /** Stores the host play head's position into hostSnapshot, when there is one. */
    void readHostPlayHead();

    TransportSync::Snapshot blockTransport (float masterBpm, bool anyDeckPlaying, int hostPpqOffsetSamples) const noexcept;

    void renderDeck (int deck, const TransportSync::Snapshot& snap, float crossfadeGain,
                     juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples);

    void applyLimiter (juce::AudioBuffer<float>& output, int numSamples, float ceiling) noexcept;

    /** Block size and channel counts given to the buffers by prepareToPlay
        (0 before the first one). */
    int preparedBlockSize = 0;
    int preparedOutputChannels = 0;
    int preparedMicChannels = 0;

    /** Deck 0..3's live key result, when its Live Key switch is on and the
        result names a key with a confidence above 0. */
    bool validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept;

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

    //==============================================================================
    // Replaced records: a decoded file can take hundreds of MB, and the audio
    // thread may still hold one that a load has just replaced. Freeing it
    // there would stall the callback, so the message thread keeps every
    // replaced record until it holds the only reference, and frees it then.

    void retire (DeckPlayer::AudioPtr audio);

    /** Frees kept records on the message thread while any are kept. */
    struct RetiredAudioTimer final : juce::Timer
    {
        explicit RetiredAudioTimer (MainPluginProcessor& p) : owner (p) {}
        void timerCallback() override { owner.releaseRetiredAudio(); }
        MainPluginProcessor& owner;
    };

    static constexpr int retiredAudioCheckMs = 200;

    std::vector<DeckPlayer::AudioPtr> retiredAudio;
    RetiredAudioTimer retiredAudioTimer { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPluginProcessor)
};
