#pragma once

#include "engine/deck/DeckPlayer.h"
#include "engine/render/BlockParameters.h"
#include "engine/render/DeckPlanStatus.h"
#include "engine/render/DeckRenderPool.h"
#include "engine/handover/SharedRecord.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/render/RecordingGate.h"
#include "engine/sync/TransportSync.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <utility>

class EngineServices;
class LiveKeyAnalysis;
class PadBank;
class WarpEngine;

/** The audio path of Kelvora Talviren, one device block at a time: the
    transport (host play head or internal), the four decks through their
    effect chains and the crossfader, the microphone, the pads, the master
    chain, the master gain and the peak limiter, and the take's six streams.

    process() runs on the audio thread and never allocates, locks or blocks;
    everything it keeps from block to block is private to it. What other
    threads need to see is published through Status, as atomics.

    The four decks are independent until the mix: each renders into its own
    buffer, through its own chain and to its own recorder, as one task of a
    DeckRenderPool, whose workers (started by prepare) render them beside
    the audio thread while it runs the microphone's chain; the audio thread
    then sums the deck buffers in deck order, exactly as when it renders the
    decks itself one after another, so the output is the same to the bit.
    Everything shared (transport, capture, mix, pads, master chain, gain,
    limiter, the master and microphone streams) stays on the audio thread.
*/
class BlockRenderer : private DeckRenderPool::Job
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;

    /** What the audio thread publishes for the other threads. Read-only for
        them; the values of two reads may come from consecutive blocks. */
    class Status
    {
    public:
        /** The last transport values the host's play head reported (tempo 120,
            stopped, position 0 until it reports any). */
        TransportSync::Snapshot hostTransport() const noexcept { return hostSnapshot.load(); }

        /** The transport the latest block played to: the host's while the
            host plays, else the internal one at the master tempo (tempo 120,
            stopped, position 0 before the first block). */
        TransportSync::Snapshot blockTransport() const noexcept { return lastBlockTransport.load(); }

        /** The take's timeline: samples processed while recording since the
            last resetTimeline(). */
        juce::int64 timelineSamples() const noexcept { return timeline.load (std::memory_order_relaxed); }

        /** Samples processed since construction (the internal transport's clock). */
        juce::int64 transportSamples() const noexcept { return transport.load (std::memory_order_relaxed); }

        /** What deck 0..3's latest block planned: the parameters its key
            text shows and its warp and sync plan's numbers, all from one
            block (the defaults before the deck's first block). */
        DeckPlanStatus deckPlan (int deck) const noexcept
        {
            return deckPlans[(size_t) juce::jlimit (0, numDecks - 1, deck)].load();
        }

        /** Block size and output channel count the work buffers were sized
            for by the last prepare (0 before the first). */
        int preparedBlockSize() const noexcept { return blockSize; }
        int preparedChannels() const noexcept { return channels; }

    private:
        friend class BlockRenderer;

        TransportSync::SharedSnapshot hostSnapshot;
        TransportSync::SharedSnapshot lastBlockTransport;
        std::atomic<juce::int64> timeline { 0 };
        std::atomic<juce::int64> transport { 0 };
        std::array<SharedRecord<DeckPlanStatus>, numDecks> deckPlans; // each written by its deck's render
        int blockSize = 0; // written by prepare, while the audio callback is stopped
        int channels = 0;
    };

    /** Told at the start of every block, before the decks render (audio
        thread): where performance capture compares what changed. No deck
        renders at that moment. */
    class Observer
    {
    public:
        virtual ~Observer() = default;

        /** @param timelineSample  the take's timeline at the block's start
            @param transport       the transport the block plays to
            @param block           the block's parameters, as the block renders them */
        virtual void blockStarting (juce::int64 timelineSample, const TransportSync::Snapshot& transport,
                                    const BlockParameters& block) noexcept = 0;
    };

    /** What becomes of the microphone in one block. */
    enum class MicRoute
    {
        none,       ///< neither heard nor copied
        copyInput,  ///< the input is copied and mixed into the output
        silentCopy  ///< no input exists: the microphone recording gets silence
    };

    BlockRenderer (const EngineParameters& parameters,
                   std::array<DeckPlayer, numDecks>& decks,
                   PadBank& pads,
                   WarpEngine& warpEngine,
                   const LiveKeyAnalysis& liveKeys,
                   EngineServices& services);

    /** Prepares the whole audio path for a device: decks, pads, the take's
        format, the work buffers, the time-stretch backend and, last, the
        effect chains. Resets the limiter. Message thread, while the audio
        callback is stopped.
        @param sampleRate  device rate in Hz (already made usable: above 0)
        @param blockSize   announced block size (at least 1 is used)
        @param numInputs   the processor's input channels
        @param numOutputs  the processor's output channels
    */
    void prepare (double sampleRate, int blockSize, int numInputs, int numOutputs);

    /** Ends the deck render workers (the device is released). Blocks render
        their decks on the audio thread until the next prepare. Message
        thread, while the audio callback is stopped. */
    void release();

    /** Whether the decks render in parallel (the default) or one after
        another on the audio thread. Either gives the same output to the
        bit. Serial from the next block; parallel needs workers, which
        prepare starts only while this is on and the machine has at least
        two cores. Any thread. */
    void setParallelDecks (bool parallel) noexcept { parallelDecks.store (parallel, std::memory_order_relaxed); }

    /** Whether the next block renders its decks on the workers as well. */
    bool rendersDecksInParallel() const noexcept
    {
        return parallelDecks.load (std::memory_order_relaxed) && pool.getNumWorkers() > 0;
    }

    /** The deck render workers (their number and scheduling; hooks for tests). */
    DeckRenderPool& deckRenderPool() noexcept { return pool; }
    const DeckRenderPool& deckRenderPool() const noexcept { return pool; }

    /** Renders one device block in place: on entry the first channels hold
        the microphone, on return the output channels hold the master. A
        block longer than the prepared size is rendered in slices of that
        size. Audio thread.
        @param playHead    the host's play head, or nullptr
        @param numInputs   the processor's input channels
        @param numOutputs  the processor's output channels
    */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                  juce::AudioPlayHead* playHead, int numInputs, int numOutputs);

    /** What the audio thread publishes. */
    const Status& status() const noexcept { return published; }

    /** Starts the take's timeline at 0 (message thread, at record start). */
    void resetTimeline() noexcept { published.timeline.store (0, std::memory_order_relaxed); }

    /** Sets who is told at the start of every block (nullptr for nobody).
        Message thread, while the audio callback is stopped. */
    void setObserver (Observer* newObserver) noexcept { observer = newObserver; }

    /** The block-by-block decision whether the take records (recording
        control opens and closes it). */
    RecordingGate& recordingGate() noexcept { return gate; }

    /** Whether a take records: the take recorder's flag (false without one). */
    bool isRecording() const noexcept;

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

private:
    void readHostPlayHead (juce::AudioPlayHead* playHead) noexcept;
    /** Reads the block's parameters once: the global values, and each
        deck's inside the read of its lanes (deckLanes), so that its stem
        gains and Source BPM go with the lanes they play. */
    void readBlockParameters() noexcept;
    TransportSync::Snapshot blockTransport (float masterBpm, bool anyDeckPlaying, int hostPpqOffsetSamples) const noexcept;
    void renderSlice (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostPpqOffsetSamples,
                      int numInputs, int numOutputs, bool recording);
    /** Renders deck @p deck into its own buffer (deckBuffers), through its
        chain and to its recorder. Touches no state of another deck, so the
        four can run in parallel; the mix adds the buffers afterwards. */
    void renderDeck (int deck, const TransportSync::Snapshot& snap, float crossfadeGain,
                     juce::MidiBuffer& midi, int numSamples, bool recording);
    /** One task of the deck render pool: renderDeck for deck @p deck with
        this block's values (deckBlock). */
    void runTask (int deck) noexcept override;
    void copyMidiForDecks (const juce::MidiBuffer& midi) noexcept;
    void applyLimiter (juce::AudioBuffer<float>& output, int numSamples, float ceiling) noexcept;

    const EngineParameters& parameters;
    std::array<DeckPlayer, numDecks>& decks;
    PadBank& pads;
    WarpEngine& warpEngine;
    const LiveKeyAnalysis& liveKeys;
    EngineServices& services;
    Observer* observer = nullptr;
    RecordingGate gate;

    Status published;

    // Audio thread only (and prepare, while the audio callback is stopped).
    double sampleRate = 44100.0;
    int preparedMicChannels = 0;
    float masterLimiterGain = 1.0f;

    // Where this block's ramps of the microphone and master gains start: the
    // gains the last block ended on (negative: none, the gain is taken at once).
    float micGainNow = -1.0f;
    float masterGainNow = -1.0f;

    /** Position of the internal transport in quarter notes at the start of
        the next block; advanced block by block at the master tempo in force,
        so a tempo change never moves it. */
    double internalPpq = 0.0;

    std::array<juce::AudioBuffer<float>, numDecks> deckBuffers;

    /** What the decks of the block being rendered share, read-only while
        they render: written by the audio thread before it posts them. */
    struct DeckBlock
    {
        TransportSync::Snapshot transport;
        float gainAC = 1.0f, gainBD = 0.0f; // crossfade gains of decks A and C, B and D
        int numSamples = 0;
        bool recording = false;
    };

    DeckBlock deckBlock;

    /** The block's parameters, read once at its start by the audio thread,
        read-only while the decks render. */
    BlockParameters blockParameters;

    /** Each deck's lanes for the block being rendered, read together with
        its parameters; held until every deck has rendered. */
    std::array<std::optional<DeckPlayer::Block>, numDecks> deckLanes;

    /** Each deck's own copy of the block's MIDI, so that chains running at
        once never share one buffer; its memory is reserved by prepare. */
    std::array<juce::MidiBuffer, numDecks> deckMidi;

    DeckRenderPool pool;
    std::atomic<bool> parallelDecks { true };

    /** The block's microphone copy; its memory is sized by prepare. */
    juce::AudioBuffer<float> micBuffer;

    JUCE_DECLARE_NON_COPYABLE (BlockRenderer)
};
