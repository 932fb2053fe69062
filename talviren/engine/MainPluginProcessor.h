#pragma once

#include "engine/loading/AudioFileLoader.h"
#include "engine/render/AudioThreadScheduling.h"
#include "engine/render/BlockRenderer.h"
#include "engine/deck/DeckPlayer.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/ports/EngineServices.h"
#include "engine/parameters/EngineState.h"
#include "engine/deck/LiveKeyAnalysis.h"
#include "engine/pads/PadBank.h"
#include "engine/recording/PerformanceCapture.h"
#include "engine/recording/RecordingControl.h"
#include "engine/loading/RetiredAudio.h"
#include "engine/pads/SamplePad.h"
#include "engine/loading/StemRequests.h"
#include "engine/loading/TrackLoading.h"
#include "engine/sync/TransportSync.h"
#include "engine/stretch/WarpEngine.h"

#include "shared/SuiteAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

/** The audio processor of Kelvora Talviren and the engine's face: the owner
    of the parameter tree, the decoder, the load pool, the decks, the pads
    and the services, and the one place the console, the wrapper, the tests
    and the benchmarks call. Each operation delegates to the unit that owns
    its concern:

    - EngineParameters: the 100 parameters, their names and cached raw values
    - EngineState: the saved state blob and the saved file paths
    - AudioFileLoader: decode jobs on the load pool
    - TrackLoading: what a finished load does (publish, cue, tempo, events)
    - StemRequests: a deck's stems (requests, their lanes, the stem mix)
    - RetiredAudio and PublishedSlot: records handed to the audio thread and
      freed off it
    - BlockRenderer: the audio path, and the status it publishes
    - DeckRenderPool: the workers that render the decks beside the audio thread
    - AudioThreadScheduling: real-time scheduling of the audio thread itself
    - PadBank: the eight pads
    - LiveKeyAnalysis: the key around each deck's play position
    - PerformanceCapture: what the performer changes, as events of a take
    - RecordingControl: starting and stopping a take (files, timeline, documents)
*/
class MainPluginProcessor : public kelvora::SuiteAudioProcessor
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;
    static constexpr int numPads = EngineParameters::numPads;
    static constexpr int numLanes = EngineParameters::numLanes;

    /** Product name, also the window title. */
    static const juce::String productName;
    /** Value of the "schema" property of the saved state. */
    static const juce::String& stateSchema;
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

    /** Prepares the audio path (decks, pads, the take's format, work
        buffers, time stretching, effect chains) for a device and resets the
        limiter. Runs while the audio callback is stopped. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    /** Ends the deck render workers that prepareToPlay started; the decks
        render on the audio thread until the next prepareToPlay. */
    void releaseResources() override;

    /** The whole audio path: on entry the first channels hold the
        microphone, on return the buffer holds the master output. Audio
        thread; never allocates, locks or blocks. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The host status line of the console: the effect chains' own (that
        of a host with no formats and nothing loaded when there is none),
        then how the audio thread and the deck render workers are scheduled:
        "; audio thread: " + AudioThreadScheduling::describe(), then
        "; deck workers: " + their number, ", " and DeckRenderPool's
        describeScheduling() ("none" without workers). */
    juce::String getPluginHostStatus() const;

    /** A notice for the performer, once: that the system refused real-time
        scheduling for the audio thread, and how to allow it. */
    std::optional<Notice> takeNotice() override;

    /** Makes each start of the device (prepareToPlay) ask for real-time
        scheduling of the thread that runs the next block (off by default:
        the application turns it on; tests render on threads of their own). */
    void setRealtimeAudioThread (bool shouldRequest) noexcept { audioThread.setRequestsEnabled (shouldRequest); }

    /** What the audio thread's scheduling request came to. */
    const AudioThreadScheduling& audioThreadScheduling() const noexcept { return audioThread; }

    /** What the audio thread publishes: host transport, the latest block's
        transport, timeline and transport counters, prepared sizes. */
    const BlockRenderer::Status& status() const noexcept { return renderer.status(); }

    /** Renders the four decks on worker threads beside the audio thread
        (true, the default) or one after another on it (false); the output
        is the same to the bit. See BlockRenderer::setParallelDecks: the
        workers are started by prepareToPlay, on a machine with two cores or more. */
    void setParallelDeckRendering (bool parallel) noexcept { renderer.setParallelDecks (parallel); }

    /** Whether the next block renders its decks on the workers as well. */
    bool isRenderingDecksInParallel() const noexcept { return renderer.rendersDecksInParallel(); }

    /** The deck render workers: their number and scheduling (and test hooks). */
    DeckRenderPool& deckRenderPool() noexcept { return renderer.deckRenderPool(); }

    //==============================================================================
    // Parameters.

    /** The 100 parameters, in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout() { return EngineParameters::createLayout(); }

    /** "Off" followed by the twelve key names (13 items); item 1..12 is
        target pitch class 0..11. */
    static juce::StringArray keyTargetChoices() { return EngineParameters::keyTargetChoices(); }

    /** Key name of pitch class 0 (C) .. 11 (B). */
    static juce::String noteName (int pitchClass) { return EngineParameters::noteName (pitchClass); }

    //==============================================================================
    // Loading. Called on the message thread; they return at once and their
    // results arrive later as completions on the message thread.

    /** Receives a decoded file, or nullptr when nothing could be decoded. */
    using LoadCallback = AudioFileLoader::Callback;

    /** Queues the decoding and analysis of @p file on the load pool; @p callback
        later receives the record on the message thread. Nothing is queued, and
        @p callback is never called, unless @p file is a regular file. */
    void loadAudioAsync (const juce::File& file, LoadCallback callback) { loader.load (file, std::move (callback)); }

    /** Loads @p file into lane 0..4 (full mix, drums, bass, music, vocals) of
        deck 0..3. The last request for a lane wins: an earlier one still
        decoding is cancelled. Other decks or lanes do nothing. */
    void loadDeckStemFileAsync (int deck, int lane, const juce::File& file)
    {
        loading.loadDeckLane (deck, lane, file, TrackLoading::Origin::user);
    }

    /** Loads @p file as the one-shot of pad 0..7; the last request wins. */
    void loadPadFileAsync (int pad, const juce::File& file) { loading.loadPad (pad, file); }

    /** Decodes a whole file (first two channels at most), makes its samples
        safe to play and analyses it; load threads. Returns nullptr when no
        format reads it, it holds no samples, it is too large for the memory
        left, or @p shouldExit answers true between chunks of work. */
    LoadedAudio::Ptr decodeAudioFile (const juce::File& file, const std::function<bool()>& shouldExit) const
    {
        return loader.decode (file, shouldExit);
    }

    /** What the performer is told about deck 0..3's latest load at @p nowMs
        (the high-resolution millisecond counter): "Could not load " + file
        name + ": " + why, or that its file was cut short and how much of it
        loaded; for a few seconds, or until the next load into the deck.
        Empty when there is nothing to tell. */
    juce::String deckLoadNotice (int deck, double nowMs) const { return loading.loadNotices().deckNotice (deck, nowMs); }

    /** The same for the pads: the latest pad notice, "Pad " + number + " • "
        + the notice; empty when there is none. */
    juce::String padLoadNotice (double nowMs) const { return loading.loadNotices().padNotice (nowMs); }

    /** Publishes @p audio into lane 0..4 of deck 0..3 (message thread). The
        record it replaces is freed on the message thread once the audio
        thread and everyone else has let go of it. Other decks or lanes do
        nothing. */
    void publishDeckAudio (int deck, int lane, LoadedAudio::Ptr audio) { loading.publishDeckAudio (deck, lane, std::move (audio)); }

    /** Publishes @p audio as the one-shot of pad 0..7 and stops the pad, so
        the next trigger plays the new sample from its start (message
        thread). The replaced record is kept like publishDeckAudio's. */
    void publishPadAudio (int pad, LoadedAudio::Ptr audio) { loading.publishPadAudio (pad, std::move (audio)); }

    /** Frees the replaced records that nobody holds any more (message
        thread). Runs by itself on a timer while any are kept. */
    void releaseRetiredAudio() { retiredAudio.release(); }

    /** Number of replaced records still kept. */
    size_t getNumRetiredAudio() const noexcept { return retiredAudio.size(); }

    //==============================================================================
    // Stems (message thread).

    /** Asks for the stems of deck 0..3's full mix (the AI Split button);
        nothing without a full mix. */
    void requestDeckAiStemsAsync (int deck) { stemRequests.requestAiSplit (deck); }

    /** Full-mix lane gain to -60 dB and the four stem gains to 0 dB on deck 0..3. */
    void applyPremiumStemMix (int deck) { stemRequests.applyPremiumStemMix (deck); }

    //==============================================================================
    // Pads and performance (message thread).

    /** Restarts pad 0..7 from its start at the next block (any other index
        starts nothing) and logs "pad_trigger". */
    void triggerPad (int pad);

    //==============================================================================
    // Block processing rules, exposed for the console and the tests.

    using MicRoute = BlockRenderer::MicRoute;

    /** See BlockRenderer::micRouteFor. */
    static MicRoute micRouteFor (bool monitorOn, bool recording, int numInputs) noexcept
    {
        return BlockRenderer::micRouteFor (monitorOn, recording, numInputs);
    }

    /** See BlockRenderer::keyShiftFor. */
    static int keyShiftFor (int keyTarget, int key, float confidence) noexcept
    {
        return BlockRenderer::keyShiftFor (keyTarget, key, confidence);
    }

    /** See BlockRenderer::crossfadeGains. */
    static std::pair<float, float> crossfadeGains (float position) noexcept { return BlockRenderer::crossfadeGains (position); }

    /** Whether a recording runs: the take recorder's flag, read once per block. */
    bool isRecording() const noexcept { return renderer.isRecording(); }

    //==============================================================================
    // Recording (message thread).

    /** Starts a take on @p chosen (given the extension "wav" unless it has it
        in any case): the master output, the microphone ("-mic") and the four
        decks ("-deck-A".."-deck-D") as six 24-bit WAV files that begin and
        end on the same block, and the timeline of performance events. A take
        already running is finished first; while a stopped take is still
        being saved, no new one starts.
        @returns false, with getRecordingError() saying why and no file of the
                 take left behind, when the take cannot start */
    bool startRecording (const juce::File& chosen) { return recording.startRecording (chosen); }

    /** Stops the take, completes its six files and writes its event log and
        arrangement beside the master file; waits until that is done. The
        outcome names the master file and every file that could not be
        written completely, which must not be reported as saved. */
    RecordingControl::Outcome stopRecording() { return recording.stopRecording(); }

    /** Stops the take without waiting: no block records from here on, and
        the files and documents are finished in the background (a moment,
        at most the writers' stop time-out). takeRecordingOutcome() gives
        the outcome once they are. @returns false when nothing recorded */
    bool beginStopRecording() { return recording.beginStopRecording(); }

    /** True while a stopped take is still being finished; no take starts meanwhile. */
    bool isSavingRecording() const noexcept { return recording.isSavingTake(); }

    /** The outcome of the take beginStopRecording() stopped, once it is
        finished (handed over once); nothing before. */
    std::optional<RecordingControl::Outcome> takeRecordingOutcome() { return recording.takeStopOutcome(); }

    /** Why the last take stopped by itself (a write failed), from that stop
        until the next start. */
    const std::optional<TakeRecorder::Failure>& recordingStopFailure() const noexcept { return recording.stopFailure(); }

    /** Why the last startRecording failed. */
    const juce::String& getRecordingError() const noexcept { return recording.getLastError(); }

    /** The event log and the arrangement of the current or last take. */
    const juce::File& lastEventsFile() const noexcept { return recording.lastEventsFile; }
    const juce::File& lastArrangementFile() const noexcept { return recording.lastArrangementFile; }

    /** The deck recordings (A..D) of the current or last take. */
    const std::array<juce::File, numDecks>& deckRecordingFiles() const noexcept { return recording.deckRecordingFiles; }

    //==============================================================================
    // Saved file paths: properties on the root of the parameter tree's state.

    /** "deck" + letter + "File" (deck clamped to 0..3). */
    static juce::String deckPathProperty (int deck) { return EngineState::deckPathProperty (deck); }

    /** Lane 0: deckPathProperty (deck); else "deck" + letter + "Stem" + lane
        identifier + "File" (deck clamped to 0..3, lane to 0..4). */
    static juce::String deckStemPathProperty (int deck, int lane) { return EngineState::deckStemPathProperty (deck, lane); }

    /** "pad" + (pad + 1) + "File". */
    static juce::String padPathProperty (int pad) { return EngineState::padPathProperty (pad); }

    //==============================================================================
    // Live key analysis (message thread).

    /** The least spacing of two live analyses of one deck, in ms. */
    static constexpr double liveKeyInterval = LiveKeyAnalysis::liveKeyInterval;

    /** Writes the live keys found since the last call and asks for the key
        around the play position of every deck whose Live Key switch is on,
        at most once per liveKeyInterval per deck. The analyses run on a
        background thread; this returns at once.
        @param nowMs  the high-resolution millisecond counter */
    void updateLiveKeyAnalysis (double nowMs) { liveKeyAnalysis.update (nowMs); }

    /** The analysis shown for deck 0..3: the live key while Live Key is on and
        its result is valid, else the full mix's analysis, else a default record. */
    TrackAnalysis getDeckActiveAnalysis (int deck) const { return liveKeyAnalysis.activeAnalysis (deck); }

    /** getDeckActiveAnalysis with the deck's Live Key switch as its latest
        block read it (@p liveSwitchOn). */
    TrackAnalysis getDeckActiveAnalysis (int deck, bool liveSwitchOn) const
    {
        return liveKeyAnalysis.activeAnalysis (deck, liveSwitchOn);
    }

    //==============================================================================
    // Members in construction order. The ones shared with other threads
    // follow the hand-over rules noted on their types.

    juce::AudioProcessorValueTreeState parameters;
    juce::AudioFormatManager formatManager;
    juce::ThreadPool loadPool { 4 };
    std::array<DeckPlayer, numDecks> decks;
    PadBank pads;

private:
    /** Destroyed first, right after the load jobs are removed. */
    std::unique_ptr<EngineServices> services;

public:
    /** Plans every deck's warp per block; owns the time-stretch backend. */
    WarpEngine warpEngine;

    /** The current device rate (44100 before the first prepareToPlay);
        written only by prepareToPlay. */
    double sampleRate = 44100.0;

    /** The parameters' cached raw values. */
    EngineParameters engineParameters { parameters };

    /** Each deck's live key; its results are atomics (written by
        updateLiveKeyAnalysis, read by the console and the audio thread). */
    LiveKeyAnalysis liveKeyAnalysis { decks, engineParameters };

private:
    EngineState state { parameters };
    RetiredAudio retiredAudio { [this] { return releaseSlotRetirees(); } };
    AudioFileLoader loader { formatManager, loadPool };
    BlockRenderer renderer { engineParameters, decks, pads, warpEngine, liveKeyAnalysis, *services };
    PerformanceCapture capture { engineParameters, decks };
    RecordingControl recording { *services, renderer, capture };
    TrackLoading loading { loader, decks, pads, retiredAudio, engineParameters, state, *services, renderer.status() };
    StemRequests stemRequests { loading, decks, engineParameters, *services, renderer.status() };
    EditorFactory editorFactory;
    AudioThreadScheduling audioThread;
    bool schedulingNoticeGiven = false;

    size_t releaseSlotRetirees();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPluginProcessor)
};
