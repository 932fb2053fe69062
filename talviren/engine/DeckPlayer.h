#pragma once

#include "TrackAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

/** One of the four decks: five audio slots published by the message thread
    (full mix and four stem lanes) and the play state the audio thread turns
    them into sound with. */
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

    DeckPlayer() = default;

    /** Atomically loads lane 0..4 (0 full mix, 1 drums, 2 bass, 3 music, 4 vocals). */
    AudioPtr loadSlot (int lane) const noexcept { return slots[(size_t) lane].load (std::memory_order_acquire); }

    /** Atomically publishes a record into a lane (message thread). */
    void storeSlot (int lane, AudioPtr audio) noexcept { slots[(size_t) lane].store (std::move (audio), std::memory_order_release); }

    /** Files a cue to the start, carried out by the audio thread before it
        renders the deck's next block. Any thread but the audio thread. */
    void seekStart() noexcept { cuePending.store (true, std::memory_order_release); }

    /** Analysis of a window of the full mix around the play position
        (message thread). The argument is unused. */
    TrackAnalysis analyzeFullMixAroundPlayhead (double) const;

    std::array<std::atomic<AudioPtr>, numLanes> slots;

    /** Position at the end of the last rendered block, in reference-rate
        samples; written by the audio thread, read by the message thread. */
    std::atomic<double> lastPosition { 0.0 };

    /** A cue to the start requested by seekStart(). */
    std::atomic<bool> cuePending { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeckPlayer)
};
