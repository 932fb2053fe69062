/*
 * Builds the parameter layout and resolves each parameter's raw atomic once, so later reads are
 * plain pointer loads. createLayout() and the constructor both build their IDs with the same
 * deckParameterID, stemGainID and padGainID helpers, which is what keeps the two in agreement. The
 * constructor must run on a tree that was made from createLayout(). The setters go through
 * setPlainValueNotifyingHost, and the readers load the stored atomics.
 */
#include "engine/parameters/EngineParameters.h"

#include "shared/FloatParam.h"

namespace
{
// Index is the pitch class, 0 (C) to 11 (B). keyTargetChoices() puts "Off" first, so choice item k
// means pitch class k - 1.
const std::array<const char*, 12> noteNames { "C", "C#/Db", "D", "D#/Eb", "E", "F",
                                              "F#/Gb", "G", "G#/Ab", "A", "A#/Bb", "B" };

// In the order of EngineParameters::DeckParameter.
const std::array<const char*, 16> deckParameterNames { "Play", "Bpm", "TempoInterpretation", "SyncMode", "Volume", "Fader",
                                                       "Pitch", "BeatOffset", "Downbeat", "KeyLock", "LiveKey", "KeyTarget",
                                                       "Low", "Mid", "High", "Filter" };

// Both arrays are indexed by lane. Identifiers go into stem gain IDs, labels into display names,
// so renaming an identifier changes every stem gain ID built from it.
const std::array<const char*, 5> laneIdentifiers { "Full", "Drums", "Bass", "Music", "Vocals" };
const std::array<const char*, 5> laneLabels { "Full mix", "Drums", "Bass", "Music", "Vocals" };

// Every parameter made here gets version hint 1 in its ParameterID.
std::unique_ptr<juce::AudioParameterBool> boolParam (const juce::String& id, const juce::String& name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue);
}

// The default is item 0: "Normal", "Strict" or "Off" for the three choices in createLayout().
std::unique_ptr<juce::AudioParameterChoice> choiceParam (const juce::String& id,
                                                         const juce::String& name,
                                                         const juce::StringArray& items)
{
    return std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, 0);
}
} // namespace

EngineParameters::EngineParameters (juce::AudioProcessorValueTreeState& treeToUse) : tree (treeToUse)
{
    // Captures this to reach the tree reference, which is already bound by the initialiser list.
    auto raw = [this] (const juce::String& id) { return kelvora::rawParameterValue (tree, id); };

    for (int d = 0; d < numDecks; ++d)
    {
        // Captures the deck index, so each lookup below builds the same ID that createLayout()
        // registered for this deck.
        const auto id = [d] (DeckParameter parameter) { return deckParameterID (d, parameter); };
        auto& p = decks[(size_t) d];
        p.play = raw (id (DeckParameter::play));
        p.bpm = raw (id (DeckParameter::bpm));
        p.tempoInterpretation = raw (id (DeckParameter::tempoInterpretation));
        p.syncMode = raw (id (DeckParameter::syncMode));
        p.volume = raw (id (DeckParameter::volume));
        p.fader = raw (id (DeckParameter::fader));
        p.pitch = raw (id (DeckParameter::pitch));
        p.beatOffset = raw (id (DeckParameter::beatOffset));
        p.downbeat = raw (id (DeckParameter::downbeat));
        p.keyLock = raw (id (DeckParameter::keyLock));
        p.liveKey = raw (id (DeckParameter::liveKey));
        p.keyTarget = raw (id (DeckParameter::keyTarget));
        p.low = raw (id (DeckParameter::low));
        p.mid = raw (id (DeckParameter::mid));
        p.high = raw (id (DeckParameter::high));
        p.filter = raw (id (DeckParameter::filter));

        // Deck 1, lane 2 looks up "deckBStemBassGain".
        for (int lane = 0; lane < numLanes; ++lane)
            p.stemGain[(size_t) lane] = raw (stemGainID (d, lane));
    }

    global.crossfader = raw ("crossfader");
    global.masterBpm = raw ("masterBpm");
    global.master = raw ("master");
    global.limiterCeiling = raw ("limiterCeiling");
    global.hostSync = raw ("hostSync");
    global.beatSync = raw ("beatSync");
    global.micMonitor = raw ("micMonitor");
    global.micGain = raw ("micGain");

    // Pad indices 0..7 resolve "pad1Gain".."pad8Gain".
    for (int n = 0; n < numPads; ++n)
        global.padGain[(size_t) n] = raw (padGainID (n));
}

juce::AudioProcessorValueTreeState::ParameterLayout EngineParameters::createLayout()
{
    using kelvora::floatParam;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Each deck adds 16 parameters and then 5 stem gains, 21 in all. Four decks give 84, and the 8
    // global ones and 8 pad gains bring the total to 100.
    for (int d = 0; d < numDecks; ++d)
    {
        using P = DeckParameter;
        const auto id = [d] (DeckParameter parameter) { return deckParameterID (d, parameter); };
        const auto name = deckName (d);

        layout.add (boolParam (id (P::play), name + " Play", false));
        layout.add (floatParam (id (P::bpm), name + " Source BPM", 40.0f, 240.0f, 120.0f, " BPM"));
        layout.add (choiceParam (id (P::tempoInterpretation), name + " Tempo Interpretation",
                                 { "Normal", "Half-time", "Double-time" }));
        layout.add (choiceParam (id (P::syncMode), name + " Sync Mode",
                                 { "Strict", "Groove", "Anchor", "Free Drift" }));
        layout.add (floatParam (id (P::volume), name + " Gain", -60.0f, 6.0f, 0.0f, "dB"));
        layout.add (floatParam (id (P::fader), name + " Channel Fader", 0.0f, 1.0f, 1.0f, {}));
        layout.add (floatParam (id (P::pitch), name + " Pitch Shift", -12.0f, 12.0f, 0.0f, " st"));
        layout.add (floatParam (id (P::beatOffset), name + " Beat Grid Offset", -4.0f, 4.0f, 0.0f, " beats"));
        layout.add (floatParam (id (P::downbeat), name + " Downbeat Position", -16.0f, 16.0f, 0.0f, " beats"));
        layout.add (boolParam (id (P::keyLock), name + " Pitch Preserve Request", false));
        layout.add (boolParam (id (P::liveKey), name + " Live Key Analysis", false));
        layout.add (choiceParam (id (P::keyTarget), name + " Match Target Key", keyTargetChoices()));
        layout.add (floatParam (id (P::low), name + " Low", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id (P::mid), name + " Mid", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id (P::high), name + " High", -24.0f, 12.0f, 0.0f, "dB"));
        layout.add (floatParam (id (P::filter), name + " Filter", -1.0f, 1.0f, 0.0f, {}));

        for (int lane = 0; lane < numLanes; ++lane)
            layout.add (floatParam (stemGainID (d, lane), name + " " + laneLabel (lane) + " Stem Gain",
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

    // Counts from 1 and passes n - 1, so the ID and the display name agree: n = 1 gives "pad1Gain"
    // and "Pad 1 Gain".
    for (int n = 1; n <= numPads; ++n)
        layout.add (floatParam (padGainID (n - 1), "Pad " + juce::String (n) + " Gain", -60.0f, 6.0f, 0.0f, "dB"));

    return layout;
}

juce::StringArray EngineParameters::keyTargetChoices()
{
    // "Off" sits at index 0, so a key target choice left at its default of 0 is off.
    juce::StringArray items { "Off" };

    for (auto* name : noteNames)
        items.add (name);

    return items;
}

juce::String EngineParameters::noteName (int pitchClass)
{
    // Out-of-range input clamps to the nearest end: -3 gives "C", 14 gives "B".
    return noteNames[(size_t) juce::jlimit (0, 11, pitchClass)];
}

juce::String EngineParameters::deckLetter (int deck)
{
    // Deck 2 gives 'C'. Deck 7 clamps to 3 and gives 'D'; deck -1 gives 'A'.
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

juce::String EngineParameters::deckParameterID (int deck, DeckParameter parameter)
{
    // Clamps the enum's integer value into the name table. For example, keyLock is 9, so deck 0
    // gives "deckAKeyLock".
    const auto index = juce::jlimit (0, (int) deckParameterNames.size() - 1, (int) parameter);
    return "deck" + deckLetter (deck) + deckParameterNames[(size_t) index];
}

juce::String EngineParameters::stemGainID (int deck, int lane)
{
    return "deck" + deckLetter (deck) + "Stem" + laneIdentifier (lane) + "Gain";
}

juce::String EngineParameters::padGainID (int pad)
{
    // Clamps before adding 1, so pad 9 gives "pad8Gain" and pad -1 gives "pad1Gain".
    return "pad" + juce::String (juce::jlimit (0, numPads - 1, pad) + 1) + "Gain";
}

void EngineParameters::setSourceBpm (int deck, float bpm)
{
    // The clamp matches the 40..240 range the bpm parameter gets in createLayout().
    setPlainValueNotifyingHost (deckParameterID (deck, DeckParameter::bpm), juce::jlimit (40.0f, 240.0f, bpm));
}

void EngineParameters::setStemGainDb (int deck, int lane, float gainDb)
{
    // No clamp here. The -60..12 limit comes from the parameter's own range when the value is
    // converted to 0..1.
    setPlainValueNotifyingHost (stemGainID (deck, lane), gainDb);
}

std::array<float, EngineParameters::numLanes> EngineParameters::stemGainsDb (int deck) const noexcept
{
    std::array<float, numLanes> gains {};

    // The deck index is used directly, so the caller must pass 0..3.
    for (size_t lane = 0; lane < gains.size(); ++lane)
        gains[lane] = raw (decks[(size_t) deck].stemGain[lane]);

    return gains;
}

void EngineParameters::setPlainValueNotifyingHost (const juce::String& id, float plainValue)
{
    // setValueNotifyingHost takes a normalised 0..1 value, so the plain value is first converted
    // through the parameter's range.
    if (auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter (id)))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
