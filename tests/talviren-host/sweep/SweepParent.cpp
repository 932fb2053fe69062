/*
 * Drives the sweep from the parent. It parses the arguments, builds the candidate list, splits it
 * into batches, and runs up to jobs child processes at once. It reads each child's marker lines as
 * they arrive, recording an outcome per tag. When a child crashes or goes quiet too long, the
 * plug-in under way is recorded as crashed or hung, and the unanswered rest of the batch is queued
 * first for a new child. The loop ends when the queue and the running set are both empty, and
 * printReport turns the results into the tables and the exit status.
 */
#include "SweepParent.h"

#include "SweepCandidates.h"
#include "SweepProtocol.h"
#include "SweepReport.h"
#include "SweepResult.h"

#include "services/io/GroupedChildProcess.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace PluginSweep
{
namespace
{
/** A child under way and the plug-ins of its batch it has not answered for. */
struct Child
{
    std::unique_ptr<GroupedChildProcess> process;
    // current is the tag of the last BEGIN line, emptied by its result line. step is the last
    // STEP. linesSeen is how many output lines are already handled. lastProgress is the
    // millisecond counter at start or at the last marker line read.
    std::deque<juce::String> tags; // not yet answered, in order
    juce::String current, step;
    int linesSeen = 0;
    juce::uint32 lastProgress = 0;
};

/** The name of a signal that ended a child. */
juce::String signalName (int signal)
{
    switch (signal)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS:  return "SIGBUS";
        case SIGFPE:  return "SIGFPE";
        case SIGILL:  return "SIGILL";
        case SIGKILL: return "SIGKILL";
        default:      return "signal " + juce::String (signal);
    }
}
} // namespace

int runParent (const juce::StringArray& args, const juce::File& self)
{
    int jobs = 4, batch = 8, every = 1, timeoutSeconds = 120;
    juce::StringArray vst3, only, include, packages;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto next = i + 1 < args.size() ? args[i + 1] : juce::String();

        // Each option takes the next argument as its value. A missing or non-numeric count reads
        // as 0 and is raised to 1.
        if (a == "--jobs") { jobs = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--batch") { batch = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--every") { every = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--timeout") { timeoutSeconds = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--vst3") { vst3.add (next); ++i; }
        else if (a == "--only") { only.add (next); ++i; }
        else if (a == "--include") { include.add (next); ++i; }
        else if (a == "--package") { packages.add (next); ++i; }
        else { std::fprintf (stderr, "unknown argument: %s\n", a.toRawUTF8()); return 2; }
    }

    std::vector<Candidate> candidates;
    const auto installed = lv2Plugins (packages.isEmpty() ? defaultLv2Packages() : packages);

    const auto named = [] (const Candidate& c, const juce::StringArray& texts)
    {
        for (const auto& text : texts)
            if (c.identifier.contains (text) || c.name.containsIgnoreCase (text))
                return true;

        return false;
    };

    // With --every K, indices 0, K, 2K and so on are kept (K = 3 keeps 0, 3, 6, ...). A plug-in
    // matching an --include text is kept whatever its index.
    for (size_t i = 0; i < installed.size(); ++i)
        if (i % (size_t) every == 0 || named (installed[i], include))
            candidates.push_back (installed[i]);

    // VST3 bundles skip the --every thinning, but --only still filters them below.
    for (const auto& bundle : vst3)
        candidates.push_back ({ "suite VST3", "VST3", bundle, juce::File (bundle).getFileNameWithoutExtension() });

    if (! only.isEmpty())
        candidates.erase (std::remove_if (candidates.begin(), candidates.end(), [&] (const Candidate& c) { return ! named (c, only); }),
                          candidates.end());

    std::map<juce::String, Candidate> byTag;
    std::deque<std::deque<juce::String>> queue;

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const auto tag = candidates[i].format + "|" + candidates[i].identifier;
        byTag[tag] = candidates[i];

        // Tags are split into batches in order. For example, 20 candidates with --batch 8 give
        // batches of 8, 8 and 4. A repeated tag is queued twice but keeps one entry in byTag.
        if (queue.empty() || (int) queue.back().size() >= batch)
            queue.emplace_back();

        queue.back().push_back (tag);
    }

    std::printf ("Sweeping %d plug-ins in children, %d side by side...\n", (int) candidates.size(), jobs);
    std::fflush (stdout);

    std::map<juce::String, Result> results;
    std::vector<Child> running;
    const auto started = juce::Time::getMillisecondCounter();

    const auto record = [&] (const juce::String& tag, const juce::String& outcome, const juce::String& detail)
    {
        results[tag] = { byTag[tag], outcome, detail };
    };

    // Reads what a child said so far: every finished plug-in leaves its queue.
    const auto digest = [&] (Child& child)
    {
        // The child's output accumulates, so it is split into lines again each time. Handling
        // resumes at linesSeen, and non-marker lines are skipped without moving it.
        child.process->readAvailableOutput();
        juce::StringArray lines;
        lines.addLines (child.process->getOutput());

        for (int i = child.linesSeen; i < lines.size(); ++i)
        {
            if (! lines[i].startsWith (marker))
                continue;

            // Only whole lines: the last one may still be coming.
            if (i == lines.size() - 1 && ! child.process->getOutput().endsWithChar ('\n'))
                break;

            // Only a marker line counts as progress; this resets the hang timer.
            child.linesSeen = i + 1;
            child.lastProgress = juce::Time::getMillisecondCounter();
            const auto line = lines[i].substring (marker.length());
            const auto word = line.upToFirstOccurrenceOf (" ", false, false);
            const auto rest = line.fromFirstOccurrenceOf (" ", false, false);

            if (word == "BEGIN")
            {
                child.current = rest;
                child.step = "start";
            }
            else if (word == "STEP")
            {
                child.step = rest;
            }
            else
            {
                const auto tag = rest.upToFirstOccurrenceOf ("\t", false, false);
                // Any result word other than RAN or REFUSED is recorded as failed.
                record (tag, word == "RAN" ? "ran" : word == "REFUSED" ? "refused" : "failed",
                        rest.fromFirstOccurrenceOf ("\t", false, false));

                // Results arrive in batch order, so only the front tag is removed when it matches.
                if (! child.tags.empty() && child.tags.front() == tag)
                    child.tags.pop_front();

                child.current = {};
            }
        }
    };

    GroupedChildProcess::Options options;
    options.priority = GroupedChildProcess::Priority::background;
    options.maxKeptOutputBytes = 4 * 1024 * 1024;
    options.captureStandardError = false;

    while (! queue.empty() || ! running.empty())
    {
        // New children are started from the front of the queue while fewer than jobs are running.
        // Each child gets its whole batch as arguments after --run.
        while ((int) running.size() < jobs && ! queue.empty())
        {
            Child child;
            child.tags = std::move (queue.front());
            queue.pop_front();
            child.process = std::make_unique<GroupedChildProcess> (options);
            juce::StringArray words { self.getFullPathName(), "--run" };

            for (const auto& tag : child.tags)
                words.add (tag);

            child.process->start (words);
            child.lastProgress = juce::Time::getMillisecondCounter();
            running.push_back (std::move (child));
        }

        for (auto it = running.begin(); it != running.end();)
        {
            auto& child = *it;
            // hasEnded is read before digest, so output written just before the child exited is
            // still read on this pass.
            const auto ended = child.process->hasEnded();
            digest (child);

            // The unsigned millisecond difference stays right across a counter wrap. The timeout
            // measures time since the last marker line, not the child's whole run.
            const auto stalled = ! ended && juce::Time::getMillisecondCounter() - child.lastProgress > (juce::uint32) timeoutSeconds * 1000;

            if (! ended && ! stalled)
            {
                ++it;
                continue;
            }

            // A stalled child has its whole process group killed, so processes it started go with
            // it.
            if (stalled)
                child.process->killGroup();

            if (! child.tags.empty())
            {
                // The plug-in under way when the child died or stalled takes
                // the blame; the rest of the batch runs in a new child.
                const auto culprit = child.current.isNotEmpty() ? child.current : child.tags.front();
                const auto how = stalled ? juce::String ("hung")
                                         : child.process->getTerminatingSignal() != 0
                                               ? "crashed with " + signalName (child.process->getTerminatingSignal())
                                               : "child exited with code " + juce::String (child.process->getExitCode());
                record (culprit, stalled ? "hung" : "crashed",
                        how + (child.current.isNotEmpty() ? " during \"" + child.step + "\"" : juce::String (" before it began")));

                std::deque<juce::String> rest;

                for (const auto& tag : child.tags)
                    if (tag != culprit)
                        rest.push_back (tag);

                // The rest goes to the front of the queue, so it runs before batches not yet
                // started.
                if (! rest.empty())
                    queue.push_front (std::move (rest));
            }

            it = running.erase (it);
        }

        // The loop polls every 20 ms.
        juce::Thread::sleep (20);
    }

    return printReport (candidates, results, started);
}
} // namespace PluginSweep
