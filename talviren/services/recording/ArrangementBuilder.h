#pragma once

#include "services/recording/PerformanceEvent.h"

#include "engine/parameters/EngineParameters.h"

#include <array>
#include <vector>

/** Turns the events of a take into its two JSON documents: the event log
    ("KelvoraTalviren.performanceLog.v2") and the DAW-style arrangement
    ("KelvoraTalviren.arrangement.v2"). Holds no state; every operation is
    const, and both documents list the events in timeline order (ascending
    sample, ties in the order they were logged), whatever order they were
    accepted in. Message thread (or any thread: it touches nothing shared). */
class ArrangementBuilder
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;

    using DeckFiles = std::array<juce::File, numDecks>;

    static const juce::String eventLogSchema;
    static const juce::String arrangementSchema;

    /** The event log document.
        @param events            the take's events, in any order
        @param durationSamples   the take's length in samples
        @param sampleRate        the take's rate in Hz (0 gives a duration of 0 s)
        @param masterAudio       the master WAV file
        @param micAudio          the microphone WAV file
        @param deckAudio         the WAV files of decks A..D
        @param arrangementFile   the arrangement document
        @returns the root object */
    juce::var buildEventLogJson (const std::vector<PerformanceEvent>& events, juce::int64 durationSamples,
                                 double sampleRate, const juce::File& masterAudio, const juce::File& micAudio,
                                 const DeckFiles& deckAudio, const juce::File& arrangementFile) const;

    /** The arrangement document: four deck lanes with song clips and nine
        automation lanes each, a microphone lane, a master reference lane and
        an empty lane for a new track. Arguments as buildEventLogJson, with
        the event log's file last. */
    juce::var buildArrangementJson (const std::vector<PerformanceEvent>& events, juce::int64 durationSamples,
                                    double sampleRate, const juce::File& masterAudio, const juce::File& micAudio,
                                    const DeckFiles& deckAudio, const juce::File& eventLogFile) const;

    /** One automation point per event whose parameter, or else whose type,
        equals one of @p names, in the order of @p events.
        @param deck  only events of this deck ("Deck A".."Deck D"); empty for all */
    juce::Array<juce::var> automationPointsFor (const std::vector<PerformanceEvent>& events,
                                                const juce::StringArray& names, const juce::String& deck) const;

    /** Appends one automation lane to @p lanes; a lane without points is kept
        with "placeholder" true. */
    void addAutomationLane (juce::Array<juce::var>& lanes, const juce::String& id, const juce::String& name,
                            const juce::Array<juce::var>& points) const;

    /** @p events sorted by sample, ties kept in their given order. */
    static std::vector<PerformanceEvent> inTimelineOrder (const std::vector<PerformanceEvent>& events);

private:
    juce::Array<juce::var> songClipsFor (const std::vector<PerformanceEvent>& events, int deck,
                                         const juce::File& deckAudio, double durationSeconds) const;
    juce::Array<juce::var> micClipsFor (const std::vector<PerformanceEvent>& events, const juce::File& micAudio,
                                        double durationSeconds) const;
};
