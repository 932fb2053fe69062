#pragma once

#include "engine/deck/DeckCrossfade.h"
#include "engine/deck/DeckDirectPath.h"
#include "engine/deck/DeckLanes.h"
#include "engine/deck/DeckOutput.h"
#include "engine/deck/DeckPlayState.h"
#include "engine/deck/DeckStretcher.h"
#include "engine/handover/LoadedAudio.h"
#include "engine/handover/PublishedSlot.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/stretch/WarpEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class DeckSource;

/** One of the four decks: five audio slots published by the message thread
    (full mix and four stem lanes) and the play state the audio thread turns
    them into sound with.

    A block renders through one of three paths: the deck's Rubber Band
    stretcher for key lock (A), a granular key lock when the deck has no
    stretcher (B), or plain resampling (C). Nothing the deck does is heard
    as a click: Play fades it in and out over a few milliseconds (its
    position stays where an instant stop would leave it); a jump (cue, new
    track, re-seat, change of path, restart) crossfades from the old output
    to the new one; new lanes crossfade from the old lanes; a stretcher that
    starts afresh is primed with the audio before its start and its start
    delay is dropped, spread over the blocks of that delay by a standby
    stretcher while the deck plays on; the path changes with hysteresis
    around no tempo change. Gains, EQ and filter glide across a block from
    their last values. Which of these is going on is the deck's play state
    (DeckPlayState).

    Everything but the lanes, lastPosition and the cue's request (seekStart,
    isCueRequested, isCuePending) belongs to the audio thread once the
    device runs; prepare() runs while the audio callback is stopped. servicePendingCue() marks the start of each of the
    deck's blocks and renderBlock() follows it in every block. A deck's
    render touches nothing but the deck itself and the buffer it renders
    into, so decks can render in parallel.
*/
class DeckPlayer
{
public:
    static constexpr int numLanes = EngineParameters::numLanes;

    /** The published lanes. */
    using LaneSlots = DeckLanes<LoadedAudio>;

    /** The five records one block renders. */
    using Lanes = LaneSlots::Lanes;

    /** One published set of lanes, as a block reads it. */
    using LaneSet = LaneSlots::Set;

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

    //==============================================================================
    // Message thread.

    /** The record in lane 0..4 (0 full mix, 1 drums, 2 bass, 3 music, 4
        vocals); nullptr when the lane is empty. */
    LoadedAudio::Ptr loadSlot (int lane) const { return lanes.load (lane); }

    /** Publishes @p audio into lane 0..4 together with the other four lanes
        as they are, and returns the record it replaces. The audio thread
        sees the five lanes change at once, at its next block, and crossfades
        from the old ones; the set it may still be playing is kept until it
        lets go (see releaseRetiredLanes). During a hand-over the lane goes
        into the hand-over's set instead. */
    LoadedAudio::Ptr storeSlot (int lane, LoadedAudio::Ptr audio) { return lanes.store (lane, std::move (audio)); }

    /** Opens the hand-over of a new track: until commitHandOver, storeSlot
        fills one pending set and the audio thread keeps playing the old
        track with the stem gains and Source BPM it had. */
    void beginHandOver() { lanes.beginHandOver(); }

    /** The hand-over's set cues the deck to its start when it arrives. */
    void cueHandOver() { lanes.cueToStart(); }

    /** Publishes the hand-over's set: its lanes, its cue and the stem gains
        (dB, lanes 0..4) and Source BPM the deck's parameters now hold reach
        the audio thread in one block. The old track fades out from where it
        was; the new one starts at its cue. */
    void commitHandOver (const std::array<float, numLanes>& laneGainDb, float sourceBpm)
    {
        lanes.commitHandOver (laneGainDb, sourceBpm);
    }

    /** True for a lane index 0..4. */
    static constexpr bool isLane (int lane) noexcept { return lane >= 0 && lane < numLanes; }

    /** Lets go of the lane sets the audio thread no longer reads or plays.
        Returns how many are still kept. */
    size_t releaseRetiredLanes() { return lanes.releaseRetired(); }

    /** Files a cue to the start, carried out by the audio thread at the
        start of the deck's next block. Any thread but the audio thread. */
    void seekStart() noexcept { playState.requestCue(); }

    /** Whether a cue to the start filed by seekStart() waits for the audio
        thread (any thread). */
    bool isCueRequested() const noexcept { return playState.isCueRequested(); }

    /** Whether a cue to the start (Cue, or a new track) waits for the
        audio thread. */
    bool isCuePending() const
    {
        if (playState.isCueRequested())
            return true;

        const auto cues = lanes.publishedCues();
        return cues.has_value() && playState.isCueUnseen (*cues);
    }

    //==============================================================================
    // Audio thread.

    /** The published lanes for one block (lock-free); valid while the
        reader exists. Null before anything was published. */
    [[nodiscard]] LaneSlots::Reader readLanes() const noexcept { return lanes.read(); }

    /** One block's consistent view of the deck: its lanes, and the stem
        gains and Source BPM to play them with (those of the set the block
        reads, also while a hand-over is being committed). */
    using Block = LaneSlots::Block;

    /** The deck's published lanes (for Block). */
    LaneSlots& getLanes() noexcept { return lanes; }

    /** Sizes the deck for a device: EQ and filter coefficients, a new
        stretcher and its work buffers. The deck stops where it stands and
        fades in again at its next block with Play on; positions, slots and
        a pending cue survive. Message thread, audio callback stopped.
        @param sampleRate   device rate in Hz; one that is not positive is taken as 44100
        @param blockSize    announced block size in samples (at least 1 is used)
        @param numChannels  output channel count (at least 1 is used)
    */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /** The deck's key-lock stretchers: the one that plays and a standby. */
    static constexpr int numStretchers = 2;

    /** prepare() without warming up the stretchers: warmStretcher() must
        follow for each of the numStretchers before the deck renders.
        Message thread, audio callback stopped. */
    void prepareUnwarmed (double sampleRate, int blockSize, int numChannels);

    /** Runs audio through stretcher 0 .. numStretchers-1 made by
        prepareUnwarmed(), so that it allocates its working memory here and
        not on the audio thread. Touches that stretcher only: the stretchers
        of all decks may warm up on several threads at once (while the audio
        callback is stopped). */
    void warmStretcher (int index);

    /** Starts the deck's block and takes a pending cue: a stopped deck
        stands at its start at once, a sounding one jumps there, crossfaded,
        in this block's renderBlock(). Audio thread, at the start of the
        deck's every block. */
    void servicePendingCue() noexcept;

    /** Renders @p numSamples samples of the deck and adds them to @p output.
        Call every block, Play on or off: a deck whose Play goes off fades
        out, one whose Play comes on fades in; a playing deck is rendered
        also at a gain of 0, so that it keeps time. Allocates nothing. Key
        lock renders at most the announced block size; the rest of a longer
        block is silent.
        @param plan        the block's warp plan
        @param set         the block's lanes, read from this deck (readLanes or a
                           Block) and held by the caller for the call; may be null
        @param controls    the block's mixer values
        @param play        the deck's "Play" switch
        @param output      the deck's work buffer: channel 0 gets the left side,
                           channel 1 the right, further channels the mono sum;
                           a one-channel buffer gets the mono sum
        @param numSamples  samples to render (at most output's length is used)
    */
    void renderBlock (const WarpEngine::Plan& plan, const LaneSet* set, const Controls& controls, bool play,
                      juce::AudioBuffer<float>& output, int numSamples);

    /** Drift beyond which a synced deck is re-seated, in seconds of source audio. */
    static constexpr double reseatThresholdSeconds = 0.05;

    /** Length of the equal-power crossfade from the old to the new output
        when the deck jumps (cue, re-seat, change of render path, new
        lanes), and of the fade in and out when Play goes on or off, in
        seconds. */
    static constexpr double crossfadeSeconds = DeckCrossfade::lengthSeconds;

    /** A key-locked deck goes back to plain playback only once its tempo
        ratio and pitch have stayed within this much of no change (ratio
        off 1, or semitones) ... */
    static constexpr double keyLockLeaveChange = 0.0005;

    /** ... for this long, in seconds. It enters key lock beyond 0.001. */
    static constexpr double keyLockLeaveSeconds = 0.5;

    /** The audible position at the end of the last rendered block, in
        reference-rate samples (where a stopped deck stands); written by the
        audio thread, read by the message thread. */
    std::atomic<double> lastPosition { 0.0 };

private:
    /** The five lanes, published as one set so a block never mixes lanes of
        two different moments. */
    LaneSlots lanes;

    enum class Path { none, stretcher, granular, resample };

    /** What a block renders from: the published lanes, and the lanes whose
        sound the listener still hears when they differ (replaced, fading
        out or playing on through a handover). */
    struct Sources;

    Path choosePath (const WarpEngine::Plan& plan, int n) noexcept;
    void takeBlockEvents (const LaneSet* set, bool play) noexcept;
    Path startBlock (Path path, Sources& sources, const WarpEngine::Plan& plan, int n);
    Path jumpOrSwitch (Path path, Sources& sources, const WarpEngine::Plan& plan, int n, std::optional<double> jump);
    void captureTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan,
                      DeckCrossfade::Shape shape = DeckCrossfade::Shape::equalPower);
    void enterDirect (Path path, const WarpEngine::Plan& plan, double start) noexcept;
    void beginHandover (DeckSource& source, const WarpEngine::Plan& plan, int n, double from, bool toStart);
    Path progressHandover (Sources& sources, const WarpEngine::Plan& plan);
    void takeLanes (const LaneSet* set) noexcept;
    void standAtStopPoint (bool afresh) noexcept;
    void fadeOut (Sources& sources, const WarpEngine::Plan& plan, const Controls& controls,
                  juce::AudioBuffer<float>& output, int n);
    void rampControls (const Controls& controls, int n) noexcept;
    void renderPath (Path path, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right, int count) noexcept;
    void finish (const float* left, const float* right, int count, juce::AudioBuffer<float>& output, int offset) noexcept;
    void renderTail (Path oldPath, DeckSource& source, const WarpEngine::Plan& plan, float* left, float* right, int length);
    double sourcePosition() const noexcept;
    double reportedPosition (double len, int n) const noexcept;
    bool hasStretcher() const noexcept { return stretchers[0].isPrepared(); }

    double sampleRate = 44100.0;
    int channels = 2;
    int maxBlock = 512;
    DeckOutput outputStage;           // crossfade, EQ, filter, gain, play level, channel mapping

    // The play state: stopped, fading in or out, playing, cueing, handing
    // over; and the cue, requested or arriving with a new track.
    DeckPlayState playState;
    const LaneSet* lastSetSeen = nullptr; // the last block's set (only compared, never read)

    // Paths B and C, and the audible position of every path.
    DeckDirectPath direct;
    Path lastPath = Path::none;       // the path the listener hears; none when nothing is heard yet
    int keyLockSettleSamples = 0;     // how long the plan has asked for (almost) no change while key-locked

    // Path A: the stretcher that plays and a standby that primes for a jump
    // while it does, so that no single block carries a whole priming.
    std::array<DeckStretcher, numStretchers> stretchers;
    int active = 0;

    // Seamless transitions.
    juce::AudioBuffer<float> pathOut;  // one chunk of the path's raw pairs
    DeckCrossfade crossfade;           // old output fading under the new one after a jump
    juce::AudioBuffer<float> fadeOutTail; // what the deck would play next, rendered ahead when Play goes off
    int fadeOutPlayed = 0;             // samples of it played so far

    // The lane gains the last block ended on, where this block's ramps start.
    std::array<float, numLanes> laneGains { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    std::array<float, numLanes> heardLaneGains { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // the held lanes' gains, frozen when replaced

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckPlayer)
};
