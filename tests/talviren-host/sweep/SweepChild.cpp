/*
 * Runs inside a sweep child: it puts each plug-in of a batch through a fixed series of steps in
 * deck A's chain of one SweepEngine, and prints a marker line for each event. runChild builds the
 * engine, sets deck A playing, and calls sweepOne for each tag. sweepOne starts from an empty
 * chain, then describes, loads, renders, counts allocations, changes rate, replaces, saves and
 * restores state, and clears the plug-in. It returns at the first failure as a single RAN, REFUSED
 * or FAILED line. Each step is announced before it runs, so the parent knows where a crash or hang
 * happened.
 */
#include "SweepChild.h"

#include "SweepProtocol.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"
#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace PluginSweep
{
namespace
{
/** Prints @p line for the parent, after the marker and on one line. */
void say (const juce::String& line)
{
    // Each CR and LF is replaced by a space so the message stays on one line, because the parent
    // splits output into lines. The flush makes the line reach the parent even if a plug-in
    // crashes the process right after.
    const auto text = (marker + line.replaceCharacters ("\r\n", "  ") + "\n").toStdString();
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
}

std::optional<juce::PluginDescription> describe (HostGraph& host, const juce::String& format, const juce::String& identifier)
{
    // Tries each registered format whose name matches. The first description found for the
    // identifier is used, and nullopt means no format recognised it.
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
std::pair<size_t, size_t> countAllocations (SweepEngine& engine)
{
    // The chain runs on a 2-channel buffer, while the direct run is sized to the plug-in's own
    // largest bus count, with at least one channel. The lengths reach 2048, which is never more
    // than sweepBlock.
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
            // The chain block is not cleared between lengths; the chain processes in place
            // whatever the previous block left.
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

    // Each path runs once unmeasured, so set-up work on the first blocks is not charged. Only the
    // second run of each is returned, as (chain, plug-in).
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
    // The name check catches a bypass that getBypassParameter does not report. knobNames and
    // knobValues use this same test in the same order, so their indices match.
    return parameter != plugin.getBypassParameter() && parameter->getName (64) != "Bypass" && parameter->isAutomatable();
}

/** Moves every knob of @p plugin to a value of its own. */
void turnKnobs (juce::AudioProcessor& plugin)
{
    // index counts knobs only, so each knob gets its value from its position among knobs.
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
} // namespace

juce::String sweepOne (SweepEngine& engine, const juce::String& format, const juce::String& identifier)
{
    const auto tag = format + "|" + identifier;
    // Each step prints a STEP line before it runs; the parent blames that step if the child dies
    // or stalls.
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

    // A refusal is a valid outcome only if the chain stays empty and the output stays finite;
    // otherwise it is reported as a failure.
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

    // Every block length up to 2048 is run twice through the whole processor. Any NaN or infinity
    // fails the plug-in.
    if (! engine.renderLengths (sweepBlock, 2))
        return failed ("a non-number at the output");

    // Half a second of the test tone goes through the loaded chain; this level is reported in the
    // RAN line.
    const auto loadedLevel = engine.chainLevel (0.5);

    step ("allocations");
    const auto [chainAllocations, pluginAllocations] = countAllocations (engine);

    // The chain may allocate no more often than the plug-in does on its own, so only allocations
    // the host wrapper adds are counted against it.
    if (chainAllocations > pluginAllocations)
        return failed ("the chain allocated " + juce::String ((int) chainAllocations) + " times on the audio thread (the plug-in itself "
                       + juce::String ((int) pluginAllocations) + ")");

    step ("rate change");
    // Re-prepared at 44.1 kHz with 512-sample blocks, so only lengths up to 512 are rendered. The
    // plug-in is loaded again at that rate before the engine goes back to sweepRate and
    // sweepBlock.
    engine.prepare (44100.0, 512);

    if (! engine.renderLengths (512))
        return failed ("a non-number at the output after the rate change");

    if (const auto again = engine.load (*description); ! again.ok)
        return failed ("not loaded again at 44100 Hz: " + again.message);

    if (! engine.renderLengths (512, 2))
        return failed ("a non-number at the output at 44100 Hz");

    engine.prepare (sweepRate, sweepBlock);

    step ("replace");

    // Loading over an existing plug-in twice checks that a replacement in a filled chain keeps
    // producing finite output.
    for (int i = 0; i < 2; ++i)
    {
        if (const auto again = engine.load (*description); ! again.ok)
            return failed ("not loaded again: " + again.message);

        if (! engine.renderLengths (sweepBlock))
            return failed ("a non-number at the output after a replacement");
    }

    step ("state");
    auto* plugin = engine.hosted();
    // After the knobs are moved, blocks are rendered before the state is read, so the saved state
    // and the saved knob values come from the same settings.
    turnKnobs (*plugin);
    engine.renderLengths (512);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    const auto saved = knobValues (*plugin);

    if (const auto again = engine.load (*description); ! again.ok)
        return failed ("not loaded for the state restore: " + again.message);

    // load put a new instance in the chain, so the pointer is fetched again before that instance's
    // state is set.
    plugin = engine.hosted();
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    const auto restored = knobValues (*plugin);

    if (restored.size() != saved.size())
        return failed ("the restored plug-in has another number of parameters");

    // A knob must come back within 1e-4 of its saved normalised value; the first one that does not
    // is named in the failure.
    for (size_t i = 0; i < saved.size(); ++i)
        if (std::abs (restored[i] - saved[i]) > 1.0e-4f)
            return failed ("parameter " + juce::String ((int) i) + " (" + knobNames (*plugin)[(int) i] + ") restored as " + juce::String (restored[i])
                           + ", saved as " + juce::String (saved[i]));

    if (! engine.renderLengths (sweepBlock))
        return failed ("a non-number at the output after the state restore");

    step ("clear");
    // Emptying the chain must leave finite output and must let the removed plug-in be released
    // within pumpUntil's limit.
    engine.host.initialiseGraph (engine.host.chains[(size_t) HostGraph::deckA]);

    if (! engine.renderLengths (sweepBlock))
        return failed ("a non-number at the output after the clear");

    if (! pumpUntil ([&] { return engine.host.releaseRetiredPlugins() == 0; }))
        return failed ("the cleared plug-in was never released");

    return "RAN " + tag + "\t" + juce::String ((int) saved.size()) + " knobs restored; allocations of the plug-in itself: "
           + juce::String ((int) pluginAllocations) + "; deck A at " + juce::String (loadedLevel, 1) + " dB through it";
}

int runChild (const juce::StringArray& tags)
{
    // The JUCE initialiser provides the message manager that pumpUntil and the asynchronous loads
    // depend on.
    juce::ScopedJuceInitialiser_GUI juce;
    SweepEngine engine;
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
        // A tag is split at its first "|" into the format and the rest as the identifier. The
        // child always returns 0; each outcome reaches the parent only through the printed lines.
        say (sweepOne (engine, tag.upToFirstOccurrenceOf ("|", false, false), tag.fromFirstOccurrenceOf ("|", false, false)));
    }

    return 0;
}
} // namespace PluginSweep
