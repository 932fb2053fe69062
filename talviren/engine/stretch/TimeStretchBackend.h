#pragma once

#include <juce_core/juce_core.h>

/** A time-stretch backend the warp layer owns (WarpEngine::backend):
    described once, prepared off the audio path. Its own unit so that a
    backend's maker (TimePitchEngine) and its owner (WarpEngine) both build
    on it without needing each other. */
class TimeStretchBackend
{
public:
    /** Description of a time-stretch backend. */
    struct Info
    {
        juce::String name;             ///< shown in the warp summary
        int kind = 1;                  ///< 0 Rubber Band, 1 not yet described, 2 no backend
        bool pitchPreserving = false;  ///< true for the Rubber Band backend
        bool realTime = true;          ///< true for every description made here
        juce::String description;      ///< one sentence
    };

    virtual ~TimeStretchBackend() = default;

    /** The backend's description. */
    virtual Info describe() const = 0;

    /** Makes the backend ready for a device.
        @param sampleRate   device rate in Hz (above 0)
        @param blockSize    announced block size in samples
        @param numChannels  channel count
    */
    virtual void prepare (double sampleRate, int blockSize, int numChannels) = 0;

    /** Drops any audio the backend holds. */
    virtual void reset() = 0;
};
