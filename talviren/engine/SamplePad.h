#pragma once

#include "DeckPlayer.h"

#include <atomic>

/** One of the eight one-shot sample pads: a decoded sample published by the
    message thread, and the play state the audio thread plays it with. The
    message thread never moves the play position: it only files restart and
    stop requests. */
class SamplePad
{
public:
    SamplePad() = default;

    /** Atomically loads the pad's sample (empty when none is loaded). */
    DeckPlayer::AudioPtr loadSample() const noexcept { return sample.load (std::memory_order_acquire); }

    /** Atomically publishes a new sample (message thread). */
    void storeSample (DeckPlayer::AudioPtr audio) noexcept { sample.store (std::move (audio), std::memory_order_release); }

    /** Asks the audio thread to play the sample from its start at the pad's
        next block (message thread). */
    void requestRestart() noexcept;

    /** Stops the pad and drops a pending restart (message thread). */
    void requestStop() noexcept;

    /** The pad's one-shot; stored and loaded only atomically. */
    std::atomic<DeckPlayer::AudioPtr> sample;

    /** Device rate in Hz, set while the audio callback is stopped. */
    double sampleRate = 44100.0;

    /** Read position in samples of the one-shot (audio thread only). */
    double position = 0.0;

    /** The pad sounds. */
    std::atomic<bool> playing { false };

    /** A restart requested by the message thread, carried out by the audio thread. */
    std::atomic<bool> restartPending { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePad)
};
