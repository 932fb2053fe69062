#pragma once

#include "engine/parameters/EngineParameters.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>

/** Where the engine gets a full mix's separated stems (drums, bass, music,
    vocals) from.

    Implemented outside the engine (the stem provider with its cache and the
    outside separator); the engine holds it through EngineServices and asks
    for no stems without one.
*/
class StemSource
{
public:
    /** Lanes of a result: 0 full mix, 1..4 the core stems. */
    static constexpr int numLanes = EngineParameters::numLanes;

    /** One lane of a result. */
    struct Lane
    {
        juce::File file;    ///< lane 0: the source itself; lanes 1..4: the lane's cached file
        bool ready = false; ///< the file exists as a file
    };

    /** What is known of one source's stems. A plain value, copied freely. */
    struct Stems
    {
        juce::File source;                   ///< the full-mix file
        juce::File cacheFolder;              ///< the source's cache folder
        std::array<Lane, numLanes> lanes {}; ///< lanes 0..4: full mix, drums, bass, music, vocals
        bool allCoreStemsReady = false;      ///< lanes 1..4 all ready
        juce::String message;                ///< a sentence about the result, shown and logged
    };

    /** Called once, on the message thread, with the final result. */
    using Completion = std::function<void (const Stems&)>;

    /** Names one request so that it can be withdrawn; 0 names none. */
    using Ticket = juce::uint64;

    virtual ~StemSource() = default;

    /** Asks for the stems of @p source; returns at once. Message thread.
        @p onDone is called at most once, later, on the message thread; never
        for a source that is missing or a folder, nor after the request was
        withdrawn. The engine's completions check that the engine still
        exists before they touch it.
        @returns the request's ticket, or 0 when nothing was asked for */
    virtual Ticket requestStems (const juce::File& source, Completion onDone) = 0;

    /** Withdraws a request: its completion is never called. Work that no
        request wants any more stops: a separation still queued never runs,
        a running one is ended with everything it started. A ticket that is
        0, unknown or already answered changes nothing. Message thread. */
    virtual void withdrawRequest (Ticket ticket) = 0;
};
