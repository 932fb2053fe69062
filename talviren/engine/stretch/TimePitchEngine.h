#pragma once

#include "engine/stretch/TimeStretchBackend.h"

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

    /** The Rubber Band backend: its description; the decks make their own
        stretchers, so it makes none. */
    static std::unique_ptr<TimeStretchBackend> createRubberBandBackend();

    /** A new real-time stretcher with time ratio and pitch scale 1.
        @param sampleRate   rate in Hz; one that is not positive is taken as 44100
        @param numChannels  channel count (at least 1 is used)
        @param options      Rubber Band option flags
    */
    static std::unique_ptr<RubberBand::RubberBandStretcher> createStretcher (double sampleRate, int numChannels, int options);

    /** Steps per unit of the pitch scales the decks give their stretchers. */
    static constexpr double pitchScaleSteps = 8000.0;

    /** @p pitchScale within 0.25..4 (NaN counts as 1), rounded to a multiple
        of 1 / pitchScaleSteps: at most 0.11 cent off at 1 and 0.43 cent at
        0.25. Rubber Band's resampler builds a filter table for each pitch
        scale it meets; on this grid the tables stay within what warmUp has
        built, so a pitch change never allocates on the audio thread (an
        arbitrary double may need a table of more than a megabyte). */
    static double quantisePitchScale (double pitchScale) noexcept;

    /** Runs a quiet tone through @p stretcher at both ends of the pitch
        range, so that it allocates its working memory and its resampler's
        largest tables here rather than on the audio thread; then resets it
        and sets ratio and pitch back to 1. Message thread.
        @param maxProcessSize  the most the stretcher is fed in one call */
    static void warmUp (RubberBand::RubberBandStretcher& stretcher, int maxProcessSize);
};
