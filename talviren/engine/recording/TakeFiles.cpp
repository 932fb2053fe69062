/*
 * Derives every file name of a take from one master file. Each other stream and each document is a
 * sibling in the master's folder, named after the master's base name plus a suffix, so one chosen
 * name fixes all eight files.
 */
#include "engine/recording/TakeFiles.h"

juce::File TakeFiles::masterFor (const juce::File& chosen)
{
    return chosen.hasFileExtension ("wav") ? chosen : chosen.withFileExtension ("wav");
}

juce::File TakeFiles::sibling (const juce::File& file, const juce::String& suffix, const juce::String& extension)
{
    // For example, "/rec/take.wav" with "-mic" and "wav" gives "/rec/take-mic.wav", because the
    // suffix is joined to the name with its extension removed.
    return file.getParentDirectory().getChildFile (file.getFileNameWithoutExtension() + suffix).withFileExtension (extension);
}

TakeRecorder::Files TakeFiles::streams (const juce::File& master)
{
    const auto wav = [&master] (const char* suffix) { return sibling (master, suffix, "wav"); };
    return { master, wav ("-mic"), wav ("-deck-A"), wav ("-deck-B"), wav ("-deck-C"), wav ("-deck-D") };
}

juce::File TakeFiles::eventsFile (const juce::File& master)
{
    return sibling (master, "-events", "json");
}

juce::File TakeFiles::arrangementFile (const juce::File& master)
{
    return sibling (master, "-arrangement", "json");
}

juce::Array<juce::File> TakeFiles::all (const juce::File& master)
{
    juce::Array<juce::File> files;

    // The streams come first and keep TakeRecorder::Files order, then the two documents follow.
    for (const auto& file : streams (master))
        files.add (file);

    files.add (eventsFile (master));
    files.add (arrangementFile (master));
    return files;
}
