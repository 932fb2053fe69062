#pragma once

#include "DeckCrossfade.h"
#include "DeckStretcher.h"
#include "EQProcessor.h"
#include "FilterProcessor.h"
#include "PublishedSlot.h"
#include "TrackAnalysis.h"
#include "WarpEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class DeckSource;

/** One of the four decks: five audio slots published by the message thread
    (full mix and four stem lanes) and the play state the audio thread turns
    them into sound with.

    A block renders through one of three paths: the deck's Rubber Band
    stretcher for key lock (A), a granular key lock when the deck has no
    stretcher (B), or plain resampling (C). Every jump is seamless: a change
    of path, a re-seat or a cue crossfades from the old output to the new
    one over a few milliseconds; a stretcher that starts afresh is primed
    with the audio before its start and its start delay is dropped, spread
    over the blocks of that delay by a standby stretcher while the deck
    plays on; the path changes with hysteresis around no tempo change. Gains, EQ and
    filter glide across a block from their last values.

    Everything but the slots, lastPosition and cuePending belongs to the
    audio thread once the device runs; prepare() runs while the audio
    callback is stopped. servicePendingCue() marks the start of each of the
    deck's blocks and renderBlock() follows it in the blocks the deck plays.
*/
class DeckPlayer
{
public:
    /** One decoded file. Filled completely on a load thread, then never
        changed; shared by slots, pads, the console and the audio thread. */
    struct LoadedAudio
    {
        juce::AudioBuffer<float> buffer; ///< the first two channels at most
        double sampleRate = 44100.0;     ///< the file's rate; 44100 when it reports none
        juce::String path;               ///< full path of the loaded file
        juce::String name;               ///< file name with extension
        TrackAnalysis analysis;          ///< analysis of buffer at sampleRate
    };

    using AudioPtr = std::shared_ptr<const LoadedAudio>;

    static constexpr int numLanes = 5;

    /** The five records one block renders, as loaded by the caller. */
    using Lanes = std::array<AudioPtr, numLanes>;

    /** The deck's mixer values for one block (raw parameter values). */
    struct Controls
    {
        std::array<float, numLanes> laneGainDb { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; ///< stem gains in dB, lanes 0..4
        float lowDb = 0.0f;  ///< "Low" in dB
        float midDb = 0.0f;  ///< "Mid" in dB
        float highDb = 0.0f; ///< "High" in dB
        float filter = 0.0f; ///< "Filter", -1..1
        float gain = 1.0f;   ///< the deck's overall linear gain (crossfade, fader, volume)
    };

    DeckPlayer();
    ~DeckPlayer();

    /** The record in lane 0..4 (0 full mix, 1 drums, 2 bass, 3 music, 4
        vocals); nullptr when the lane is empty. Message thread. */
    AudioPtr loadSlot (int lane) const
    {
        const auto set = publishedLanes.load();
        return set != nullptr && isLane (lane) ? (*set)[(size_t) lane] : nullptr;
    }

    /** All five lanes as last published. Message thread. */
    Lanes loadSlots() const
    {
        const auto set = publishedLanes.load();
        return set != nullptr ? *set : Lanes {};
    }

    /** Publishes @p audio into lane 0..4 together with the other four lanes
        as they are, and returns the record it replaces. The audio thread
        sees the five lanes change at once, at its next block; the set it may
        still be reading is kept until it lets go (see releaseRetiredLanes).
        Message thread. */
    AudioPtr storeSlot (int lane, AudioPtr audio)
    {
        if (! isLane (lane))
            return {};

        auto set = std::make_shared<Lanes> (loadSlots());
        auto replaced = std::exchange ((*set)[(size_t) lane], std::move (audio));
        publishedLanes.publish (std::move (set));
        return replaced;
    }

    /** True for a lane index 0..4. */
    static constexpr bool isLane (int lane) noexcept { return lane >= 0 && lane < numLanes; }

    /** The five lanes for one block, read once (audio thread, lock-free).
        They stay valid while the returned reader exists; a deck with
        nothing loaded yet reads nullptr. */
    [[nodiscard]] PublishedSlot<Lanes>::Reader readLanes() const noexcept { return publishedLanes.read(); }

    /** Lets go of the lane sets the audio thread no longer reads (message
        thread). Returns how many are still kept. */
    size_t releaseRetiredLanes() { return publishedLanes.releaseRetired(); }

    /** Files a cue to the start, carried out by the audio thread before it
        renders the deck's next block. Any thread but the audio thread. */
    void seekStart() noexcept { cuePending.store (true, std::memory_order_release); }

    /** Analysis of a window of the full mix around the play position
        (message thread). The argument is unused. */
    TrackAnalysis analyzeFullMixAroundPlayhead (double) const;

    /** Sizes the deck for a device: EQ and filter coefficients, a new
        stretcher and its work buffers. Positions, slots and a pending cue
        survive. Message thread, audio callback stopped.
        @param sampleRate   device rate in Hz; one that is not positive is taken as 44100
        @param blockSize    announced block size in samples (at least 1 is used)
        @param numChannels  output channel count (at least 1 is used)
    */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** Starts the deck's block and carries out a pending cue: every
        position to 0 at once when the deck was silent in the last block,
        otherwise crossfaded in this block's renderBlock(). Audio thread, at
        the start of the deck's every block, played or not. */
    void servicePendingCue() noexcept;

    /** Renders @p numSamples samples of the deck and adds them to @p output.
        Audio thread; allocates nothing. Key lock renders at most the
        announced block size; the rest of a longer block is silent. A deck
        that plays is rendered every block, also at a gain of 0, so that it
        keeps time.
        @param plan        the block's warp plan
        @param lanes       the five slot records, held by the caller for the call
        @param controls    the block's mixer values
        @param output      the deck's work buffer: channel 0 gets the left side,
                           channel 1 the right, further channels the mono sum;
                           a one-channel buffer gets the mono sum
        @param numSamples  samples to render (at most output's length is used)
    */
    void renderBlock (const WarpEngine::Plan& plan, const Lanes& lanes, const Controls& controls,
                      juce::AudioBuffer<float>& output, int numSamples);

    /** Drift beyond which a synced deck is re-seated, in seconds of source audio. */
    static constexpr double reseatThresholdSeconds = 0.05;

    /** Length of the equal-power crossfade from the old to the new output
        when the deck jumps (cue, re-seat, change of render path), in seconds. */
    static constexpr double crossfadeSeconds = 0.005;

    /** A key-locked deck goes back to plain playback only once its tempo
        ratio and pitch have stayed within this much of no change (ratio
        off 1, or semitones) ... */
    static constexpr double keyLockLeaveChange = 0.0005;

    /** ... for this long, in seconds. It enters key lock beyond 0.001. */
    static constexpr double keyLockLeaveSeconds = 0.5;

    /** The audible position at the end of the last rendered block, in
        reference-rate samples; written by the audio thread, read by the
        message thread. */
    std::atomic<double> lastPosition { 0.0 };

    /** A cue to the start requested by seekStart(). */
    std::atomic<bool> cuePending { false };

private:
    /** The five lanes, published as one set so a block never mixes lanes of
        two different moments. */
    PublishedSlot<Lanes> publishedLanes;

    enum class Path { none, stretcher, granular, resample };

    /** The standby stretcher priming over a few blocks while the deck plays
        on; it takes over once blocksLeft reaches 0. */
    struct Handover
    {
        bool running = false;
        int blocksLeft = 0;
        int blocks = 0;
        double start = 0.0;   // where the new stretcher starts, reference-rate samples
        double advance = 0.0; // source samples per output sample meanwhile
        bool cue = false;
    };

    Path choosePath (const WarpEngine::Plan& plan, int n) noexcept;
    Path startBlock (Path path, DeckSource& source, const WarpEngine::Plan& plan, int n);
    void captureTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan);
    void enterDirect (Path path, const WarpEngine::Plan& plan, double start) noexcept;
    void beginHandover (DeckSource& source, const WarpEngine::Plan& plan, int n, double from, bool cue);
    Path progressHandover (DeckSource& source, const WarpEngine::Plan& plan);
    void rampControls (const Controls& controls, int n) noexcept;
    void advanceGain() noexcept;
    void applyCueNow() noexcept;
    void renderDirect (Path path, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right, int count) noexcept;
    void finish (const float* left, const float* right, int count, juce::AudioBuffer<float>& output, int offset) noexcept;
    double sourcePosition() const noexcept;
    double reportedPosition (double len, int n) const noexcept;
    bool hasStretcher() const noexcept { return stretchers[0].isPrepared(); }

    double sampleRate = 44100.0;
    double position = 0.0;      // reference-rate samples (stretched samples on path B); the audible position
    double granularRatio = 1.0; // tempo ratio of the last path-B block
    int channels = 2;
    int maxBlock = 512;
    EQProcessor eq;
    FilterProcessor filter;

    // Path A: the stretcher that plays and a standby that primes for a jump
    // while it does, so that no single block carries a whole priming.
    std::array<DeckStretcher, 2> stretchers;
    int active = 0;
    Handover handover;
    Path lastPath = Path::none;

    // Seamless transitions.
    juce::AudioBuffer<float> pathOut;  // one chunk of the path's raw pairs
    DeckCrossfade crossfade;           // old output fading under the new one after a jump
    int keyLockSettleSamples = 0;      // how long the plan has asked for (almost) no change while key-locked
    bool cueOwed = false;              // a cue to carry out, crossfaded, in the next rendered block
    bool renderedThisBlock = false;    // renderBlock ran since the last servicePendingCue
    bool renderedLastBlock = false;

    // Last values of the controls, where this block's ramps start.
    float gainNow = 1.0f;
    float gainTarget = 1.0f;
    float gainStep = 0.0f;
    int gainRampLeft = 0;
    std::array<float, numLanes> laneGains { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    bool controlsKnown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckPlayer)
};
