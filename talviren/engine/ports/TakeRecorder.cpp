/*
 * Derives the console's summaries from a stopped take's Report: what was saved, which files failed
 * or stop short, the seconds kept and the blocks dropped.
 */
#include "engine/ports/TakeRecorder.h"

bool TakeRecorder::Report::savedEverything() const noexcept
{
    if (! stopped)
        return false;

    for (auto complete : written)
        if (! complete)
            return false;

    return eventsWritten && arrangementWritten;
}

juce::Array<juce::File> TakeRecorder::Report::failedFiles() const
{
    juce::Array<juce::File> failed;

    if (! stopped)
        return failed;

    // A stream counts as failed only when its file is neither complete nor readable; a readable
    // one goes to incompleteFiles instead, so the two lists never share a file.
    for (int s = 0; s < numStreams; ++s)
        if (! written[(size_t) s] && ! readable[(size_t) s])
            failed.add (files[(size_t) s]);

    if (! eventsWritten)
        failed.add (eventsFile);

    if (! arrangementWritten)
        failed.add (arrangementFile);

    return failed;
}

juce::Array<juce::File> TakeRecorder::Report::incompleteFiles() const
{
    juce::Array<juce::File> incomplete;

    if (! stopped)
        return incomplete;

    for (int s = 0; s < numStreams; ++s)
        if (! written[(size_t) s] && readable[(size_t) s])
            incomplete.add (files[(size_t) s]);

    return incomplete;
}

double TakeRecorder::Report::keptSeconds() const noexcept
{
    // 96000 kept samples at 48000 Hz give 2.0 s; a rate of 0 gives 0.
    return sampleRate > 0.0 ? (double) keptSamples / sampleRate : 0.0;
}

int TakeRecorder::Report::totalDroppedBlocks() const noexcept
{
    int total = 0;

    for (auto blocks : droppedBlocks)
        total += blocks;

    return total;
}
