#pragma once

#include "services/plugins/ChainChannelMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

/** What one effect chain plays on the audio thread, and how it changes: a
    hosted plug-in or dry, taken up from what the message thread wants at
    the start of a block and crossfaded to from what it played, both paths
    running for the fade. A plug-in that is replaced stays alive (its render
    holds its node) until the audio thread has faded out from it; the
    message thread releases it then.

    The chain's lock (the caller's) guards wanted and the hand-over: the
    message thread changes wanted and collects releasable renders with it
    held; the audio thread only tries it, at the start of a block, and plays
    on what it played when it is busy.
*/
class ChainRender
{
public:
    /** One hosted plug-in as the audio thread runs it: its node (which keeps
        it alive, also once it has left the graph), how its channels meet the
        chain's and its own work buffers (a channel for each of its bus
        channels). */
    struct Render
    {
        juce::AudioProcessorGraph::Node::Ptr node;
        juce::AudioProcessor* plugin = nullptr;
        ChainChannelMap channels;
        bool sharesHostState = false; ///< hosted in a format whose host code shares state between its plug-ins
        juce::AudioBuffer<float> work;
        juce::MidiBuffer midi;
    };

    /** A render for @p node's plug-in in a chain of @p chainChannels
        channels, with work buffers of @p blockSize samples (message thread). */
    static std::unique_ptr<Render> makeRender (juce::AudioProcessorGraph::Node::Ptr node, int blockSize, int chainChannels);

    /** Maps @p render's plug-in onto a chain of @p chainChannels channels and
        sizes its work buffers for @p blockSize samples (message thread,
        while the audio thread does not use it). */
    static void sizeRender (Render& render, int blockSize, int chainChannels);

    /** Sets what the chain is to play (nullptr: dry), kept until released.
        Message thread, chain lock held. */
    void setWanted (std::unique_ptr<Render> render);

    /** Moves every render the audio thread neither plays nor fades out
        from, and that is not wanted, into @p released. Message thread,
        chain lock held. @returns how many wait for the audio thread */
    int collectReleasable (std::vector<std::unique_ptr<Render>>& released);

    /** Whether the chain holds a plug-in (wanted, played or fading out)
        whose hosting shares state with other plug-ins of its format (JUCE's
        LV2 hosting keeps one work queue for all its plug-ins, read and
        written without a lock): such chains must not run at the same time
        on two threads. Any thread. */
    bool holdsSharedHostState() const noexcept { return sharedHostState.load (std::memory_order_acquire); }

    /** Fixes for the coming block whether the chain may take up a plug-in
        that shares host state: only when it runs on the audio thread, as
        its engine runs such chains. A chain not allowed keeps such a
        plug-in wanted and takes it up in a later block. Audio thread,
        before the block's chains run. */
    void setMayTakeSharedHostState (bool allowed) noexcept { mayTakeSharedHostState = allowed; }

    /** The render the audio thread plays (nullptr: dry). */
    Render* getHeard() const noexcept { return heard.load(); }

    /** Ends a fade the audio thread left unfinished, and sets the fade
        length. Message thread, audio callback stopped.
        @param fadeSamples  length of a crossfade, in samples (at least 1 is used) */
    void prepare (int fadeSamples) noexcept;

    /** Plays the chain over @p buffer in place: takes up a change of path
        (trying @p lock), runs the plug-ins and crossfades. Each plug-in gets
        every channel of its buses and is heard as its ChainChannelMap says;
        what it hands back is cleaned of samples that are not numbers. Audio
        thread; allocates nothing, never waits.
        @param channels   channels of @p buffer the chain processes
        @param blockSize  the most samples a plug-in is given at once */
    void process (const juce::CriticalSection& lock, juce::AudioBuffer<float>& buffer, int channels, int blockSize) noexcept;

    /** Gives up every render: the audio thread no longer runs (the host
        goes). Message thread, chain lock held. */
    void stop (std::vector<std::unique_ptr<Render>>& released);

    /** Releases what @p released holds (no lock held, so the audio thread
        never waits while a plug-in shuts down). */
    static void release (std::vector<std::unique_ptr<Render>>& released);

private:
    void takeWanted (const juce::CriticalSection& lock) noexcept;
    void noteSharedHostState() noexcept;
    static bool run (Render& render, const juce::AudioBuffer<float>& input, int start, int n, int channels) noexcept;

    Render* wanted = nullptr;                              // chain lock
    std::atomic<juce::uint32> wantedChanges { 0 };         // counts changes of wanted
    juce::uint32 changesTaken = 0;                         // audio thread: the count it took up
    std::atomic<Render*> heard { nullptr };                // changed by the audio thread
    std::atomic<Render*> fadingFrom { nullptr };           // changed by the audio thread
    int fadeLeft = 0;                                      // audio thread
    int fadeLength = 1;
    std::vector<std::unique_ptr<Render>> renders;          // message thread, chain lock
    std::atomic<bool> sharedHostState { false };           // one of renders shares host state
    bool mayTakeSharedHostState = true;                    // set by the audio thread for each block
};
