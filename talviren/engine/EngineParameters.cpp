/*
 * Builds the engine's parameter layout and binds fast pointers to it. createLayout() adds each
 * deck's play, tempo, sync, gain, fader, pitch, grid, key, EQ and filter controls and one gain per
 * stem lane, then the global mixer, sync and mic controls and one gain per pad. The constructor
 * looks up the same IDs in the tree, built from the same deck letters and lane identifiers, and
 * keeps each parameter's raw value pointer so the values can be read without a lookup. The name
 * helpers clamp their index, so an out-of-range deck, lane or note gives the nearest valid name.
 */
#include "engine/EngineParameters.h"

#include "shared/FloatParam.h"

namespace
{
// Indexed by pitch class with C = 0; keyTargetChoices() puts "Off" ahead of them, so a KeyTarget
// choice index k above 0 stands for pitch class k - 1.
const std::array<const char*, 12> noteNames { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                              "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };

// The identifiers become part of parameter IDs in both createLayout() and the constructor (deck 0,
// lane 1 gives "deckAStemDrumsGain"), so the two stay in step only while both read this one table;
// the labels go only into display names.
const std::array<const char*, 5> laneIdentifiers { "Full", "Drums", "Bass", "Music", "Vocals" };
const std::array<const char*, 5> laneLabels { "Full mix", "Drums", "Bass", "Music", "Vocals" };

std::unique_ptr<juce::AudioParameterBool> boolParam (const juce::String& id, const juce::String& name, bool defaultValue)
{
    // Every parameter built here carries version 1 in its ParameterID.
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

std::unique_ptr<juce::AudioParameterChoice> choiceParam (const juce::String& id,
                                                         const juce::String& name,
                                                         const juce::StringArray& items)
{
    // Defaults to the first item, index 0.
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, 0);
}
} // namespace

EngineParameters::EngineParameters (juce::AudioProcessorValueTreeState& treeToUse) : tree (treeToUse)
{
    // Looks up a parameter's live value pointer by ID; an ID missing from the layout asserts in
    // debug builds and otherwise leaves nullptr in the field.
    auto raw = [this] (const juce::String& id)
    {
        auto* value = tree.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    for (int d = 0; d < numDecks; ++d)
    {
        // Deck 0 gives the prefix "deckA", deck 1 "deckB".
        const auto prefix = "deck" + deckLetter (d);
        auto& p = decks[(size_t) d];
        p.play = raw (prefix + "Play");
        p.bpm = raw (prefix + "Bpm");
        p.tempoInterpretation = raw (prefix + "TempoInterpretation");
        p.syncMode = raw (prefix + "SyncMode");
        p.volume = raw (prefix + "Volume");
        p.fader = raw (prefix + "Fader");
        p.pitch = raw (prefix + "Pitch");
        p.beatOffset = raw (prefix + "BeatOffset");
        p.downbeat = raw (prefix + "Downbeat");
        p.keyLock = raw (prefix + "KeyLock");
        p.liveKey = raw (prefix + "LiveKey");
        p.keyTarget = raw (prefix + "KeyTarget");
        p.low = raw (prefix + "Low");
        p.mid = raw (prefix + "Mid");
        p.high = raw (prefix + "High");
        p.filter = raw (prefix + "Filter");

        for (int lane = 0; lane < numLanes; ++lane)
            p.stemGain[(size_t) lane] = raw (prefix + "Stem" + laneIdentifier (lane) + "Gain");
    }

    global.crossfader = raw ("crossfader");
    global.masterBpm = raw ("masterBpm");
    global.master = raw ("master");
    global.limiterCeiling = raw ("limiterCeiling");
    global.hostSync = raw ("hostSync");
    global.beatSync = raw ("beatSync");
    global.micMonitor = raw ("micMonitor");
    global.micGain = raw ("micGain");

    for (int n = 0; n < numPads; ++n)
        global.padGain[(size_t) n] = raw ("pad" + juce::String (n + 1) + "Gain");
}

juce::AudioProcessorValueTreeState::ParameterLayout EngineParameters::createLayout()
{
    using kelvora::floatParam;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int d = 0; d < numDecks; ++d)
    {
        const auto id = "deck" + deckLetter (d);
        const auto name = deckName (d);

        // Each ID built here must match the constructor's lookup character for character; a
        // mismatch shows up there as a failed lookup.
        layout.add (boolParam (id + "Play", name + " Play", false));
        layout.add (floatParam (id + "Bpm", name + " Source BPM", 40.0f, 240.0f, 120.0f, " BPM"));
        layout.add (choiceParam (id + "TempoInterpretation", name + " Tempo Interpretation",
                                 { "Normal", "Half-time", "Double-time" }));
        layout.add (choiceParam (id + "SyncMode", name + " Sync Mode",
                                 { "Strict", "Groove", "Anchor", "Free Drift" }));
        layout.add (floatParam (id + "Volume", name + " Gain", -60.0f, 6.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Fader", name + " Channel Fader", 0.0f, 1.0f, 1.0f, {}));
        layout.add (floatParam (id + "Pitch", name + " Pitch Shift", -12.0f, 12.0f, 0.0f, " st"));
        layout.add (floatParam (id + "BeatOffset", name + " Beat Grid Offset", -4.0f, 4.0f, 0.0f, " beats"));
        layout.add (floatParam (id + "Downbeat", name + " Downbeat Position", -16.0f, 16.0f, 0.0f, " beats"));
        layout.add (boolParam (id + "KeyLock", name + " Pitch Preserve Request", false));
        layout.add (boolParam (id + "LiveKey", name + " Live Key Analysis", false));
        layout.add (choiceParam (id + "KeyTarget", name + " Match Target Key", keyTargetChoices()));
        layout.add (floatParam (id + "Low", name + " Low", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Mid", name + " Mid", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "High", name + " High", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id + "Filter", name + " Filter", -1.0f, 1.0f, 0.0f, {}));

        for (int lane = 0; lane < numLanes; ++lane)
            layout.add (floatParam (id + "Stem" + laneIdentifier (lane) + "Gain",
                                    name + " " + laneLabel (lane) + " Stem Gain",
                                    -60.0f, 12.0f, 0.0f, "dB"));
    }

    layout.add (floatParam ("crossfader", "Crossfader", 0.0f, 1.0f, 0.5f, {}));
    layout.add (floatParam ("masterBpm", "Global Master BPM", 40.0f, 240.0f, 120.0f, " BPM"));
    layout.add (floatParam ("master", "Master", -60.0f, 6.0f, 0.0f, "dB"));
    layout.add (floatParam ("limiterCeiling", "Limiter Ceiling", -12.0f, -0.1f, -1.0f, "dB"));
    layout.add (boolParam ("hostSync", "Host Tempo Sync", true));
    layout.add (boolParam ("beatSync", "Host Beat/Grid Sync", false));
    layout.add (boolParam ("micMonitor", "Mic/Input Monitor", false));
    layout.add (floatParam ("micGain", "Mic/Input Gain", -60.0f, 6.0f, -12.0f, "dB"));

    for (int n = 1; n <= numPads; ++n)
        layout.add (floatParam ("pad" + juce::String (n) + "Gain", "Pad " + juce::String (n) + " Gain",
                                -60.0f, 6.0f, 0.0f, "dB"));

    return layout;
}

juce::StringArray EngineParameters::keyTargetChoices()
{
    // With "Off" at index 0 the list has 13 items, C at index 1 through B at index 12.
    juce::StringArray items { "Off" };

    for (auto* name : noteNames)
        items.add (name);

    return items;
}

juce::String EngineParameters::noteName (int pitchClass)
{
    // Clamps rather than wraps: pitch class 12 gives "B" and -1 gives "C".
    return noteNames[(size_t) juce::jlimit (0, 11, pitchClass)];
}

juce::String EngineParameters::deckLetter (int deck)
{
    // Deck 2 gives 'A' + 2, that is "C"; an index past the last deck gives the last deck's letter.
    return juce::String::charToString ((juce::juce_wchar) ('A' + juce::jlimit (0, numDecks - 1, deck)));
}

juce::String EngineParameters::laneIdentifier (int lane)
{
    return laneIdentifiers[(size_t) juce::jlimit (0, numLanes - 1, lane)];
}

juce::String EngineParameters::laneLabel (int lane)
{
    return laneLabels[(size_t) juce::jlimit (0, numLanes - 1, lane)];
}

void EngineParameters::setPlainValueNotifyingHost (const juce::String& id, float plainValue)
{
    // Only float parameters are set: a bool or choice parameter, or an unknown ID, fails the cast
    // and the call does nothing. The plain value is mapped through the parameter's own range to
    // 0..1 before the host is notified.
    if (auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter (id)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
