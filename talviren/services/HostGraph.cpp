/*
 * Hosts at most one plug-in per chain, each chain being an AudioProcessorGraph with an input node,
 * an output node and that plug-in's node, guarded by a lock the message thread takes fully and the
 * audio thread only tries. Loading runs loadKnownPluginToChainAsync, then loadPluginToChainAsync,
 * then createInstance on the message thread, then completeLoad, then installPlugin; creation is
 * gated by formatLock, which is shared with the scanner. processChain does not run the graph: it
 * calls the active plug-in's processBlock directly through a buffer sized in updateRender.
 * Scanning and the plug-in cache are handed to scanner.
 */
#include "services/HostGraph.h"

namespace
{
using Node = juce::AudioProcessorGraph::Node;
using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

/** Room for the MIDI a hosted effect may emit in one block, reserved off the
    audio thread. */
constexpr int pluginMidiCapacityBytes = 2048;

/** Releases plug-ins taken out of a chain; called with no chain lock held,
    so the audio thread is never kept waiting while a plug-in shuts down. */
void releaseRemovedPlugins (juce::ReferenceCountedArray<Node>& removed)
{
    // The nodes are reference counted: clear() drops this array's references, and where they are
    // the last, nodes and plug-ins are destroyed here, outside the lock.
    for (auto* node : removed)
        if (auto* processor = node->getProcessor())
            processor->releaseResources();

    removed.clear();
}

/** Asks @p plugin for main buses of @p channels channels when it supports
    them; otherwise it keeps the layout it came with. */
void matchMainBuses (juce::AudioPluginInstance& plugin, int channels)
{
    // Only bus 0 on each side is replaced; for channels 2 the wanted set is canonical stereo, and
    // side-chain or extra buses keep their layout.
    auto layout = plugin.getBusesLayout();
    const auto wanted = juce::AudioChannelSet::canonicalChannelSet (channels);

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = wanted;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = wanted;

    // The layout is applied only when it differs and the plug-in accepts it; a plug-in with no
    // buses is left unchanged.
    if (layout != plugin.getBusesLayout() && plugin.checkBusesLayoutSupported (layout))
        plugin.setBusesLayout (layout);
}
} // namespace

//==============================================================================
HostGraph::HostGraph (const juce::File& dataDirectory)
    : scanner (pluginFormatManager, knownPlugins, formatLock, dataDirectory)
{
   #if JUCE_PLUGINHOST_VST3
    // Formats come only from the build flags; with neither, the status line reports no enabled
    // formats.
    pluginFormatManager.addFormat (new juce::VST3PluginFormat());
   #endif
   #if JUCE_PLUGINHOST_LV2
    pluginFormatManager.addFormat (new juce::LV2PluginFormat());
   #endif

    // The known-plugins list is filled from the scanner's cache before any load can look an
    // identifier up.
    loadCache();
}

HostGraph::~HostGraph()
{
    // The scanner holds references to the format manager, list and lock, so it is stopped before
    // the chains and those members go.
    scanner.stop();

    for (auto& chain : chains)
    {
        // Holding the lock makes the audio thread's try-lock fail, so blocks pass dry while the
        // chain is emptied.
        const juce::ScopedLock sl (chain.lock);
        chain.activePlugin = nullptr;
        chain.ready = false;
        chain.graph.releaseResources();
        chain.graph.clear();
        chain.pluginNodes.clear();
        chain.inputNode = nullptr;
        chain.outputNode = nullptr;
    }
}

juce::String HostGraph::chainName (int chain)
{
    // Any index outside the six chains gets the generic name.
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
    // A rate of zero or less falls back to 44100, the block is at least 1, and channels are
    // clamped, so 0 becomes 1 and 99 becomes maxChannels.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    blockSize = juce::jmax (1, newBlockSize);
    numChannels = juce::jlimit (1, maxChannels, channels);

    // Rebuilding every chain also removes any plug-in loaded into it.
    for (auto& chain : chains)
        initialiseGraph (chain);
}

void HostGraph::initialiseGraph (ChainState& chain)
{
    juce::ReferenceCountedArray<Node> removed;

    {
        const juce::ScopedLock sl (chain.lock);

        // Rebuilds the chain with no plug-in, so that input channel c feeds output channel c for
        // each channel.
        removed = emptyGraph (chain);

        if (chain.inputNode != nullptr && chain.outputNode != nullptr)
            for (int c = 0; c < numChannels; ++c)
                chain.graph.addConnection ({ { chain.inputNode->nodeID, c }, { chain.outputNode->nodeID, c } });

        chain.graph.prepareToPlay (sampleRate, blockSize);
        // With no plug-in node, activePlugin becomes null and processChain returns at once,
        // leaving buffers untouched.
        updateRender (chain);
        chain.ready = true;
    }

    releaseRemovedPlugins (removed);
}

juce::ReferenceCountedArray<Node> HostGraph::emptyGraph (ChainState& chain)
{
    chain.activePlugin = nullptr;
    // The copy keeps the plug-in nodes alive past graph.clear(), so their release can wait until
    // the lock is gone.
    auto removed = chain.pluginNodes;
    chain.pluginNodes.clear();
    chain.graph.clear();

    // The channel configuration goes first: nodes added before it keep stale counts.
    chain.graph.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    chain.inputNode = chain.graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode));
    chain.outputNode = chain.graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioOutputNode));
    return removed;
}

void HostGraph::updateRender (ChainState& chain)
{
    // Only the first node is ever used; installPlugin adds at most one per chain.
    auto* plugin = chain.pluginNodes.isEmpty() ? nullptr : chain.pluginNodes.getUnchecked (0)->getProcessor();

    chain.pluginInputs = plugin != nullptr ? plugin->getTotalNumInputChannels() : 0;
    chain.pluginOutputs = plugin != nullptr ? plugin->getTotalNumOutputChannels() : 0;
    // Allocated here, off the audio thread: the largest of 1, inputs and outputs channels,
    // blockSize samples each; a plug-in with 2 inputs and 6 outputs gets 6 channels.
    chain.pluginBuffer.setSize (juce::jmax (1, chain.pluginInputs, chain.pluginOutputs), blockSize);
    chain.pluginBuffer.clear();
    chain.pluginMidi.clear();
    chain.pluginMidi.ensureSize (pluginMidiCapacityBytes);
    // Published last, once buffer and MIDI room fit this plug-in.
    chain.activePlugin = plugin;
}

//==============================================================================
void HostGraph::processChain (int chainIndex, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept
{
    // An out-of-range index is clamped rather than rejected: -1 processes chain 0.
    auto& chain = chains[(size_t) juce::jlimit (0, numChains - 1, chainIndex)];

    // Lock-free early exit for an unprepared or empty chain.
    if (! chain.ready.load() || chain.activePlugin.load() == nullptr)
        return;

    const juce::ScopedTryLock chainLock (chain.lock);

    if (! chainLock.isLocked())
        return; // being loaded, cleared or prepared: this block passes dry

    // Read again under the lock, since a load may have swapped it between the check and the lock.
    auto* plugin = chain.activePlugin.load();

    if (plugin == nullptr)
        return;

    // The plug-in's own callback lock is how JUCE's formats keep state
    // changes away from processing; it is only tried, too.
    const juce::ScopedTryLock pluginLock (plugin->getCallbackLock());

    if (! pluginLock.isLocked() || plugin->isSuspended())
        return;

    auto& work = chain.pluginBuffer;
    // Channels beyond the host's configured count are neither fed to the plug-in nor overwritten.
    const int channels = juce::jmin (buffer.getNumChannels(), numChannels);
    const int total = buffer.getNumSamples();
    const int capacity = work.getNumSamples();

    // Blocks longer than the prepared block are cut up: 1000 samples with capacity 512 run as 512
    // then 488.
    for (int start = 0; start < total; start += capacity)
    {
        const int n = juce::jmin (capacity, total - start);
        // Wraps the work buffer's own channel pointers with n samples, so nothing is allocated on
        // the audio thread.
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), work.getNumChannels(), n);

        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            // Plug-in channels with no matching input, or beyond the host buffer, are fed silence.
            if (c < chain.pluginInputs && c < channels)
                block.copyFrom (c, 0, buffer, c, start, n);
            else
                block.clear (c, 0, n);
        }

        // The incoming MIDI is ignored; the plug-in gets an empty buffer each sub-block and
        // anything it emits is dropped.
        chain.pluginMidi.clear();
        plugin->processBlock (block, chain.pluginMidi);

        // Channels the plug-in has no output for keep their own audio.
        for (int c = 0; c < juce::jmin (channels, chain.pluginOutputs); ++c)
            buffer.copyFrom (c, start, block, c, 0, n);
    }

    chain.pluginMidi.clear();
}

//==============================================================================
void HostGraph::loadKnownPluginToChainAsync (int chain, const juce::String& pluginIdentifier, LoadDone done)
{
    // The unsigned cast rejects negative indices and those past the last chain in one comparison.
    if ((unsigned) chain >= (unsigned) numChains)
    {
        if (done != nullptr)
            done (false, "Invalid plugin chain");

        return;
    }

    // Null when the identifier is not in the cached list, for example before any scan.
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

    // The description and callback are copied into the message; if the host is destroyed first,
    // nothing runs and done is never called.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<HostGraph> (this), chain, description, done]
    {
        if (auto* host = weak.get())
            host->createInstance (chain, description, done);
    });
}

void HostGraph::createInstance (int chain, const juce::PluginDescription& description, LoadDone done)
{
    // Both the retry and the asynchronous creation reach the host only through this weak
    // reference.
    const juce::WeakReference<HostGraph> weak (this);
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    {
        const juce::ScopedTryLock formats (formatLock);

        if (! formats.isLocked())
        {
            // A scan is examining a plug-in file: try again shortly rather than
            // freezing the message thread until it is done.
            juce::Timer::callAfterDelay (20, [weak, chain, description, done]
            {
                if (auto* host = weak.get())
                    host->createInstance (chain, description, done);
            });
            return;
        }

        juce::AudioPluginFormat* format = nullptr;

        for (auto* f : pluginFormatManager.getFormats())
        {
            // The first format whose name matches and which accepts the file or identifier is
            // used.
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
                                                   // The callback runs whenever the format finishes;
                                                   // completeLoad rechecks that the host still exists.
                                                   completeLoad (weak, chain, name, done, std::move (created), message);
                                               });
            return;
        }
        else
        {
            instance = format->createInstanceFromDescription (description, sampleRate, blockSize, error);
        }
    }

    // Reached after synchronous creation or a missing format; formatLock is already released, so
    // installation does not hold up a scan.
    completeLoad (weak, chain, description.name, std::move (done), std::move (instance), error);
}

void HostGraph::completeLoad (juce::WeakReference<HostGraph> weak, int chain, const juce::String& name, LoadDone done,
                              std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
{
    auto* host = weak.get();

    // done is not called when the host is gone.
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
        // Destroyed before done runs, so the callback never sees a half-installed plug-in.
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

    // A chain load arriving before prepare first builds the dry graph with the current settings.
    if (! chain.ready)
        initialiseGraph (chain);

    // Bus layout is settled before the plug-in enters the graph, outside the lock, so the channel
    // counts read below are final.
    matchMainBuses (*instance, numChannels);

    juce::ReferenceCountedArray<Node> removed;
    bool added = false;

    {
        const juce::ScopedLock sl (chain.lock);

        // Any previous plug-in comes out here, so each chain holds one at a time.
        removed = emptyGraph (chain);
        auto pluginNode = chain.graph.addNode (std::move (instance));

        if (chain.inputNode != nullptr && chain.outputNode != nullptr && pluginNode != nullptr)
        {
            const auto inputs = pluginNode->getProcessor()->getTotalNumInputChannels();
            const auto outputs = pluginNode->getProcessor()->getTotalNumOutputChannels();
            const auto in = chain.inputNode->nodeID, out = chain.outputNode->nodeID, fx = pluginNode->nodeID;

            // With 2 chain channels and a plug-in of 1 input and 1 output, channel 0 runs in,
            // plug-in, out, and channel 1 runs in to out directly, the same rule processChain
            // follows.
            for (int c = 0; c < numChannels; ++c)
            {
                if (c < inputs)
                    chain.graph.addConnection ({ { in, c }, { fx, c } });

                // A channel the plug-in has no output for passes unchanged.
                if (c < outputs)
                    chain.graph.addConnection ({ { fx, c }, { out, c } });
                else
                    chain.graph.addConnection ({ { in, c }, { out, c } });
            }

            chain.pluginNodes.add (pluginNode);
            added = true;
        }

        // Preparing the graph also prepares the new plug-in at the host's rate and block size.
        chain.graph.prepareToPlay (sampleRate, blockSize);
        updateRender (chain);
        chain.ready = true;
    }

    // The old plug-in is released and the caller told only after the lock is gone, so neither
    // stalls the audio thread.
    releaseRemovedPlugins (removed);

    if (done == nullptr)
        return;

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

// Both arguments are ignored; the scanner uses its own locations and settings.
HostGraph::ScanResult HostGraph::scanDefaultLocations (int, bool)
{
    return scanner.scan();
}

bool HostGraph::startScan (std::function<void (ScanResult)> onDone)
{
    return scanner.startScan (std::move (onDone));
}

void HostGraph::setSearchPath (const juce::String& formatName, const juce::FileSearchPath& path)
{
    scanner.setSearchPath (formatName, path);
}

int HostGraph::getNumLoadedPlugins() const
{
    int count = 0;

    // Each chain holds at most one node, so the count never exceeds the number of chains.
    for (const auto& chain : chains)
        count += chain.pluginNodes.size();

    return count;
}

juce::String HostGraph::getStatusLine() const
{
    juce::StringArray names;

    // Duplicate format names are listed once.
    for (auto* format : pluginFormatManager.getFormats())
        names.addIfNotAlreadyThere (format->getName());

    juce::String text ("Standalone HostGraph ready");
    text << (names.isEmpty() ? juce::String ("; no enabled plugin formats")
                             : "; formats: " + names.joinIntoString (", "));
    text << "; cached plugins: " << knownPlugins.getNumTypes();
    text << "; loaded chain plugins: " << getNumLoadedPlugins();
    return text;
}
