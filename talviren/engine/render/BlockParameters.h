#pragma once

#include "engine/deck/DeckBlockParameters.h"
#include "engine/parameters/EngineParameters.h"

#include <array>

/** Every parameter one rendered block uses, read once at its start: the
    four decks' records and the global values the render and the
    performance capture share. Everyone in the block reads this record,
    never the parameters again. A plain value record.

    (The pad gains are read by the pads themselves, once a block; nothing
    else reads them.) */
struct BlockParameters
{
    static constexpr int numDecks = EngineParameters::numDecks;

    std::array<DeckBlockParameters, numDecks> decks; ///< decks A..D

    float crossfader = 0.5f;      ///< "crossfader", 0..1
    float masterBpm = 120.0f;     ///< "masterBpm" as set (unclamped)
    float masterDb = 0.0f;        ///< "master" in dB
    float limiterCeilingDb = -1.0f; ///< "limiterCeiling" in dB
    bool hostSync = true;         ///< "hostSync"
    bool beatSync = false;        ///< "beatSync"
    bool micMonitor = false;      ///< "micMonitor"
    float micGainDb = -12.0f;     ///< "micGain" in dB

    /** Reads the global values once (any thread; lock-free). */
    void readGlobal (const EngineParameters::GlobalParameters& global) noexcept;

    /** Reads every deck's and the global values once (any thread; lock-free). */
    static BlockParameters read (const EngineParameters& parameters) noexcept;

    /** Whether any deck's Play is on. */
    bool anyDeckPlaying() const noexcept;
};
