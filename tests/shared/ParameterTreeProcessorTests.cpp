// A product whose state is its parameter tree: the name it was given, the
// blob it saves, and the two hooks around saving and restoring.

#include "common/ProcessorChecks.h"
#include "shared/FloatParam.h"
#include "shared/ParameterStateBlob.h"
#include "shared/ParameterTreeProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** Keeps a note beside its one parameter, the way a product keeps a status
    text, and counts the hook calls. */
class NotedProcessor : public kelvora::ParameterTreeProcessor
{
public:
    // The constructor hands the base the name, a stereo output bus, the traits that
    // NameTraitsAndTree checks through ProcessorChecks::hasSuiteOverrides, and the one-parameter
    // layout.
    NotedProcessor()
        : ParameterTreeProcessor ("Noted", BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                                  { 0.5, true, false, false }, layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // There is only one parameter: gain runs from -60 to 6 dB with a default of 0. The values
        // the tests set, -12 and -6, both fall inside this range.
        l.add (kelvora::floatParam ("gain", "Gain", -60.0f, 6.0f, 0.0f, "dB"));
        return l;
    }

    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }

    juce::String note { "none" };
    int saves = 0;
    int restores = 0;

protected:
    // This runs before the tree is written, so the note set here ends up in the saved blob. The
    // counter lets a test check that one save made one call.
    void stateWillBeSaved() override
    {
        ++saves;
        parameters.state.setProperty ("note", note, nullptr);
    }

    // Takes the note back from the tree once it is restored. A refused blob must never get this
    // far, which RefusedBlobsChangeNothingAndCallNoHook checks by restores staying 0.
    void stateWasRestored() override
    {
        ++restores;
        note = parameters.state["note"].toString();
    }
};

float gainOf (NotedProcessor& p)
{
    // Gives the raw value in dB, not the 0 to 1 form, so the tests can compare it straight with
    // -12.0f.
    return p.parameters.getRawParameterValue ("gain")->load();
}

juce::MemoryBlock saved (NotedProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace

TEST (ParameterTreeProcessor, NameTraitsAndTree)
{
    NotedProcessor p;
    EXPECT_EQ (p.getName(), "Noted");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.5, true, false, false }));
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (p.getParameters().size(), 1);
}

TEST (ParameterTreeProcessor, SavesTheParameterBlobWithWhatTheHookAdds)
{
    NotedProcessor p;
    auto* gain = p.parameters.getParameter ("gain");
    // setValueNotifyingHost expects a value from 0 to 1, so -12 dB is first converted through the
    // parameter's range.
    gain->setValueNotifyingHost (gain->convertTo0to1 (-12.0f));
    p.note = "kept";

    const auto block = saved (p);
    EXPECT_EQ (p.saves, 1);

    // The bytes are the shared blob of the tree, the hook's property included.
    juce::MemoryBlock expected;
    // The tree is written again after the save, with the hook's note already on it. Equal bytes
    // show that the saved block is exactly the shared blob.
    ParameterStateBlob::write (p.parameters, expected);
    EXPECT_EQ (block, expected);

    NotedProcessor q;
    // A fresh processor must get back both the gain and the note from the block alone.
    q.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (q.restores, 1);
    EXPECT_EQ (q.note, "kept");
    EXPECT_FLOAT_EQ (gainOf (q), -12.0f);
}

TEST (ParameterTreeProcessor, RefusedBlobsChangeNothingAndCallNoHook)
{
    NotedProcessor source;
    auto* gain = source.parameters.getParameter ("gain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (-6.0f));
    auto block = saved (source);

    struct Blob { const char* name; juce::MemoryBlock bytes; };
    // These blobs are empty, plain text, and the first half of a valid blob.
    const Blob refused[] = {
        { "empty", {} },
        { "text", juce::MemoryBlock ("garbage", 7) },
        { "cut short", juce::MemoryBlock (block.getData(), block.getSize() / 2) },
    };

    for (const auto& b : refused)
    {
        // Each blob goes to a fresh processor with a known note and default gain, so any partial
        // restore would show up as a changed value.
        NotedProcessor p;
        p.note = "untouched";
        const auto gainBefore = gainOf (p);
        p.setStateInformation (b.bytes.getData(), (int) b.bytes.getSize());
        EXPECT_EQ (p.restores, 0) << b.name;
        EXPECT_EQ (p.note, "untouched") << b.name;
        EXPECT_EQ (gainOf (p), gainBefore) << b.name;
    }
}
