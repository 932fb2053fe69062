#pragma once

#include "engine/parameters/EngineParameters.h"
#include "engine/handover/LoadedAudio.h"
#include "engine/pads/SamplePad.h"

#include <array>

class EventLog;

/** The eight one-shot sample pads: pad 1..8 at index 0..7, each played into
    the master sum with the gain of its "pad" + n + "Gain" parameter.

    The message thread publishes samples and triggers pads; the audio thread
    plays them once per block (process). Pads share nothing else.
*/
class PadBank
{
public:
    static constexpr int numPads = EngineParameters::numPads;

    PadBank() = default;

    /** Pad 0..7. */
    SamplePad& operator[] (size_t pad) noexcept { return pads[pad]; }
    const SamplePad& operator[] (size_t pad) const noexcept { return pads[pad]; }

    static constexpr size_t size() noexcept { return (size_t) numPads; }

    auto begin() noexcept { return pads.begin(); }
    auto end() noexcept { return pads.end(); }
    auto begin() const noexcept { return pads.begin(); }
    auto end() const noexcept { return pads.end(); }

    /** Sets the device rate of every pad, rewinds and stops them. Message
        thread, while the audio callback is stopped.
        @param deviceRate  device rate in Hz; one that is not positive is taken as 44100 */
    void prepare (double deviceRate);

    /** Publishes @p audio as the one-shot of pad 0..7 and stops the pad, so
        the next trigger plays the new sample from its start. Returns the
        record it replaces (nullptr for another index). Message thread. */
    LoadedAudio::Ptr publish (int pad, LoadedAudio::Ptr audio);

    /** Restarts pad 0..7 from its start at its next block (any other index
        starts nothing), then logs "pad_trigger" in @p log when there is one:
        at @p timelineSample, parameter "pad", value pad + 1, the path of the
        pad's sample (empty when none or for another index). Message thread. */
    void trigger (int pad, EventLog* log, juce::int64 timelineSample);

    /** Adds every pad's next @p numSamples samples into @p output (audio
        thread; allocates nothing).
        @param gains  the raw "pad" + n + "Gain" values (dB) of pads 1..8 */
    void process (juce::AudioBuffer<float>& output, int numSamples,
                  const std::array<std::atomic<float>*, numPads>& gains) noexcept;

    /** Lets go of replaced samples the audio thread no longer reads (message
        thread). Returns how many are still kept. */
    size_t releaseRetired();

private:
    std::array<SamplePad, numPads> pads;

    JUCE_DECLARE_NON_COPYABLE (PadBank)
};
