/*
 * Hosts one plug-in per effect chain and loads plug-ins into chains from the message thread, while
 * the audio thread plays each chain through its ChainRender. A load goes from
 * loadKnownPluginToChainAsync or loadPluginToChainAsync through a deferred createInstance
 * (out-of-process trial, format lock, sync or async creation) to completeLoad and installPlugin,
 * which rewires the chain's graph and hands the render a new wanted path. Each chain's lock guards
 * its graph, nodes and render hand-over. A replaced plug-in stays alive until the audio thread has
 * faded out from it, and a 50 ms timer polls until every such plug-in is released.
 */
#include "services/plugins/HostGraph.h"

#include <cmath>

namespace
{
using Node = juce::AudioProcessorGraph::Node;
using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

} // namespace

//==============================================================================
HostGraph::HostGraph (const juce::File& dataDirectory)
    : scanner (pluginFormatManager, knownPlugins, formatLock, dataDirectory),
      trial (dataDirectory)
{
   #if JUCE_PLUGINHOST_VST3
    // Formats are added only when built with their hosting enabled; with none, createInstance
    // finds no format and getStatusLine says so.
    pluginFormatManager.addFormat (new juce::VST3PluginFormat());
   #endif
   #if JUCE_PLUGINHOST_LV2
    pluginFormatManager.addFormat (new juce::LV2PluginFormat());
   #endif

    loadCache();
}

HostGraph::~HostGraph()
{
    // The scanner and the timer stop first, so no scan or release pass runs while the chains are
    // torn down.
    scanner.stop();
    stopTimer();

    for (auto& chain : chains)
    {
        // Renders leave the chain under its lock but are released after it is dropped, so no
        // plug-in shuts down with the chain lock held.
        std::vector<std::unique_ptr<ChainRender::Render>> released;

        {
            const juce::ScopedLock sl (chain.lock);
            // With ready false, processChain leaves the buffer untouched.
            chain.ready = false;
            chain.render.stop (released);
            chain.graph.releaseResources();
            chain.graph.clear();
            chain.pluginNodes.clear();
            chain.inputNode = nullptr;
            chain.outputNode = nullptr;
        }

        ChainRender::release (released);
    }
}

juce::String HostGraph::chainName (int chain)
{
    switch (chain)
    {
        case deckA:     return "Deck A Plugin Chain";
        case deckB:     return "Deck B Plugin Chain";
        case deckC:     return "Deck C Plugin Chain";
        case deckD:     return "Deck D Plugin Chain";
        case micVocal:  return "Mic/Vocal Plugin Chain";
        case masterBus: return "Master Plugin Chain";
        default:        return "Plugin Chain";
    }
}

//==============================================================================
void HostGraph::prepare (double newSampleRate, int newBlockSize, int channels)
{
    // Compared after the same defaults are applied as when stored: a rate of 0 with 44100 already
    // stored and an unchanged block size counts as no change, and the heard plug-in is not
    // re-prepared.
    const auto formatChanged = (newSampleRate > 0.0 ? newSampleRate : 44100.0) != sampleRate
                               || juce::jmax (1, newBlockSize) != blockSize;

    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, newBlockSize);
    numChannels = juce::jlimit (1, maxChannels, channels);
    // The fade in samples is seconds times rate, rounded, at least 1: 0.005 s at 48000 Hz would
    // give 240.
    fadeLength = juce::jmax (1, (int) std::lround (switchFadeSeconds * sampleRate));

    for (auto& chain : chains)
    {
        // The audio callback is stopped. A fade it left unfinished ends here;
        // the plug-in the chain played stays for the fade out to dry at the
        // next block, prepared for the new format.
        chain.render.prepare (fadeLength);

        // Only the heard render is re-prepared, since prepare has just cleared any fade source; a
        // wanted render not yet heard is released by the pass in initialiseGraph.
        if (auto* heard = chain.render.getHeard())
        {
            if (formatChanged)
            {
                // Released before it is prepared again, so the plug-in moves to the new rate and
                // block size from a stopped state.
                heard->plugin->releaseResources();
                heard->plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
                heard->plugin->prepareToPlay (sampleRate, blockSize);
            }

            // The channel map and work buffer follow the new block size and channel count before
            // the audio thread runs it again.
            ChainRender::sizeRender (*heard, blockSize, numChannels);
        }

        // Every chain ends up wanting dry here, so the heard plug-in fades out at the next block
        // and is then released.
        initialiseGraph (chain);
    }
}

void HostGraph::initialiseGraph (ChainState& chain)
{
    {
        const juce::ScopedLock sl (chain.lock);

        emptyGraph (chain);

        // The graph only records wiring: a straight pass-through of each chain channel.
        if (chain.inputNode != nullptr && chain.outputNode != nullptr)
            for (int c = 0; c < numChannels; ++c)
                chain.graph.addConnection ({ { chain.inputNode->nodeID, c }, { chain.outputNode->nodeID, c } });

        chain.graph.prepareToPlay (sampleRate, blockSize);
        // Wanting dry keeps the previous render in the chain's list until the audio thread has
        // faded out from it.
        chain.render.setWanted (nullptr);
        chain.ready = true;
    }

    releaseRetiredPlugins();
}

juce::ReferenceCountedArray<Node> HostGraph::emptyGraph (ChainState& chain)
{
    // The plug-in leaves the graph; its render keeps it alive for as long
    // as the audio thread fades out from it.
    auto removed = chain.pluginNodes;
    chain.pluginNodes.clear();
    chain.graph.clear();

    // The channel configuration goes first: nodes added before it keep stale counts.
    chain.graph.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    // The I/O nodes are new on every call, so their node IDs change and callers must read
    // inputNode and outputNode afresh.
    chain.inputNode = chain.graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode));
    chain.outputNode = chain.graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioOutputNode));
    return removed;
}

// Returns how many renders are still heard or fading out across all chains. For example, after a
// replacement mid-fade it counts 1 and starts the timer; once the audio thread drops the fade
// source, the next tick releases it, counts 0 and stops the timer.
int HostGraph::releaseRetiredPlugins()
{
    int waiting = 0;

    for (auto& chain : chains)
    {
        std::vector<std::unique_ptr<ChainRender::Render>> released;

        {
            const juce::ScopedLock sl (chain.lock);
            // The lock is held only while collecting, so the audio thread's try-lock is busy only
            // briefly.
            waiting += chain.render.collectReleasable (released);
        }

        ChainRender::release (released);
    }

    if (waiting == 0)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (50);

    return waiting;
}

void HostGraph::timerCallback()
{
    releaseRetiredPlugins();
}

//==============================================================================
void HostGraph::processChain (int chainIndex, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept
{
    // The index is clamped rather than refused: -1 plays chain 0 and a too-large index plays the
    // last chain.
    auto& chain = chains[(size_t) juce::jlimit (0, numChains - 1, chainIndex)];

    // The chain processes at most numChannels channels, and fewer when the buffer is narrower.
    if (chain.ready.load())
        chain.render.process (chain.lock, buffer, juce::jmin (buffer.getNumChannels(), numChannels), blockSize);
}

// Called per chain before the block runs: it decides whether the chain runs on the audio thread
// (chains from micVocal onward, or any chain holding shared-host-state plug-ins) and tells the
// render whether it may take up such a plug-in this block. An invalid index returns true and
// touches nothing.
bool HostGraph::keepOnAudioThread (int chainIndex) noexcept
{
    if ((unsigned) chainIndex >= (unsigned) numChains)
        return true;

    auto& render = chains[(size_t) chainIndex].render;
    const auto onAudioThread = chainIndex >= micVocal || render.holdsSharedHostState();
    render.setMayTakeSharedHostState (onAudioThread);
    return onAudioThread;
}

//==============================================================================
void HostGraph::loadKnownPluginToChainAsync (int chain, const juce::String& pluginIdentifier, LoadDone done)
{
    // A bad chain is reported at once, before anything is deferred.
    if ((unsigned) chain >= (unsigned) numChains)
    {
        if (done != nullptr)
            done (false, "Invalid plugin chain");

        return;
    }

    const auto description = knownPlugins.getTypeForIdentifierString (pluginIdentifier);

    if (description == nullptr)
    {
        if (done != nullptr)
            done (false, "Invalid plugin selection");

        return;
    }

    loadPluginToChainAsync (chain, *description, std::move (done));
}

void HostGraph::loadPluginToChainAsync (int chain, const juce::PluginDescription& description, LoadDone done)
{
    if ((unsigned) chain >= (unsigned) numChains)
    {
        if (done != nullptr)
            done (false, "Invalid plugin chain");

        return;
    }

    // The description and callback are copied into the message; if the host is gone by then, the
    // load is dropped and done is never called.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<HostGraph> (this), chain, description, done]
    {
        if (auto* host = weak.get())
            host->createInstance (chain, description, done);
    });
}

// tested is true on re-entries after a passed trial or a busy format lock, so a plug-in is never
// put through the trial twice for one load.
void HostGraph::createInstance (int chain, const juce::PluginDescription& description, LoadDone done, bool tested)
{
    const juce::WeakReference<HostGraph> weak (this);

    if (! tested)
    {
        // A refused verdict ends the load with its reason. An untested plug-in goes to the trial
        // only when one can run, and otherwise loads directly.
        const auto verdict = trial.verdictFor (description);

        if (PluginTrial::refuses (verdict))
        {
            if (done != nullptr)
                done (false, PluginTrial::refusal (description.name, verdict));

            return;
        }

        // First use: the plug-in runs in a process of its own first, so a
        // plug-in that crashes costs this load, not the application.
        if (verdict == PluginTrial::Verdict::untested && trial.canTest())
        {
            trial.test (description, sampleRate, blockSize, numChannels, [weak, chain, description, done] (PluginTrial::Verdict result)
            {
                auto* host = weak.get();

                if (host == nullptr)
                    return;

                if (PluginTrial::refuses (result))
                {
                    if (done != nullptr)
                        done (false, PluginTrial::refusal (description.name, result));

                    return;
                }

                host->createInstance (chain, description, done, true);
            });
            return;
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    {
        // The format lock is shared with the scanner, so creation never overlaps a scan touching
        // plug-in files.
        const juce::ScopedTryLock formats (formatLock);

        if (! formats.isLocked())
        {
            // A scan is examining a plug-in file: try again shortly rather than
            // freezing the message thread until it is done.
            juce::Timer::callAfterDelay (20, [weak, chain, description, done]
            {
                if (auto* host = weak.get())
                    host->createInstance (chain, description, done, true);
            });
            return;
        }

        juce::AudioPluginFormat* format = nullptr;

        for (auto* f : pluginFormatManager.getFormats())
        {
            // The first format whose name matches and that may hold the file is used.
            if (f->getName() == description.pluginFormatName && f->fileMightContainThisPluginType (description.fileOrIdentifier))
            {
                format = f;
                break;
            }
        }

        if (format == nullptr)
        {
            error = "No compatible plug-in format exists for this plug-in";
        }
        else if (format->requiresUnblockedMessageThreadDuringCreation (description))
        {
            // Such a format finishes later, possibly after this host is gone.
            format->createPluginInstanceAsync (description, sampleRate, blockSize,
                                               [weak, chain, name = description.name, done] (std::unique_ptr<juce::AudioPluginInstance> created,
                                                                                             const juce::String& message)
                                               {
                                                   completeLoad (weak, chain, name, done, std::move (created), message);
                                               });
            return;
        }
        else
        {
            instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        }
    }

    // On the synchronous path the instance may be null, with error saying why.
    completeLoad (weak, chain, description.name, std::move (done), std::move (instance), error);
}

void HostGraph::completeLoad (juce::WeakReference<HostGraph> weak, int chain, const juce::String& name, LoadDone done,
                              std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    auto* host = weak.get();

    if (host == nullptr)
        return; // the instance, if any, is deleted here; nobody is told

    if (instance == nullptr)
    {
        if (done != nullptr)
            done (false, error.isNotEmpty() ? error : "Could not instantiate " + name);

        return;
    }

    // A MIDI effect (an arpeggiator) would silence the chain it runs in.
    if (instance->getTotalNumOutputChannels() == 0)
    {
        instance.reset();

        if (done != nullptr)
            done (false, name + " has no audio outputs");

        return;
    }

    host->installPlugin (chain, std::move (instance), name, std::move (done));
}

void HostGraph::installPlugin (int chainIndex, std::unique_ptr<juce::AudioPluginInstance> instance,
                               const juce::String& name, LoadDone done)
{
    auto& chain = chains[(size_t) chainIndex];

    // Buses are set before the plug-in is prepared. One the chain cannot
    // serve goes (never prepared, so there is nothing to release first) and
    // the chain keeps what it had.
    if (const auto refusal = ChainChannelMap::arrangeBuses (*instance, numChannels); refusal.isNotEmpty())
    {
        instance.reset();

        if (done != nullptr)
            done (false, name + refusal);

        return;
    }

    // A chain that is not ready is set up as dry first, which also releases whatever it had
    // retired.
    if (! chain.ready)
        initialiseGraph (chain);

    bool added = false;

    {
        const juce::ScopedLock sl (chain.lock);

        emptyGraph (chain);
        auto pluginNode = chain.graph.addNode (std::move (instance));

        if (chain.inputNode != nullptr && chain.outputNode != nullptr && pluginNode != nullptr)
        {
            // Totals cover all buses, and wiring goes only up to numChannels. For example, a mono
            // plug-in in a stereo chain records in0 to fx0 and fx0 to out0, while channel 1 goes
            // straight from in1 to out1.
            const auto inputs = pluginNode->getProcessor()->getTotalNumInputChannels();
            const auto outputs = pluginNode->getProcessor()->getTotalNumOutputChannels();
            const auto in = chain.inputNode->nodeID, out = chain.outputNode->nodeID, fx = pluginNode->nodeID;

            // The graph owns the plug-in and records its wiring; the audio
            // thread runs it through the chain's render and its channel map.
            for (int c = 0; c < numChannels; ++c)
            {
                if (c < inputs)
                    chain.graph.addConnection ({ { in, c }, { fx, c } });

                if (c < outputs)
                    chain.graph.addConnection ({ { fx, c }, { out, c } });
                else
                    chain.graph.addConnection ({ { in, c }, { out, c } });
            }

            chain.pluginNodes.add (pluginNode);
            added = true;
        }

        chain.graph.prepareToPlay (sampleRate, blockSize);
        // setWanted bumps the change count; the audio thread takes the new render at a later
        // block's start and crossfades to it. If the node could not be added, the chain wants dry,
        // because emptyGraph has already removed the old plug-in.
        chain.render.setWanted (added ? ChainRender::makeRender (chain.pluginNodes.getFirst(), blockSize, numChannels) : nullptr);
        chain.ready = true;
    }

    // The plug-in this one replaces fades out first; it is released once
    // the audio thread is done with it.
    releaseRetiredPlugins();

    if (done == nullptr)
        return;

    // The callback runs only after the chain lock is released and retired plug-ins are collected.
    if (added)
        done (true, "Loaded " + name + " into " + chainName (chainIndex));
    else
        done (false, "Could not add " + name + " to " + chainName (chainIndex));
}

//==============================================================================
bool HostGraph::loadCache()
{
    return scanner.loadCache();
}

HostGraph::ScanResult HostGraph::scanDefaultLocations (int, bool)
{
    return scanner.scan();
}

bool HostGraph::startScan (std::function<void (ScanResult)> onDone)
{
    return scanner.startScan (std::move (onDone));
}

// True exactly when createInstance would send this plug-in to a trial process before loading it.
bool HostGraph::willTestBeforeLoading (const juce::PluginDescription& description) const
{
    return trial.canTest() && trial.verdictFor (description) == PluginTrial::Verdict::untested;
}

juce::String HostGraph::trialMark (const juce::PluginDescription& description) const
{
    return PluginTrial::mark (trial.verdictFor (description));
}

juce::String HostGraph::takeFileNotice()
{
    // Empty notices are dropped, so the join has no stray spaces; with none, the result is empty.
    juce::StringArray notices { scanner.takeNotice(), trial.takeNotice() };
    notices.removeEmptyStrings();
    return notices.joinIntoString (" ");
}

void HostGraph::setSearchPath (const juce::String& formatName, const juce::FileSearchPath& path)
{
    scanner.setSearchPath (formatName, path);
}

// Counts plug-ins wired into graphs, at most one per chain; retired plug-ins still fading out are
// not counted.
int HostGraph::getNumLoadedPlugins() const
{
    int count = 0;

    for (const auto& chain : chains)
        count += chain.pluginNodes.size();

    return count;
}

juce::String HostGraph::getStatusLine() const
{
    juce::StringArray names;

    // Each format name is listed once even if several formats share it.
    for (auto* format : pluginFormatManager.getFormats())
        names.addIfNotAlreadyThere (format->getName());

    juce::String text ("Standalone HostGraph ready");
    text << (names.isEmpty() ? juce::String ("; no enabled plugin formats")
                             : "; formats: " + names.joinIntoString (", "));
    text << "; cached plugins: " << knownPlugins.getNumTypes();
    text << "; loaded chain plugins: " << getNumLoadedPlugins();
    return text;
}
