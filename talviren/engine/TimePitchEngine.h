#pragma once

#include "WarpEngine.h"

#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

/** The Rubber Band side of the engine: the application's time-stretch
    backend and the real-time stretchers the decks render key lock with. */
struct TimePitchEngine
{
    /** Real-time processing, high-consistency pitch shifting and the finer
        (R3) engine: the options of the application's backend. */
    static constexpr int backendOptions = 0x24000001;

    /** The backend's options plus channels processed together: the options
        of a deck's stretcher. */
    static constexpr int deckOptions = 0x34000001;

    /** A new Rubber Band backend (no stretcher until its first prepare). */
    static std::unique_ptr<WarpEngine::TimeStretchBackend> createRubberBandBackend();

    /** A new real-time stretcher with time ratio and pitch scale 1.
        @param sampleRate   rate in Hz; one that is not positive is taken as 44100
        @param numChannels  channel count (at least 1 is used)
        @param options      Rubber Band option flags
    */
    static std::unique_ptr<RubberBand::RubberBandStretcher> createStretcher (double sampleRate, int numChannels, int options);

    /** Runs a little silence through @p stretcher at the extreme pitch
        scales so that the library grows its internal resampling buffers
        here rather than on the audio thread, then resets it and sets ratio
        and pitch back to 1. Message thread. */
    static void warmUp (RubberBand::RubberBandStretcher& stretcher, int maxProcessSize);
};
