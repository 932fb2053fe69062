/*
 * Checks the parameter layout against a table written by hand. expectedParameters builds the rows
 * in the order the processor declares them: four decks of 21 parameters each (16 controls and five
 * stem gains), then eight global parameters, then eight pad gains, 100 in all. The main test walks
 * the processor's parameters by index and compares the id, name, version hint, default, and, by
 * kind, the range and label or the number of choices. Further tests check the choice lists and
 * that the raw value pointers the engine uses are the ones the parameter state owns.
 */
#include "engine/MainPluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Picks which JUCE parameter class a row expects: AudioParameterFloat, AudioParameterBool or
// AudioParameterChoice.
enum class Kind { Float, Bool, Choice };

// min, max and label are checked only for Float rows, and choices only for Choice rows. For Bool
// and Choice rows only def is compared, as a plain value, so a Choice row's def is its default
// index.
struct Row
{
    juce::String id;
    juce::String name;
    Kind kind;
    float min, max, def;
    juce::String label;
    int choices = 0;
};

std::vector<Row> expectedParameters()
{
    std::vector<Row> rows;
    // The two arrays run in step by lane: lane 0's id part is "Full" but its display name is "Full
    // mix".
    const char* lanes[] = { "Full", "Drums", "Bass", "Music", "Vocals" };
    const char* laneLabels[] = { "Full mix", "Drums", "Bass", "Music", "Vocals" };

    for (auto letter : { "A", "B", "C", "D" })
    {
        const auto id = juce::String ("deck") + letter;
        const auto name = juce::String ("Deck ") + letter;
        // Bool and Choice rows pass {} as the label. Rows that end there leave choices at 0.
        rows.push_back ({ id + "Play", name + " Play", Kind::Bool, 0, 1, 0, {} });
        rows.push_back ({ id + "Bpm", name + " Source BPM", Kind::Float, 40, 240, 120, " BPM" });
        rows.push_back ({ id + "TempoInterpretation", name + " Tempo Interpretation", Kind::Choice, 0, 2, 0, {}, 3 });
        rows.push_back ({ id + "SyncMode", name + " Sync Mode", Kind::Choice, 0, 3, 0, {}, 4 });
        rows.push_back ({ id + "Volume", name + " Gain", Kind::Float, -60, 6, 0, "dB" });
        rows.push_back ({ id + "Fader", name + " Channel Fader", Kind::Float, 0, 1, 1, {} });
        rows.push_back ({ id + "Pitch", name + " Pitch Shift", Kind::Float, -12, 12, 0, " st" });
        rows.push_back ({ id + "BeatOffset", name + " Beat Grid Offset", Kind::Float, -4, 4, 0, " beats" });
        rows.push_back ({ id + "Downbeat", name + " Downbeat Position", Kind::Float, -16, 16, 0, " beats" });
        rows.push_back ({ id + "KeyLock", name + " Pitch Preserve Request", Kind::Bool, 0, 1, 0, {} });
        rows.push_back ({ id + "LiveKey", name + " Live Key Analysis", Kind::Bool, 0, 1, 0, {} });
        rows.push_back ({ id + "KeyTarget", name + " Match Target Key", Kind::Choice, 0, 12, 0, {}, 13 });
        rows.push_back ({ id + "Low", name + " Low", Kind::Float, -24, 12, 0, "dB" });
        rows.push_back ({ id + "Mid", name + " Mid", Kind::Float, -24, 12, 0, "dB" });
        rows.push_back ({ id + "High", name + " High", Kind::Float, -24, 12, 0, "dB" });
        rows.push_back ({ id + "Filter", name + " Filter", Kind::Float, -1, 1, 0, {} });

        for (int lane = 0; lane < 5; ++lane)
            rows.push_back ({ id + "Stem" + lanes[lane] + "Gain", name + " " + laneLabels[lane] + " Stem Gain",
                              Kind::Float, -60, 12, 0, "dB" });
    }

    rows.push_back ({ "crossfader", "Crossfader", Kind::Float, 0, 1, 0.5f, {} });
    rows.push_back ({ "masterBpm", "Global Master BPM", Kind::Float, 40, 240, 120, " BPM" });
    rows.push_back ({ "master", "Master", Kind::Float, -60, 6, 0, "dB" });
    // The ceiling's maximum is -0.1 dB, not 0, and its default is -1 dB.
    rows.push_back ({ "limiterCeiling", "Limiter Ceiling", Kind::Float, -12, -0.1f, -1, "dB" });
    rows.push_back ({ "hostSync", "Host Tempo Sync", Kind::Bool, 0, 1, 1, {} });
    rows.push_back ({ "beatSync", "Host Beat/Grid Sync", Kind::Bool, 0, 1, 0, {} });
    rows.push_back ({ "micMonitor", "Mic/Input Monitor", Kind::Bool, 0, 1, 0, {} });
    rows.push_back ({ "micGain", "Mic/Input Gain", Kind::Float, -60, 6, -12, "dB" });

    for (int n = 1; n <= 8; ++n)
        rows.push_back ({ "pad" + juce::String (n) + "Gain", "Pad " + juce::String (n) + " Gain", Kind::Float, -60, 6, 0, "dB" });

    return rows;
}
} // namespace

TEST (TalvirenParameters, EveryParameterMatchesTheTableInLayoutOrder)
{
    MainPluginProcessor processor;
    const auto& params = processor.getParameters();
    const auto rows = expectedParameters();
    // Both counts are asserted first, so the indexed loop below can neither run past the
    // processor's parameters nor leave any unchecked.
    ASSERT_EQ (params.size(), 100);
    ASSERT_EQ (rows.size(), 100u);

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (withId, nullptr);
        SCOPED_TRACE (row.id.toStdString());

        EXPECT_EQ (withId->getParameterID(), row.id);
        // Asks for names up to 100 characters, so the longest names here are compared whole and
        // not shortened.
        EXPECT_EQ (withId->getName (100), row.name);
        EXPECT_EQ (withId->getVersionHint(), 1);
        EXPECT_TRUE (withId->isAutomatable());
        // JUCE normalises in single precision: a default of 0 dB reads back within a few 1e-6.
        EXPECT_NEAR (withId->convertFrom0to1 (withId->getDefaultValue()), row.def, 1e-4f);
        EXPECT_NEAR (*processor.parameters.getRawParameterValue (row.id), row.def, 1e-4f);

        switch (row.kind)
        {
            case Kind::Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId);
                ASSERT_NE (f, nullptr);
                EXPECT_FLOAT_EQ (f->range.start, row.min);
                EXPECT_FLOAT_EQ (f->range.end, row.max);
                // Every float parameter uses the same step of 0.001 and a linear mapping (skew 1).
                EXPECT_FLOAT_EQ (f->range.interval, 0.001f);
                EXPECT_FLOAT_EQ (f->range.skew, 1.0f);
                EXPECT_EQ (f->getLabel(), row.label);
                break;
            }
            case Kind::Bool:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (withId), nullptr);
                break;
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (withId);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->choices.size(), row.choices);
                // Every choice parameter starts at index 0, which matches the def of 0 in its row.
                EXPECT_EQ (c->getIndex(), 0);
                break;
            }
        }
    }

    auto* sync = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("deckBSyncMode"));
    EXPECT_EQ (sync->choices, juce::StringArray ({ "Strict", "Groove", "Anchor", "Free Drift" }));
    auto* ti = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("deckATempoInterpretation"));
    EXPECT_EQ (ti->choices, juce::StringArray ({ "Normal", "Half-time", "Double-time" }));
}

TEST (TalvirenParameters, KeyTargetChoices)
{
    // Thirteen items: "Off" and then the twelve pitch classes from C to B, with sharps written as
    // "A#/Bb".
    const auto items = MainPluginProcessor::keyTargetChoices();
    ASSERT_EQ (items.size(), 13);
    EXPECT_EQ (items[0], "Off");
    EXPECT_EQ (items[1], "C");
    EXPECT_EQ (items[10], "A");
    EXPECT_EQ (items[11], "A#/Bb");
    EXPECT_EQ (items[12], "B");

    MainPluginProcessor processor;
    auto* target = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("deckDKeyTarget"));
    EXPECT_EQ (target->choices, items);
}

TEST (TalvirenParameters, RawValuePointersAreCachedForTheAudioThread)
{
    // The engine's cached pointers must be the very atomics the parameter state updates, so the
    // audio thread reads the current values without a lookup by id. Stem lane 0 is the Full lane,
    // and pad index 7 is pad 8.
    MainPluginProcessor processor;
    EXPECT_EQ (processor.engineParameters.decks[2].stemGain[0], processor.parameters.getRawParameterValue ("deckCStemFullGain"));
    EXPECT_EQ (processor.engineParameters.decks[3].filter, processor.parameters.getRawParameterValue ("deckDFilter"));
    EXPECT_EQ (processor.engineParameters.global.padGain[7], processor.parameters.getRawParameterValue ("pad8Gain"));
    EXPECT_EQ (processor.engineParameters.global.limiterCeiling, processor.parameters.getRawParameterValue ("limiterCeiling"));
}
