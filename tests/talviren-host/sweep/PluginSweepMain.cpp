// Sweeps real plug-ins through Kelvora Talviren's effect chains: every LV2
// plug-in of the Debian packages the suite installs (their effects, and the
// generators and MIDI plug-ins a chain refuses), and the VST3 bundles named
// on the command line. Each plug-in is loaded into deck A's chain of
// a playing engine, run through blocks of 1 to 2048 samples and a change of
// rate, replaced, its state saved and restored, and cleared; the output must
// stay made of numbers and the chain must allocate nothing on the audio
// thread beyond what the plug-in allocates itself.
//
// The plug-ins run in child processes of this program, several side by
// side, a batch per child: a plug-in that crashes or hangs ends its child
// only, is reported by name, and the rest of its batch runs in a new child.
//
//   talviren_plugin_sweep [--jobs N] [--batch N] [--every K] [--include TEXT]...
//                         [--only TEXT]... [--timeout S] [--vst3 BUNDLE]...
//
// prints a table per package and lists every plug-in with its outcome; exit status 0 when nothing crashed, hung or failed. --every K
// sweeps every K-th LV2 plug-in only (a sample), plus those whose name or
// identifier holds an --include text; --only keeps just the plug-ins that
// match. Children are started as
//   talviren_plugin_sweep --run FORMAT|IDENTIFIER...

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "engine/MainPluginProcessor.h"
#include "services/GroupedChildProcess.h"
#include "services/HostGraph.h"
#include "services/MediaServices.h"
#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "ui/TalvirenApplication.h"

#include <lilv/lilv.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace
{
/** The Debian packages whose LV2 plug-ins are swept, in table order. */
const char* const lv2Packages[] = { "swh-lv2", "mda-lv2", "fomp", "invada-studio-plugins-lv2", "zam-plugins", "x42-plugins" };

const juce::String marker ("@@sweep ");

struct Candidate
{
    juce::String package, format, identifier, name;
};

//==============================================================================
/** The LV2 bundle folders each package installed, from dpkg's file lists. */
std::map<juce::String, juce::String> bundlePackages()
{
    std::map<juce::String, juce::String> result;

    for (const auto* package : lv2Packages)
    {
        for (const auto& suffix : { ".list", ":amd64.list" })
        {
            const juce::File list ("/var/lib/dpkg/info/" + juce::String (package) + suffix);

            if (! list.existsAsFile())
                continue;

            juce::StringArray lines;
            list.readLines (lines);

            for (const auto& line : lines)
                if (line.startsWith ("/usr/lib/lv2/") && line.endsWith (".lv2"))
                    result[line + "/"] = package;
        }
    }

    return result;
}

/** Every installed LV2 plug-in of the swept packages (their effects, and
    the generators and MIDI plug-ins a chain must refuse), found through the
    LV2 library JUCE's host uses. */
std::vector<Candidate> lv2Plugins()
{
    const auto packages = bundlePackages();
    std::vector<Candidate> result;

    auto* world = lilv_world_new();
    lilv_world_load_all (world);

    const auto* plugins = lilv_world_get_all_plugins (world);

    LILV_FOREACH (plugins, it, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, it);
        auto* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        const auto bundle = juce::String::fromUTF8 (bundlePath);
        lilv_free (bundlePath);

        const auto package = packages.find (bundle);

        if (package == packages.end())
            continue;

        auto* name = lilv_plugin_get_name (plugin);
        result.push_back ({ package->second, "LV2", juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))),
                            name != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (name)) : juce::String() });
        lilv_node_free (name);
    }

    lilv_world_free (world);

    std::stable_sort (result.begin(), result.end(), [] (const Candidate& a, const Candidate& b)
    {
        const auto rank = [] (const juce::String& package)
        {
            return (int) (std::find_if (std::begin (lv2Packages), std::end (lv2Packages),
                                        [&] (const char* p) { return package == p; }) - std::begin (lv2Packages));
        };

        return rank (a.package) != rank (b.package) ? rank (a.package) < rank (b.package) : a.identifier < b.identifier;
    });

    return result;
}

//==============================================================================
// The child: runs its plug-ins one after the other in one engine.

void say (const juce::String& line)
{
    const auto text = (marker + line.replaceCharacters ("\r\n", "  ") + "\n").toStdString();
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
}

constexpr double sweepRate = 48000.0;
constexpr int sweepBlock = 2048;
const int blockLengths[] = { 1, 2, 3, 5, 16, 31, 64, 100, 128, 257, 512, 1000, 1024, 2048 };

bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000)
{
    for (int waited = 0; ! done(); waited += 5)
    {
        if (waited > limitMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

struct Engine
{
    std::unique_ptr<MainPluginProcessor> processor = createTalvirenProcessor();
    HostGraph& host = dynamic_cast<MediaServices&> (processor->getServices()).getHostGraph();
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    void prepare (double rate, int block)
    {
        processor->prepareToPlay (rate, block);
        buffer.setSize (juce::jmax (2, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
    }

    /** Renders one block of @p n samples; false when the output holds a
        sample that is not a number. */
    bool render (int n)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        block.clear();
        processor->processBlock (block, midi);

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (block.getSample (c, i)))
                    return false;

        return true;
    }

    /** Renders every block length up to @p longest, @p rounds times. */
    bool renderLengths (int longest, int rounds = 1)
    {
        for (int round = 0; round < rounds; ++round)
            for (const auto n : blockLengths)
                if (n <= longest && ! render (n))
                    return false;

        return true;
    }

    struct Loaded
    {
        bool ok = false;
        juce::String message;
    };

    Loaded load (const juce::PluginDescription& description)
    {
        Loaded outcome;
        bool called = false;
        host.loadPluginToChainAsync (HostGraph::deckA, description, [&] (bool ok, const juce::String& message)
        {
            called = true;
            outcome = { ok, message };
        });

        if (! pumpUntil ([&] { return called; }))
            outcome = { false, "no answer to the load" };

        return outcome;
    }

    juce::AudioProcessor* hosted() const
    {
        auto& nodes = host.chains[(size_t) HostGraph::deckA].pluginNodes;
        return nodes.isEmpty() ? nullptr : nodes.getFirst()->getProcessor();
    }
};

std::optional<juce::PluginDescription> describe (HostGraph& host, const juce::String& format, const juce::String& identifier)
{
    for (auto* f : host.pluginFormatManager.getFormats())
    {
        if (f->getName() != format)
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        f->findAllTypesForFile (found, identifier);

        if (! found.isEmpty())
            return *found.getFirst();
    }

    return std::nullopt;
}

/** Allocations over a few chain blocks on this thread, and over the same
    blocks run through the plug-in directly. */
std::pair<size_t, size_t> countAllocations (Engine& engine)
{
    juce::AudioBuffer<float> chainBuffer (2, sweepBlock);
    auto* plugin = engine.hosted();
    juce::AudioBuffer<float> direct (juce::jmax (1, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                                     sweepBlock);
    juce::MidiBuffer midi;
    const int lengths[] = { 1, 64, 333, 2048 };

    const auto viaChain = [&]
    {
        AllocationCounter::Scope scope;

        for (const auto n : lengths)
        {
            juce::AudioBuffer<float> block (chainBuffer.getArrayOfWritePointers(), 2, n);
            engine.host.processChain (HostGraph::deckA, block, midi);
        }

        return scope.count();
    };

    const auto viaPlugin = [&]
    {
        AllocationCounter::Scope scope;

        for (const auto n : lengths)
        {
            juce::AudioBuffer<float> block (direct.getArrayOfWritePointers(), direct.getNumChannels(), n);
            block.clear();
            midi.clear();
            plugin->processBlock (block, midi);
        }

        return scope.count();
    };

    chainBuffer.clear();
    viaChain(); // first blocks: a fade, a plug-in's own first-run set-up
    viaPlugin();
    return { viaChain(), viaPlugin() };
}

/** A parameter the plug-in's state keeps: not a bypass, which the host
    keeps (JUCE's VST3 hosting does not always flag the one its VST3 wrapper
    adds), nor one that cannot be automated (the MIDI controller stand-ins
    JUCE's VST3 wrapper adds). */
bool isKnob (juce::AudioProcessor& plugin, juce::AudioProcessorParameter* parameter)
{
    return parameter != plugin.getBypassParameter() && parameter->getName (64) != "Bypass" && parameter->isAutomatable();
}

/** Moves every knob of @p plugin to a value of its own. */
void turnKnobs (juce::AudioProcessor& plugin)
{
    auto index = 0;

    for (auto* parameter : plugin.getParameters())
    {
        if (! isKnob (plugin, parameter))
            continue;

        // A stepped parameter keeps one of its steps, as its state does.
        auto value = (float) (0.2 + 0.6 * ((index++ * 7) % 11) / 10.0);
        const auto steps = parameter->getNumSteps();

        if (steps > 1 && steps < 0x10000)
            value = (float) std::round (value * (float) (steps - 1)) / (float) (steps - 1);

        parameter->setValue (value);
    }
}

juce::StringArray knobNames (juce::AudioProcessor& plugin)
{
    juce::StringArray names;

    for (auto* parameter : plugin.getParameters())
        if (isKnob (plugin, parameter))
            names.add (parameter->getName (64));

    return names;
}

std::vector<float> knobValues (juce::AudioProcessor& plugin)
{
    std::vector<float> values;

    for (auto* parameter : plugin.getParameters())
        if (isKnob (plugin, parameter))
            values.push_back (parameter->getValue());

    return values;
}

/** One plug-in through the whole sweep; answers the result line. */
juce::String sweepOne (Engine& engine, const juce::String& format, const juce::String& identifier)
{
    const auto tag = format + "|" + identifier;
    const auto step = [] (const char* name) { say (juce::String ("STEP ") + name); };
    const auto failed = [&] (const juce::String& why) { return "FAILED " + tag + "\t" + why; };

    // Each plug-in starts from an empty chain, whatever the one before left.
    engine.host.initialiseGraph (engine.host.chains[(size_t) HostGraph::deckA]);
    engine.renderLengths (512);
    pumpUntil ([&] { return engine.host.releaseRetiredPlugins() == 0; });

    step ("describe");
    const auto description = describe (engine.host, format, identifier);

    if (! description.has_value())
        return failed ("not found by its format");

    step ("load");
    const auto loaded = engine.load (*description);

    if (! loaded.ok)
    {
        step ("play on dry");

        if (engine.hosted() != nullptr)
            return failed ("refused, yet the chain holds a plug-in: " + loaded.message);

        if (! engine.renderLengths (sweepBlock))
            return failed ("a non-number at the output after the refusal");

        return "REFUSED " + tag + "\t" + loaded.message;
    }

    step ("blocks");

    if (! engine.renderLengths (sweepBlock, 2))
        return failed ("a non-number at the output");

    step ("allocations");
    const auto [chainAllocations, pluginAllocations] = countAllocations (engine);

    if (chainAllocations > pluginAllocations)
        return failed ("the chain allocated " + juce::String ((int) chainAllocations) + " times on the audio thread (the plug-in itself "
                       + juce::String ((int) pluginAllocations) + ")");

    step ("rate change");
    engine.prepare (44100.0, 512);

    if (! engine.renderLengths (512))
        return failed ("a non-number at the output after the rate change");

    if (const auto again = engine.load (*description); ! again.ok)
        return failed ("not loaded again at 44100 Hz: " + again.message);

    if (! engine.renderLengths (512, 2))
        return failed ("a non-number at the output at 44100 Hz");

    engine.prepare (sweepRate, sweepBlock);

    step ("replace");

    for (int i = 0; i < 2; ++i)
    {
        if (const auto again = engine.load (*description); ! again.ok)
            return failed ("not loaded again: " + again.message);

        if (! engine.renderLengths (sweepBlock))
            return failed ("a non-number at the output after a replacement");
    }

    step ("state");
    auto* plugin = engine.hosted();
    turnKnobs (*plugin);
    engine.renderLengths (512);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto saved = knobValues (*plugin);

    if (const auto again = engine.load (*description); ! again.ok)
        return failed ("not loaded for the state restore: " + again.message);

    plugin = engine.hosted();
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = knobValues (*plugin);

    if (restored.size() != saved.size())
        return failed ("the restored plug-in has another number of parameters");

    for (size_t i = 0; i < saved.size(); ++i)
        if (std::abs (restored[i] - saved[i]) > 1.0e-4f)
            return failed ("parameter " + juce::String ((int) i) + " (" + knobNames (*plugin)[(int) i] + ") restored as " + juce::String (restored[i])
                           + ", saved as " + juce::String (saved[i]));

    if (! engine.renderLengths (sweepBlock))
        return failed ("a non-number at the output after the state restore");

    step ("clear");
    engine.host.initialiseGraph (engine.host.chains[(size_t) HostGraph::deckA]);

    if (! engine.renderLengths (sweepBlock))
        return failed ("a non-number at the output after the clear");

    if (! pumpUntil ([&] { return engine.host.releaseRetiredPlugins() == 0; }))
        return failed ("the cleared plug-in was never released");

    return "RAN " + tag + "\t" + juce::String ((int) saved.size()) + " knobs restored; allocations of the plug-in itself: "
           + juce::String ((int) pluginAllocations);
}

int runChild (const juce::StringArray& tags)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Engine engine;
    engine.prepare (sweepRate, sweepBlock);

    // Deck A plays a tone over noise, long enough for the whole batch.
    auto music = TestSignals::noise (2, (int) (sweepRate * 60), 0.1f, 11);
    const auto tone = TestSignals::sine (2, music.getNumSamples(), 330.0, sweepRate, 0.3f);

    for (int c = 0; c < 2; ++c)
        music.addFrom (c, 0, tone, c, 0, music.getNumSamples());

    engine.processor->publishDeckAudio (0, 0, DeckTestSupport::makeLane (std::move (music), sweepRate));

    TalvirenTest::setPlain (*engine.processor, "deckAPlay", 1.0f);

    for (const auto& tag : tags)
    {
        say ("BEGIN " + tag);
        say (sweepOne (engine, tag.upToFirstOccurrenceOf ("|", false, false), tag.fromFirstOccurrenceOf ("|", false, false)));
    }

    return 0;
}

//==============================================================================
// The parent: children side by side, results per package.

struct Result
{
    Candidate candidate;
    juce::String outcome; // "ran", "refused", "failed", "crashed", "hung"
    juce::String detail;
};

struct Child
{
    std::unique_ptr<GroupedChildProcess> process;
    std::deque<juce::String> tags; // not yet answered, in order
    juce::String current, step;
    int linesSeen = 0;
    juce::uint32 lastProgress = 0;
};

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

int runParent (const juce::StringArray& args, const juce::File& self)
{
    int jobs = 4, batch = 8, every = 1, timeoutSeconds = 120;
    juce::StringArray vst3, only, include;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto next = i + 1 < args.size() ? args[i + 1] : juce::String();

        if (a == "--jobs") { jobs = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--batch") { batch = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--every") { every = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--timeout") { timeoutSeconds = juce::jmax (1, next.getIntValue()); ++i; }
        else if (a == "--vst3") { vst3.add (next); ++i; }
        else if (a == "--only") { only.add (next); ++i; }
        else if (a == "--include") { include.add (next); ++i; }
        else { std::fprintf (stderr, "unknown argument: %s\n", a.toRawUTF8()); return 2; }
    }

    std::vector<Candidate> candidates;
    const auto installed = lv2Plugins();

    const auto named = [] (const Candidate& c, const juce::StringArray& texts)
    {
        for (const auto& text : texts)
            if (c.identifier.contains (text) || c.name.containsIgnoreCase (text))
                return true;

        return false;
    };

    for (size_t i = 0; i < installed.size(); ++i)
        if (i % (size_t) every == 0 || named (installed[i], include))
            candidates.push_back (installed[i]);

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
                record (tag, word == "RAN" ? "ran" : word == "REFUSED" ? "refused" : "failed",
                        rest.fromFirstOccurrenceOf ("\t", false, false));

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
            const auto ended = child.process->hasEnded();
            digest (child);

            const auto stalled = ! ended && juce::Time::getMillisecondCounter() - child.lastProgress > (juce::uint32) timeoutSeconds * 1000;

            if (! ended && ! stalled)
            {
                ++it;
                continue;
            }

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

                if (! rest.empty())
                    queue.push_front (std::move (rest));
            }

            it = running.erase (it);
        }

        juce::Thread::sleep (20);
    }

    // The table, per package.
    std::vector<juce::String> packages;

    for (const auto& c : candidates)
        if (std::find (packages.begin(), packages.end(), c.package) == packages.end())
            packages.push_back (c.package);

    const char* const outcomes[] = { "ran", "refused", "failed", "crashed", "hung" };
    std::printf ("\n%-28s %7s %7s %7s %7s %7s %7s\n", "package", "swept", "ran", "refused", "failed", "crashed", "hung");
    std::map<juce::String, int> totals;

    for (const auto& package : packages)
    {
        std::map<juce::String, int> counts;
        int swept = 0;

        for (const auto& [tag, result] : results)
            if (result.candidate.package == package)
            {
                ++counts[result.outcome];
                ++swept;
            }

        std::printf ("%-28s %7d", package.toRawUTF8(), swept);
        totals["swept"] += swept;

        for (const auto* outcome : outcomes)
        {
            std::printf (" %7d", counts[outcome]);
            totals[outcome] += counts[outcome];
        }

        std::printf ("\n");
    }

    std::printf ("%-28s %7d", "all", totals["swept"]);

    for (const auto* outcome : outcomes)
        std::printf (" %7d", totals[outcome]);

    std::printf ("\n\n");

    for (const auto* outcome : { "ran", "refused", "failed", "crashed", "hung" })
        for (const auto& [tag, result] : results)
            if (result.outcome == outcome)
                std::printf ("%-8s %s [%s] %s: %s\n", outcome, result.candidate.name.toRawUTF8(), result.candidate.package.toRawUTF8(),
                             result.candidate.identifier.toRawUTF8(), result.detail.toRawUTF8());

    std::printf ("\nSwept %d plug-ins in %.1f s.\n", (int) results.size(),
                 (juce::Time::getMillisecondCounter() - started) / 1000.0);

    const auto bad = totals["failed"] + totals["crashed"] + totals["hung"] + (int) (candidates.size() - results.size());
    return bad == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (args.size() > 0 && args[0] == "--run")
    {
        args.remove (0);
        return runChild (args);
    }

    // Children keep their plug-in lists and settings in a folder of the sweep's own.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-sweep-home", "");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto status = runParent (args, self);
    home.deleteRecursively();
    return status;
}
