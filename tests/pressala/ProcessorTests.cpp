/*
 * Tests the Pressala processor's identity and buses, its bus-layout rule, the order and ranges of
 * its parameters, saving and restoring state, rejection of malformed state and reset on
 * prepareToPlay. The rig prepares a processor, sets parameters by plain value and renders buffers
 * in blocks, so these tests can drive processBlock much as a host would. The shared checks in
 * ProcessorChecks and StateRestoreChecks cover the host-facing save and restore rules. Each test
 * builds its own processor, so nothing carries over from one test to the next.
 */
#include "PressalaTestRig.h"

#include "common/TestSignals.h"
#include "shared/ParameterStateBlob.h"

#include "common/ProcessorChecks.h"
#include "common/StateRestoreChecks.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

using ProcessorChecks::layout;
} // namespace

TEST (PressalaProcessor, IdentityAndBuses)
{
    PressalaAudioProcessor p;
    EXPECT_EQ (p.getName(), "Pressala");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.0, false, false, false }));
    // The state tree's type is also the root tag of the saved XML, as the round-trip test checks.
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");

    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    // The sidechain bus exists but starts disabled, so only the two main channels count as input.
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);

    // What the standalone wrapper does right after creating the processor.
    p.disableNonMainBuses();
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
}

TEST (PressalaProcessor, BusLayoutRule)
{
    PressalaAudioProcessor p;
    const auto off = Set::disabled();
    struct Case { const char* name; Layout l; bool supported; };
    // As these cases show, the main input must match the main output and be mono or stereo. The
    // sidechain may be absent, disabled, mono or stereo, whatever the main width.
    const Case cases[] = {
        { "stereo, no sidechain bus", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono, no sidechain bus", layout ({ Set::mono() }, { Set::mono() }), true },
        { "stereo, sidechain disabled", layout ({ Set::stereo(), off }, { Set::stereo() }), true },
        { "stereo, stereo sidechain", layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), true },
        { "stereo, mono sidechain", layout ({ Set::stereo(), Set::mono() }, { Set::stereo() }), true },
        { "mono, stereo sidechain", layout ({ Set::mono(), Set::stereo() }, { Set::mono() }), true },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), false },
        { "quad main", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), false },
        { "5.1 sidechain", layout ({ Set::stereo(), Set::create5point1() }, { Set::stereo() }), false },
        { "mono, mono sidechain", layout ({ Set::mono(), Set::mono() }, { Set::mono() }), true },
        { "main disabled, stereo sidechain", layout ({ off, Set::stereo() }, { off }), false },
        { "stereo in, mono out, mono sidechain", layout ({ Set::stereo(), Set::mono() }, { Set::mono() }), false },
        { "no buses", layout ({}, {}), false },
        { "main disabled", layout ({ off }, { off }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "no output bus", layout ({ Set::stereo() }, {}), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.supported) << c.name;

    // The bus-layout API applies only what the rule accepts.
    EXPECT_FALSE (p.setBusesLayout (layout ({ Set::stereo(), Set::create5point1() }, { Set::stereo() })));
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_TRUE (p.setBusesLayout (layout ({ Set::mono(), Set::stereo() }, { Set::mono() })));
    EXPECT_TRUE (p.getBus (true, 1)->isEnabled());
    // Mono main plus stereo sidechain gives 1 + 2 = 3 inputs and one output channel.
    EXPECT_EQ (p.getTotalNumInputChannels(), 3);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST (PressalaProcessor, ParameterLayout)
{
    enum class Kind { Float, Bool, Choice };
    struct Row { const char* id; const char* name; Kind kind; float min, max, def; const char* label; };
    const Row rows[] = {
        { "mode", "Mode", Kind::Choice, 0, 4, 1, "" },
        { "threshold", "Threshold", Kind::Float, -60, 0, -24, "dB" },
        { "ratio", "Ratio", Kind::Float, 1, 20, 6, ":1" },
        { "attack", "Attack", Kind::Float, 0.1f, 80, 3, "ms" },
        { "release", "Release", Kind::Float, 20, 1000, 180, "ms" },
        { "depth", "Duck Depth", Kind::Float, 0, 36, 12, "dB" },
        { "makeup", "Makeup", Kind::Float, -12, 12, 0, "dB" },
        { "mix", "Mix", Kind::Float, 0, 100, 100, "%" },
        { "sidechainHpf", "Sidechain HPF", Kind::Float, 20, 250, 65, "Hz" },
        { "external", "Use External Sidechain", Kind::Bool, 0, 1, 1, "" },
        { "listen", "Solo Detector Listen", Kind::Bool, 0, 1, 0, "" },
    };

    PressalaAudioProcessor p;
    const auto& params = p.getParameters();
    // Rows are matched to parameters by index, so this also fixes the order in which the processor
    // registers its parameters.
    ASSERT_EQ (params.size(), (int) std::size (rows));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = rows[i];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        SCOPED_TRACE (row.id);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().start, row.min);
        EXPECT_FLOAT_EQ (ranged->getNormalisableRange().end, row.max);
        // JUCE snaps the default to the 0.001 grid in float: within 1e-5.
        EXPECT_NEAR (p.parameters.getRawParameterValue (row.id)->load(), row.def, 1e-5f);

        switch (row.kind)
        {
            case Kind::Float:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                // Every float parameter has a linear range (skew 1) on a 0.001 grid.
                EXPECT_FLOAT_EQ (ranged->getNormalisableRange().interval, 0.001f);
                EXPECT_FLOAT_EQ (ranged->getNormalisableRange().skew, 1.0f);
                break;
            case Kind::Bool:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
            case Kind::Choice:
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices, juce::StringArray ({ "Clean", "Pump", "Tight", "Smooth", "Creative" }));
                break;
        }
    }
}

TEST (PressalaProcessor, StateRoundTripAndGarbage)
{
    PressalaTestRig source;
    source.set ("mode", 4.0f);
    source.set ("threshold", -31.5f);
    source.set ("release", 425.0f);
    source.set ("mix", 62.5f);
    source.set ("external", 0.0f);
    source.set ("listen", 1.0f);

    juce::MemoryBlock blob;
    source.processor.getStateInformation (blob);
    // The blob must have more than a 9-byte prefix. The little-endian 32-bit value at byte 4 must
    // equal the bytes that follow that prefix.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4), blob.getSize() - 9);

    auto xml = ParameterStateBlob::parse (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    // One child per parameter, 11 in all, and no attributes on the root.
    EXPECT_EQ (xml->getNumChildElements(), 11);
    EXPECT_EQ (xml->getNumAttributes(), 0);

    PressalaTestRig target;
    // Restored into a separate, freshly prepared rig, so only the blob carries values across.
    target.processor.setStateInformation (blob.getData(), (int) blob.getSize());

    for (auto* param : source.processor.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (target.processor.parameters.getRawParameterValue (id)->load(),
                         source.processor.parameters.getRawParameterValue (id)->load())
            << id;
    }

    // Malformed blobs change nothing.
    const char junk[] = "VC2!\x05\x00\x00\x00<oops";
    // Three malformed inputs: a junk buffer, the first 8 bytes of a valid blob, and a null pointer
    // with size 0.
    target.processor.setStateInformation (junk, (int) sizeof (junk));
    target.processor.setStateInformation (blob.getData(), 8);
    target.processor.setStateInformation (nullptr, 0);
    // The values restored from the valid blob remain.
    EXPECT_FLOAT_EQ (target.processor.parameters.getRawParameterValue ("threshold")->load(), -31.5f);
    EXPECT_FLOAT_EQ (target.processor.parameters.getRawParameterValue ("mode")->load(), 4.0f);
}

TEST (PressalaProcessor, PrepareToPlayResetsDetectorAndPublishedValues)
{
    PressalaTestRig rig;
    // With a stereo sidechain the processor takes four input channels, which is why the noise
    // below has four.
    ASSERT_TRUE (rig.useLayout (Set::stereo(), Set::stereo()));

    auto signal = TestSignals::noise (4, 24000, 0.6f, 7);
    // render works in place, so each pass gets its own copy of the same signal.
    auto first = signal;
    rig.render (first);
    EXPECT_GT (rig.reduction(), 1.0f);
    EXPECT_TRUE (rig.externalActive());

    rig.processor.prepareToPlay (48000.0, 512);
    // prepareToPlay zeroes the published reduction and clears the external flag.
    EXPECT_EQ (rig.reduction(), 0.0f);
    EXPECT_FALSE (rig.externalActive());

    // After a reset the same input renders exactly as it did the first time.
    auto second = signal;
    rig.render (second);

    // Exact equality on the two output channels shows that no detector or filter state survives
    // the reset. ASSERT stops at the first mismatch instead of flooding the log.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            ASSERT_EQ (second.getSample (c, i), first.getSample (c, i)) << c << " " << i;
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (PressalaProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    PressalaAudioProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (PressalaProcessor, SavesEveryStateItAccepts)
{
    // The factory lets the check build fresh processors as it needs them.
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<PressalaAudioProcessor>(); }));
}
