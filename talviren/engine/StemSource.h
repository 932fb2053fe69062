#pragma once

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
    static constexpr int numLanes = 5;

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

    virtual ~StemSource() = default;

    /** Asks for the stems of @p source; returns at once. Message thread.
        @p onDone is called at most once, later, on the message thread; never
        for a source that is missing or a folder. The engine's completions
        check that the engine still exists before they touch it. */
    virtual void requestStems (const juce::File& source, Completion onDone) = 0;
};
