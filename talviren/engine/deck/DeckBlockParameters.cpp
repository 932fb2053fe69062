/*
 * Fills a DeckBlockParameters record from one deck's parameters. It reads each one once, through
 * EngineParameters' raw value, on-above-0.5 switch and rounded choice index, and leaves every
 * clamp to whoever uses the record.
 */
#include "engine/deck/DeckBlockParameters.h"

DeckBlockParameters DeckBlockParameters::read (const EngineParameters::DeckParameters& p) noexcept
{
    using Parameters = EngineParameters;

    DeckBlockParameters v;
    v.play = Parameters::isOn (p.play);
    v.keyLock = Parameters::isOn (p.keyLock);
    v.liveKey = Parameters::isOn (p.liveKey);
    v.sourceBpm = Parameters::raw (p.bpm);
    v.tempoInterpretation = Parameters::choiceIndex (p.tempoInterpretation);
    v.syncMode = Parameters::choiceIndex (p.syncMode);
    v.volumeDb = Parameters::raw (p.volume);
    v.fader = Parameters::raw (p.fader);
    v.pitch = Parameters::raw (p.pitch);
    v.beatOffset = Parameters::raw (p.beatOffset);
    v.downbeat = Parameters::raw (p.downbeat);
    v.keyTarget = Parameters::choiceIndex (p.keyTarget);
    v.lowDb = Parameters::raw (p.low);
    v.midDb = Parameters::raw (p.mid);
    v.highDb = Parameters::raw (p.high);
    v.filter = Parameters::raw (p.filter);

    // Copies as many stem gains as stemGainDb holds, with lane i of the parameters going into lane
    // i of the record.
    for (size_t lane = 0; lane < v.stemGainDb.size(); ++lane)
        v.stemGainDb[lane] = Parameters::raw (p.stemGain[lane]);

    return v;
}
