/*
 * Builds one block's parameter snapshot: each deck's record from its own parameters, then the
 * global values, and answers whether any deck plays.
 */
#include "engine/render/BlockParameters.h"

#include <algorithm>

void BlockParameters::readGlobal (const EngineParameters::GlobalParameters& global) noexcept
{
    using Parameters = EngineParameters;

    // Each value is copied as read, without clamping; masterBpm, for instance, stays exactly as
    // set.
    crossfader = Parameters::raw (global.crossfader);
    masterBpm = Parameters::raw (global.masterBpm);
    masterDb = Parameters::raw (global.master);
    limiterCeilingDb = Parameters::raw (global.limiterCeiling);
    hostSync = Parameters::isOn (global.hostSync);
    beatSync = Parameters::isOn (global.beatSync);
    micMonitor = Parameters::isOn (global.micMonitor);
    micGainDb = Parameters::raw (global.micGain);
}

BlockParameters BlockParameters::read (const EngineParameters& parameters) noexcept
{
    BlockParameters values;

    // The array's size is EngineParameters::numDecks, so each index matches a deck in
    // parameters.decks.
    for (size_t d = 0; d < values.decks.size(); ++d)
        values.decks[d] = DeckBlockParameters::read (parameters.decks[d]);

    values.readGlobal (parameters.global);
    return values;
}

bool BlockParameters::anyDeckPlaying() const noexcept
{
    // This is true as soon as one deck has Play on.
    return std::any_of (decks.begin(), decks.end(), [] (const DeckBlockParameters& deck) { return deck.play; });
}
