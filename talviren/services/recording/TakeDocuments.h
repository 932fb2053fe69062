#pragma once

#include "services/recording/ArrangementBuilder.h"
#include "services/recording/PerformanceEvent.h"

#include "engine/ports/TakeRecorder.h"

#include <vector>

/** Writes a take's two documents, the event log and the arrangement, from
    its events so far: while the take records (so a take that ends in a
    crash keeps nearly all of its timeline) and once more when it stops.
    Each document replaces its file whole (JsonTextWriter::writeFile), so a
    document on disk is always complete, valid JSON. Any thread. */
class TakeDocuments
{
public:
    /** What the documents describe. */
    struct Take
    {
        TakeRecorder::Files files;  ///< the six WAV files, in TakeRecorder::Stream order
        juce::File eventsFile;      ///< where the event log goes
        juce::File arrangementFile; ///< where the arrangement goes
        double sampleRate = 44100.0;
    };

    /** How the writing went. */
    struct Written
    {
        juce::Result events = juce::Result::ok();
        juce::Result arrangement = juce::Result::ok();
    };

    /** Builds and writes both documents, the event log first.
        @param events          the take's events so far (the last is "record_stop" once it stopped)
        @param lengthSamples   the take's length so far, in samples */
    static Written write (const Take& take, const std::vector<PerformanceEvent>& events, juce::int64 lengthSamples);
};
