#pragma once

#include "services/plugins/ChainRender.h"
#include "services/plugins/PluginScanner.h"
#include "services/plugins/PluginTrial.h"

#include "engine/ports/EffectChains.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in host of Kelvora Talviren: six insert chains (one per deck,
    one for the microphone, one on the master), each holding at most one
    hosted VST3 or LV2 effect, plus the plug-in formats and the list of known
    plug-ins that the console offers (scanning and the cache: PluginScanner).

    A chain never switches hard: a load, a clear, a replacement or a new
    preparation crossfades from what the chain played (a plug-in, or dry) to
    what it plays next over switchFadeSeconds, both running meanwhile. The
    plug-in that goes keeps running for that fade and is released on the
    message thread once the audio thread has let go of it. What a plug-in
    hands back is cleaned of samples that are not numbers.

    Threads: everything but processChain runs on the message thread (the scan
    runs on the scanner's own thread). processChain runs on the audio thread;
    it never waits: it only tries a chain's lock to take up a change, and
    while a load, a clear or a preparation holds it, plays on what it played.

    The chains are numbered as the engine's EffectChains port numbers them
    (HostGraph::Chain: deckA .. deckD, micVocal, masterBus). */
class HostGraph final : public EffectChains,
                        private juce::Timer
{
public:
    static constexpr int maxChannels = 8;

    /** One insert chain. Its graph owns the hosted plug-in; what the audio
        thread plays and how it switches is its render. */
    struct ChainState
    {
        juce::AudioProcessorGraph graph;
        juce::AudioProcessorGraph::Node::Ptr inputNode, outputNode;
        /** The hosted plug-in's node: 0 or 1 entries. */
        juce::ReferenceCountedArray<juce::AudioProcessorGraph::Node> pluginNodes;
        /** Guards the whole chain; the audio thread only tries it, to take up
            a change of path. */
        juce::CriticalSection lock;
        /** The chain has been built and prepared. */
        std::atomic<bool> ready { false };
        /** What the audio thread plays and fades between. */
        ChainRender render;
    };

    /** Length of the crossfade when a chain changes what it plays, in seconds. */
    static constexpr double switchFadeSeconds = 0.005;

    using ScanResult = PluginScanner::Result;

    /** Called once per load request on the message thread with a success flag
        and a message. */
    using LoadDone = std::function<void (bool, const juce::String&)>;

    /** Registers the VST3 and LV2 formats (in this order) and loads the plug-in
        cache from @p dataDirectory (failure ignored). The chains stay empty and
        not ready until prepare. */
    explicit HostGraph (const juce::File& dataDirectory = PluginScanner::defaultDataDirectory());

    /** Stops a running scan, then releases every chain with its plug-in.
        Message thread, with no audio callback attached. */
    ~HostGraph() override;

    /** Display name of a chain ("Deck A Plugin Chain" .. "Master Plugin
        Chain"), "Plugin Chain" outside 0..5. */
    static juce::String chainName (int chain);

    /** Sets the chains' format (a rate at or below 0 becomes 44100 Hz, the
        block size at least 1, channels clamped to 1..8) and resets all six
        chains to empty pass-throughs: hosted plug-ins do not survive a
        preparation. Message thread, while the audio callback is stopped. */
    void prepare (double sampleRate, int blockSize, int channels) override;

    /** Resets one chain to an empty, prepared pass-through, releasing its
        plug-in (the console's "Clear FX"). Message thread. */
    void initialiseGraph (ChainState& chain);

    /** Runs chain @p chain (clamped to 0..5) on @p buffer in place. An empty
        or unprepared chain leaves the buffer untouched; channels the plug-in
        does not have pass unchanged; a change of path crossfades. A busy
        chain plays on what it played; a plug-in whose own lock is busy passes
        that block dry and fades back in. The plug-in gets no MIDI and @p midi
        is left as it is. Touches chain @p chain only. Audio thread; never
        allocates or waits. */
    void processChain (int chain, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept override;
    bool keepOnAudioThread (int chain) noexcept override;

    /** Loads the known plug-in whose identifier string
        (juce::PluginDescription::createIdentifierString) is @p pluginIdentifier
        into @p chain. Refused at once through @p done with "Invalid plugin
        chain" or "Invalid plugin selection". Message thread. */
    void loadKnownPluginToChainAsync (int chain, const juce::String& pluginIdentifier, LoadDone done);

    /** Creates @p description's plug-in asynchronously and puts it into
        @p chain, replacing what the chain held; @p done gets the outcome on a
        later turn of the message loop ("Loaded <name> into <chain name>", or
        why not). A plug-in a chain cannot serve (no audio output or input,
        more channels than ChainChannelMap serves) is refused with the reason
        and the chain keeps what it had.

        Before a plug-in's first use, it is tested in a process of its own
        (PluginTrial) while the message loop runs on; one that crashed, hung
        or output non-numbers there is refused ("<name> crashed when tested
        and was not loaded") and the chain keeps what it held. Message thread. */
    void loadPluginToChainAsync (int chain, const juce::PluginDescription& description, LoadDone done);

    /** Replaces the known list with the cache file's contents; false when there
        is no readable cache (an unreadable one is set aside, with a notice
        for takeFileNotice). Message thread. */
    bool loadCache();

    /** Scans the formats' folders on the calling thread (see PluginScanner::scan).
        The two arguments are not used. */
    ScanResult scanDefaultLocations (int = 0, bool = false);

    /** Runs a scan on the host's scan thread; @p onDone gets the result on the
        message thread unless the host is gone. @returns false while one runs */
    bool startScan (std::function<void (ScanResult)> onDone);

    /** True while a scan started by startScan runs. */
    bool isScanning() const noexcept { return scanner.isScanning(); }

    /** Searches @p path instead of the default folders of one format. */
    void setSearchPath (const juce::String& formatName, const juce::FileSearchPath& path);

    /** The program that examines each scan candidate (by default the
        plug-in scanner beside the running program). */
    void setScannerProgram (const juce::File& program) { scanner.setScannerProgram (program); }

    /** How long the scanner program may take over one candidate, in ms. */
    void setCandidateTimeout (int milliseconds) { scanner.setCandidateTimeout (milliseconds); }

    /** The program that tests a plug-in before its first use (by default
        the plug-in scanner beside the running program). Without it, plug-ins
        load untested. */
    void setTrialProgram (const juce::File& program) { trial.setProgram (program); }

    /** How long a plug-in's test may take before it counts as hung, in ms. */
    void setTrialTimeout (int milliseconds) { trial.setTimeout (milliseconds); }

    /** Whether loading @p description's plug-in will test it first. Message thread. */
    bool willTestBeforeLoading (const juce::PluginDescription& description) const;

    /** Why @p description's plug-in is refused ("crashed when tested", ...),
        or an empty text. Message thread. */
    juce::String trialMark (const juce::PluginDescription& description) const;

    /** True while a plug-in is being tested before its first use. */
    bool isTestingPlugin() const noexcept { return trial.isTesting(); }

    /** How the scanner program competes for the CPU (nice +10; tests ask
        for normal priority, so a busy machine cannot starve their scans). */
    void setScannerPriority (GroupedChildProcess::Priority priority) { scanner.setScannerPriority (priority); }

    /** What the host had to say about its own files since the last call (a
        cache, pedal, scan position or test results file that was unreadable
        and set aside), else an empty text; each notice is given once. */
    juce::String takeFileNotice();

    /** The number of hosted plug-ins over all six chains (one fading out
        after a change is no longer counted). Message thread. */
    int getNumLoadedPlugins() const;

    /** Releases the plug-ins the audio thread has finished fading out from.
        Runs by itself on a timer while any wait. Message thread.
        @returns how many still wait */
    int releaseRetiredPlugins();

    /** "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: N;
        loaded chain plugins: M" (or "; no enabled plugin formats"). Message thread. */
    juce::String getStatusLine() const override;

    juce::AudioPluginFormatManager pluginFormatManager;
    juce::KnownPluginList knownPlugins;
    std::array<ChainState, numChains> chains;

private:
    /** Creates the instance once the plug-in has passed its test (or needs
        none: @p tested); refuses it when its test failed. */
    void createInstance (int chain, const juce::PluginDescription&, LoadDone, bool tested = false);
    void installPlugin (int chain, std::unique_ptr<juce::AudioPluginInstance>, const juce::String& name, LoadDone);
    /** Takes the plug-in out of @p chain and leaves its graph holding only
        the input and output nodes at the chains' format; returns the removed
        node for release after the lock. Call with the chain's lock held. */
    juce::ReferenceCountedArray<juce::AudioProcessorGraph::Node> emptyGraph (ChainState&);
    void timerCallback() override;

    static void completeLoad (juce::WeakReference<HostGraph>, int chain, const juce::String& name, LoadDone,
                              std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error);

    double sampleRate = 44100.0;
    int blockSize = 512;
    int numChannels = 2;
    int fadeLength = 221; // samples of switchFadeSeconds at sampleRate

    /** Held around every call into a plug-in format (scans and instance
        creation), whose JUCE implementations are not thread-safe. */
    juce::CriticalSection formatLock;
    PluginScanner scanner;
    PluginTrial trial;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HostGraph)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostGraph)
};
