#pragma once

#include <juce_core/juce_core.h>

/** Where the engine logs performance events: the timeline of one recording.

    The engine calls it from the message thread for what the performer does
    there (loads, pad triggers, stem results, cues, record start and stop).
    The audio thread never formats text and never calls it: block processing
    hands its changes to the message thread, which logs them here.

    Implemented outside the engine (the performance recorder); the engine
    holds it through EngineServices and works without one.
*/
class EventLog
{
public:
    virtual ~EventLog() = default;

    /** True while a recording's timeline is open; events logged while it is
        false are dropped. Any thread. */
    virtual bool isActive() const noexcept = 0;

    /** Appends one event when the log is active; otherwise does nothing.
        Message thread.
        @param timelineSample  position on the recording's timeline, in samples (0 or above)
        @param type            event type, a snake_case word ("track_loaded", "pad_trigger", ...)
        @param deck            "Deck A".."Deck D", or empty for an event of no deck
        @param parameter       what changed (a parameter name, a lane identifier); may be empty
        @param value           the new value as text; may be empty
        @param path            a file path that goes with the event; may be empty
        @param details         free text; may be empty
    */
    virtual void logEvent (juce::int64 timelineSample,
                           const juce::String& type,
                           const juce::String& deck,
                           const juce::String& parameter,
                           const juce::String& value,
                           const juce::String& path,
                           const juce::String& details) = 0;
};
