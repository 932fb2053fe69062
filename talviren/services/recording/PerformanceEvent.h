#pragma once

#include <juce_core/juce_core.h>

/** One event on the timeline of a recording: what changed, on which deck and
    at which sample of the take. A plain value; copies share their texts
    (juce::String is reference-counted). */
struct PerformanceEvent
{
    /** Position on the take's timeline in samples; never negative. */
    juce::int64 sample = 0;

    /** sample divided by the take's sample rate, in seconds. */
    double timeSeconds = 0.0;

    /** A snake_case word: "record_start", "parameter_change", "track_loaded", ... */
    juce::String type;

    /** "Deck A" .. "Deck D", or empty for events of no deck. */
    juce::String deck;

    /** What changed (a parameter name, a lane identifier, ...); may be empty. */
    juce::String parameter;

    /** The new value as text; may be empty. */
    juce::String value;

    /** A file path that goes with the event; may be empty. */
    juce::String path;

    /** Free text; may be empty. */
    juce::String details;
};
