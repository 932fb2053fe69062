#pragma once

#include "services/io/GroupedChildProcess.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Runs the user's outside stem separator for one full-mix file and moves the
    four stems it leaves into the source's stem cache folder.

    The separator works in a sibling of the cache folder named after it plus
    "-separating", which exists only during a run. The command template is
    split into words first and the placeholders "{input}", "{output}" and
    "{cache}" are replaced inside each word afterwards, so a path is always
    exactly one argument whatever characters it holds; the program is started
    directly, never through a shell, in a process group of its own, at the
    lowest CPU priority (SCHED_IDLE, GroupedChildProcess), so a separation
    never competes with the audio thread.
*/
struct SeparatorRunner
{
    /** The product's run time limit: 45 minutes. */
    static constexpr int defaultTimeoutMs = 45 * 60 * 1000;

    /** Wait between two checks of the running separator, in milliseconds. */
    static constexpr int pollIntervalMs = 100;

    /** Characters (code points) of the trimmed output a failure text carries. */
    static constexpr int maxOutputExcerpt = 240;

    struct Options
    {
        /** Run time limit in milliseconds. */
        int timeoutMs = defaultTimeoutMs;

        /** Asked at every poll and once before the program starts; true ends
            the run (the program and everything it started are killed). May be
            empty. */
        std::function<bool()> shouldExit;

        /** How the separator competes for the CPU: the lowest priority in
            the product; tests run it at normal priority, so their checks
            never wait on a program a busy machine leaves no CPU time. */
        GroupedChildProcess::Priority priority = GroupedChildProcess::Priority::idle;
    };

    /** The stem files a run must leave, in lane order: "drums.wav",
        "bass.wav", "music.wav", "vocals.wav". */
    static juce::StringArray stemFileNames();

    /** The folder a run for @p cacheDirectory works in: its sibling whose name
        adds "-separating". */
    static juce::File workFolderFor (const juce::File& cacheDirectory);

    /** The program's argument vector for a template.

        The template is split at spaces, tabs, newlines and carriage returns,
        where double or single quotes keep a span together; each word is
        trimmed, unquoted, and loses one more pair of single quotes around it.
        Inside each word "{input}", "{output}" and "{cache}" are then replaced
        in one pass by the raw full paths (inserted text is never searched
        again). When no word is the source path, "--input" and the source path
        are appended; then, when no word is the work folder path,
        "--output-dir" and that path. words[0] names the program; empty words
        are kept here and not passed on. */
    static juce::StringArray buildWords (const juce::String& commandTemplate,
                                         const juce::File& source,
                                         const juce::File& workFolder,
                                         const juce::File& cacheDirectory);

    /** One run: blocks the calling thread until the program ends, the time
        limit passes or Options::shouldExit answers true.

        @param message  set to the outcome's text on every path but an exit
                        request, which leaves it untouched
        @returns true only when four readable stems were moved into
                 @p cacheDirectory */
    static bool run (const juce::String& commandTemplate,
                     const juce::File& source,
                     const juce::File& cacheDirectory,
                     juce::String& message,
                     const Options& options);
};
