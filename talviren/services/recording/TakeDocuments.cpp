/*
 * Builds a take's two JSON documents from its events and length through ArrangementBuilder and
 * writes each with PerformanceRecorder::writeJsonFile. Both results are returned separately, and
 * the arrangement is still written when the event log fails.
 */
#include "services/recording/TakeDocuments.h"

#include "services/recording/PerformanceRecorder.h"

TakeDocuments::Written TakeDocuments::write (const Take& take, const std::vector<PerformanceEvent>& events,
                                             juce::int64 lengthSamples)
{
    const ArrangementBuilder builder;
    const auto& files = take.files;
    const auto& master = files[TakeRecorder::master];
    const auto& mic = files[TakeRecorder::microphone];
    const ArrangementBuilder::DeckFiles decks { files[TakeRecorder::deckA], files[TakeRecorder::deckB],
                                                files[TakeRecorder::deckC], files[TakeRecorder::deckD] };

    Written written;
    // Each document names the other's file (the event log gets arrangementFile, the arrangement
    // gets eventsFile), so either one leads to its pair.
    written.events = PerformanceRecorder::writeJsonFile (
        take.eventsFile, builder.buildEventLogJson (events, lengthSamples, take.sampleRate, master, mic, decks,
                                                    take.arrangementFile));
    written.arrangement = PerformanceRecorder::writeJsonFile (
        take.arrangementFile, builder.buildArrangementJson (events, lengthSamples, take.sampleRate, master, mic,
                                                            decks, take.eventsFile));
    return written;
}
