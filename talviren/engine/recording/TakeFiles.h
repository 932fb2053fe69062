#pragma once

#include "engine/ports/TakeRecorder.h"

#include <juce_core/juce_core.h>

/** The names of a take's files, all derived from its master file: the six
    WAV streams (the master, "-mic", "-deck-A".."-deck-D") and the two
    documents ("-events.json", "-arrangement.json"), side by side in the
    master's folder. The one place these names are made: recording control
    starts the take on them, the performance recorder writes its documents
    to them and the console asks before a take would replace any of them. */
class TakeFiles
{
public:
    /** Files a take on @p master has: the six WAV files, then the event log and the arrangement. */
    static constexpr int numFiles = TakeRecorder::numStreams + 2;

    /** The master file a chosen file records to: the chosen file when its
        extension is "wav" in any case, else the chosen file with ".wav". */
    static juce::File masterFor (const juce::File& chosen);

    /** The sibling of @p file named after it without its extension plus
        @p suffix, with @p extension (with or without its dot): take.wav,
        "-events" and ".json" give take-events.json in the same folder. */
    static juce::File sibling (const juce::File& file, const juce::String& suffix, const juce::String& extension);

    /** The six WAV files of a take on @p master, in TakeRecorder::Stream order. */
    static TakeRecorder::Files streams (const juce::File& master);

    /** The event log document of a take on @p master ("-events.json"). */
    static juce::File eventsFile (const juce::File& master);

    /** The arrangement document of a take on @p master ("-arrangement.json"). */
    static juce::File arrangementFile (const juce::File& master);

    /** Every file of a take on @p master (numFiles): streams(), then the
        event log and the arrangement. */
    static juce::Array<juce::File> all (const juce::File& master);
};
