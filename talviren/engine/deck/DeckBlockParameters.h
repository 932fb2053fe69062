#pragma once

#include "engine/parameters/EngineParameters.h"

#include <array>

/** One deck's parameters as one block reads them: every value taken once,
    through the cached raw atomics, at the block's start. The render, the
    performance capture and the deck's published status all use this record,
    so no parameter is read twice in one block and all three agree.

    A plain value record: copying it reads nothing. Values are the raw ones
    (a choice is its rounded index, a switch is on above 0.5); clamps belong
    to whoever uses them. */
struct DeckBlockParameters
{
    static constexpr int numLanes = EngineParameters::numLanes;

    bool play = false;            ///< "Play"
    bool keyLock = false;         ///< "KeyLock" (pitch preserve request)
    bool liveKey = false;         ///< "LiveKey" (live key analysis)
    float sourceBpm = 120.0f;     ///< "Bpm": Source BPM, as set (not the lanes' hand-over value)
    int tempoInterpretation = 0;  ///< "TempoInterpretation" as an index, unclamped
    int syncMode = 0;             ///< "SyncMode" as an index, unclamped
    float volumeDb = 0.0f;        ///< "Volume" in dB
    float fader = 1.0f;           ///< "Fader", 0..1
    float pitch = 0.0f;           ///< "Pitch" in semitones
    float beatOffset = 0.0f;      ///< "BeatOffset" in beats
    float downbeat = 0.0f;        ///< "Downbeat" in beats
    int keyTarget = 0;            ///< "KeyTarget" as an index: 0 off, 1..12 pitch class 0..11
    float lowDb = 0.0f;           ///< "Low" in dB
    float midDb = 0.0f;           ///< "Mid" in dB
    float highDb = 0.0f;          ///< "High" in dB
    float filter = 0.0f;          ///< "Filter", -1..1
    std::array<float, numLanes> stemGainDb { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f }; ///< stem gains in dB, lanes 0..4

    /** Reads every parameter of one deck once (any thread; lock-free). */
    static DeckBlockParameters read (const EngineParameters::DeckParameters& deck) noexcept;
};
