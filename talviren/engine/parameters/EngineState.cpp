/*
 * Maps each deck lane and pad to a property name on the parameter tree's root, where it stores and
 * removes loaded file paths. It hands the whole tree to ParameterStateBlob for saving and
 * restoring. After read(), forEachSavedFile walks the same names, so a path recorded under one of
 * them is found again.
 */
#include "engine/parameters/EngineState.h"

#include "engine/parameters/EngineParameters.h"

#include "shared/ParameterStateBlob.h"

const juce::String EngineState::schema { "KelvoraTalviren.v" KELVORA_TALVIREN_VERSION_STRING };

EngineState::EngineState (juce::AudioProcessorValueTreeState& treeToUse) : tree (treeToUse)
{
    // Set at construction, so the root carries it before any write().
    tree.state.setProperty ("schema", schema, nullptr);
}

juce::String EngineState::deckPathProperty (int deck)
{
    return "deck" + EngineParameters::deckLetter (deck) + "File";
}

juce::String EngineState::deckStemPathProperty (int deck, int lane)
{
    // Lane 0 is the full mix and shares its property with deckPathProperty, so either name reaches
    // the same saved file.
    if (lane == 0)
        return deckPathProperty (deck);

    return "deck" + EngineParameters::deckLetter (deck) + "Stem" + EngineParameters::laneIdentifier (lane) + "File";
}

juce::String EngineState::padPathProperty (int pad)
{
    // Pads count from zero here but from one in the name: pad 0 gives "pad1File".
    return "pad" + juce::String (pad + 1) + "File";
}

void EngineState::write (juce::MemoryBlock& destination)
{
    ParameterStateBlob::write (tree, destination);
}

bool EngineState::read (const void* data, int sizeInBytes)
{
    return ParameterStateBlob::read (tree, data, sizeInBytes);
}

void EngineState::recordPath (const juce::String& property, const juce::String& path)
{
    tree.state.setProperty (juce::Identifier (property), path, nullptr);
}

bool EngineState::forgetPath (const juce::String& property)
{
    const juce::Identifier name (property);

    // An absent property leaves the state untouched and reports false, so a caller can tell
    // whether anything was forgotten.
    if (! tree.state.hasProperty (name))
        return false;

    tree.state.removeProperty (name, nullptr);
    return true;
}

juce::File EngineState::savedFile (const juce::String& property) const
{
    // Saved paths are full paths; anything else in a blob names no file, so
    // a restore never depends on the working folder.
    const auto path = tree.state.getProperty (juce::Identifier (property)).toString();
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

void EngineState::forEachSavedFile (const std::function<void (int, int, const juce::File&)>& deckLane,
                                    const std::function<void (int, const juce::File&)>& pad) const
{
    for (int deck = 0; deck < EngineParameters::numDecks; ++deck)
        for (int lane = 0; lane < EngineParameters::numLanes; ++lane)
            if (const auto file = savedFile (deckStemPathProperty (deck, lane)); file != juce::File())
                deckLane (deck, lane, file);

    for (int p = 0; p < EngineParameters::numPads; ++p)
        if (const auto file = savedFile (padPathProperty (p)); file != juce::File())
            pad (p, file);
}
