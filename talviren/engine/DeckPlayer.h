#pragma once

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

namespace RubberBand
{
class RubberBandStretcher;
}

/** One of the four decks: five audio slots published by the message thread
    (full mix and four stem lanes) and the play state the audio thread turns
    them into sound with.

    A block renders through one of three paths: the deck's Rubber Band
    stretcher for key lock (A), a granular key lock when the deck has no
    stretcher (B), or plain resampling (C). Everything but the slots,
    lastPosition and cuePending belongs to the audio thread once the device
    runs; prepare() runs while the audio callback is stopped.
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

    /** Carries out a pending cue: every position to 0 and a clean
        stretcher. Audio thread, at the start of the deck's every block. */
    void servicePendingCue() noexcept;

    /** Renders @p numSamples samples of the deck and adds them to @p output.
        Audio thread; allocates nothing. Key lock renders at most the
        announced block size; the rest of a longer block is silent.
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

    /** dB to a linear gain: 10^(dB/20) above -100 dB, else 0. */
    static float decibelsToGain (float db) noexcept;

    /** Drift beyond which a synced deck is re-seated, in seconds of source audio. */
    static constexpr double reseatThresholdSeconds = 0.05;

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

    struct Source;

    void renderStretched (const Source& source, const WarpEngine::Plan& plan, juce::AudioBuffer<float>& output, int n);
    void renderDirect (Path path, const Source& source, const WarpEngine::Plan& plan, juce::AudioBuffer<float>& output, int n);
    void resetStretcher() noexcept;
    void enterPath (Path path, double ratio) noexcept;
    double sourcePosition() const noexcept;
    double audibleStretchedPosition (double len, double step) const noexcept;
    void emit (float left, float right, float* const* out, int numOut, int index) noexcept;

    double sampleRate = 44100.0;
    double position = 0.0;      // reference-rate samples (stretched samples on path B); the audible position
    double granularRatio = 1.0; // tempo ratio of the last path-B block
    int channels = 2;
    int maxBlock = 512;
    EQProcessor eq;
    FilterProcessor filter;
    float gain = 1.0f;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    juce::AudioBuffer<float> stretchIn;
    juce::AudioBuffer<float> stretchOut;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    double readPos = 0.0;      // path A's input read head, reference-rate samples
    double pendingInput = 0.0; // stretcher input samples fed but not yet heard
    double lastTimeRatio = -1.0;
    double lastPitchScale = -1.0;
    bool resetPending = true;
    Path lastPath = Path::none;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckPlayer)
};
