#pragma once

// Outside separators for the stem tests: small shell scripts used as the
// user's command, a short WAV they copy as their stems, and checks that no
// process a run started is left behind.

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdint>

namespace StemTest
{
/** A short mono WAV (a quiet 440 Hz tone) the separators copy as stems. */
inline void writeToneWav (const juce::File& file, int numSamples = 2205, double rate = 22050.0, float amplitude = 0.25f)
{
    juce::AudioBuffer<float> buffer (1, numSamples);

    for (int i = 0; i < numSamples; ++i)
        buffer.setSample (0, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

    if (writer == nullptr)
        return;

    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** Writes an executable /bin/sh script. */
inline juce::File writeScript (const juce::File& file, const juce::String& body)
{
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

/** The separators of the tests, written into one folder. Each takes the
    source as $1, the work folder as $2 and a third argument of its own. */
struct Separators
{
    explicit Separators (const juce::File& folderToUse) : folder (folderToUse)
    {
        folder.createDirectory();
        fixture = folder.getChildFile ("tone.wav");
        writeToneWav (fixture);

        // $3 is the WAV to copy.
        fourStems = writeScript (folder.getChildFile ("four.sh"),
                                 "for s in drums bass music vocals; do cp \"$3\" \"$2/$s.wav\"; done\n"
                                 "echo separated");
        otherStem = writeScript (folder.getChildFile ("other.sh"),
                                 "for s in drums bass other vocals; do cp \"$3\" \"$2/$s.wav\"; done");
        threeStems = writeScript (folder.getChildFile ("three.sh"),
                                  "for s in drums bass vocals; do cp \"$3\" \"$2/$s.wav\"; done");
        emptyStem = writeScript (folder.getChildFile ("empty.sh"),
                                 "for s in drums bass music; do cp \"$3\" \"$2/$s.wav\"; done\n"
                                 ": > \"$2/vocals.wav\"");
        // 1000 characters after leading blanks, then exit 2.
        longFailure = writeScript (folder.getChildFile ("fail.sh"),
                                   "printf '  \\n'\n"
                                   "i=0; while [ $i -lt 100 ]; do printf '%d123456789' $((i % 10)); i=$((i + 1)); done\n"
                                   "echo ' trailing' >&2\n"
                                   "exit 2");
        // $3 is a file the script appends its child's id and its own to.
        hangs = writeScript (folder.getChildFile ("hang.sh"),
                             "sleep 600 &\n"
                             "echo $! >> \"$3\"\n"
                             "echo $$ >> \"$3\"\n"
                             "wait");
        killsItself = writeScript (folder.getChildFile ("signal.sh"),
                                   "echo about to go\n"
                                   "kill -TERM $$\n"
                                   "sleep 5");
        // $3 is a file that counts runs; then the four stems of tone.wav.
        countsRuns = writeScript (folder.getChildFile ("count.sh"),
                                  "echo run >> \"$3\"\n"
                                  "for s in drums bass music vocals; do cp \"" + fixture.getFullPathName() + "\" \"$2/$s.wav\"; done");
        // Waits until the file $3 exists, then writes the four stems of tone.wav.
        waitsForGo = writeScript (folder.getChildFile ("go.sh"),
                                  "while [ ! -e \"$3\" ]; do sleep 0.02; done\n"
                                  "for s in drums bass music vocals; do cp \"" + fixture.getFullPathName() + "\" \"$2/$s.wav\"; done");
        // $1 is a file that gets every argument, each ended by a zero byte.
        recordsArguments = writeScript (folder.getChildFile ("args.sh"),
                                        "out=\"$1\"; shift\n"
                                        "printf '%s\\0' \"$@\" > \"$out\"");
    }

    /** The usual template: script, source, work folder, then @p third. */
    static juce::String command (const juce::File& script, const juce::String& third)
    {
        return script.getFullPathName() + " {input} {output} " + third;
    }

    juce::String command (const juce::File& script) const
    {
        return command (script, fixture.getFullPathName());
    }

    juce::File folder, fixture;
    juce::File fourStems, otherStem, threeStems, emptyStem, longFailure, hangs, killsItself, countsRuns, waitsForGo, recordsArguments;
};

/** True while a process with this id exists and is not a zombie. */
inline bool processIsAlive (int pid)
{
    if (pid <= 0 || ::kill (pid, 0) != 0)
        return false;

    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return state.isNotEmpty() && ! state.startsWithChar ('Z') && ! state.startsWithChar ('X');
}

/** The process ids a hanging separator wrote, once it has written both. */
inline juce::Array<int> readPids (const juce::File& pidFile)
{
    juce::Array<int> pids;

    // Only whole lines count: a line still being written is not an id yet.
    const auto text = pidFile.loadFileAsString().upToLastOccurrenceOf ("\n", false, false);

    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().isNotEmpty())
            pids.add (line.trim().getIntValue());

    return pids;
}

/** Waits (without a time limit that matters to the test) until none of the
    processes is alive; false after about five seconds. */
inline bool allEnded (const juce::Array<int>& pids)
{
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (std::none_of (pids.begin(), pids.end(), [] (int pid) { return processIsAlive (pid); }))
            return true;

        juce::Thread::sleep (10);
    }

    return false;
}
} // namespace StemTest
