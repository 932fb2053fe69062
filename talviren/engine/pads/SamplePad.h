#pragma once

#include "engine/deck/DeckCrossfade.h"
#include "engine/handover/LoadedAudio.h"
#include "engine/handover/PublishedSlot.h"

#include <atomic>
#include <vector>

/** One of the eight one-shot sample pads: a decoded sample published by the
    message thread, and the play state the audio thread plays it with. The
    message thread never moves the play position: it only files restart and
    stop requests. One pad, one voice: a trigger while playing restarts it,
    the old voice fading out over a few milliseconds while the new one
    starts; a stop or a newly loaded sample fades the voice out likewise. */
class SamplePad
{
public:
    SamplePad() { prepare (sampleRate); }

    /** The pad's sample (empty when none is loaded). Message thread. */
    LoadedAudio::Ptr loadSample() const { return sample.load(); }

    /** Publishes a new sample and returns the one it replaces (message
        thread). The audio thread picks it up at its next block; the
        replaced one is kept until the audio thread has let go of it (a
        voice fading out may still play it). */
    LoadedAudio::Ptr storeSample (LoadedAudio::Ptr audio) { return sample.publish (std::move (audio)); }

    /** Lets go of replaced samples the audio thread no longer reads
        (message thread). Returns how many are still kept. */
    size_t releaseRetiredSamples() { return sample.releaseRetired(); }

    /** Asks the audio thread to play the sample from its start at the pad's
        next block (message thread). */
    void requestRestart() noexcept;

    /** Stops the pad and drops a pending restart (message thread); the
        voice fades out at the next block. */
    void requestStop() noexcept;

    /** Sets the device rate, rewinds and stops the pad at once and drops a
        pending restart. Runs while the audio callback is stopped.
        @param deviceRate  device rate in Hz; one that is not positive is taken as 44100
    */
    void prepare (double deviceRate);

    /** Adds the pad's next samples into @p out (audio thread; allocates
        nothing). A pending restart starts the sample from 0 first, the
        voice it replaces fading out. Playback is sample-and-hold at the
        ratio of the sample's rate to the device rate; the pad stops at the
        end of its sample, or at once when it has no sample of at least 2
        samples. A change of gain while the pad sounds glides across the
        block.
        @param out         the master sum: channel 0 gets the left side,
                           channel 1 the right, further channels the mono sum;
                           a one-channel buffer gets the mono sum
        @param numSamples  samples to add (at most out's length is used)
        @param gainDb      the pad's gain in dB, used within -60..6
    */
    void process (juce::AudioBuffer<float>& out, int numSamples, int, float gainDb) noexcept;

    /** Length of the fade of a voice that is cut short, in seconds. */
    static constexpr double fadeSeconds = DeckCrossfade::lengthSeconds;

    /** The pad's one-shot, published by the message thread and read by the
        audio thread once per block. */
    PublishedSlot<LoadedAudio> sample;

    /** Device rate in Hz, set while the audio callback is stopped. */
    double sampleRate = 44100.0;

    /** Read position in samples of the one-shot of the voice that plays
        (audio thread only). */
    double position = 0.0;

    /** The pad sounds (a voice fading out after a stop does not count). */
    std::atomic<bool> playing { false };

    /** A restart requested by the message thread, carried out by the audio thread. */
    std::atomic<bool> restartPending { false };

    /** A stop requested by the message thread, carried out by the audio thread. */
    std::atomic<bool> stopPending { false };

private:
    /** One voice: the sample it plays (held in the slot while it plays) and
        its position; a voice that fades out counts down its fade. */
    struct Voice
    {
        const LoadedAudio* audio = nullptr;
        double position = 0.0;
        int fadeLeft = 0; // samples of its fade-out still to play; 0 while it plays on
    };

    void fadeOutCurrent() noexcept;
    void play (Voice& voice, juce::AudioBuffer<float>& out, int n, float startGain, float endGain) noexcept;

    Voice current;                // the voice that plays (audio null: none)
    Voice fading;                 // the voice that fades out (audio null: none)
    std::vector<float> fadeCurve; // falling raised cosine over the fade
    float gainNow = 1.0f;         // linear gain the last block ended on
    bool heardLastBlock = false;  // the pad sounded through the last block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePad)
};
