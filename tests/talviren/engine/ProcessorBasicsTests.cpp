/*
 * Tests the processor's basics: its name and common overrides, the initial state of its parameter
 * tree and of each deck's live key analysis, its bus names, and which bus layouts it accepts. They
 * also check the sample-rate fallback in prepareToPlay and state save and restore. One round trip
 * compares every parameter's raw value between source and target, and another check shows that a
 * blob with a foreign root tag changes nothing. Two shared checks cover exact normalised values on
 * restore and whether every state the processor accepts can be saved again.
 */
#include "engine/MainPluginProcessor.h"

#include "shared/ParameterStateBlob.h"

#include "common/ProcessorChecks.h"
#include "common/StateRestoreChecks.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

using ProcessorChecks::layout;

// Takes the value in the parameter's own units, such as BPM or dB, and converts it to 0..1 through
// the parameter's range, so the change reaches listeners as a user edit would. The id must name an
// existing parameter.
void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (TalvirenProcessor, IdentityOverridesAndInitialState)
{
    MainPluginProcessor p;
    EXPECT_EQ (p.getName(), "Kelvora Talviren");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.0, false, false, false }));

    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (p.parameters.state.getProperty ("schema").toString(), "KelvoraTalviren.v0.3.8");
    // The rate is already 44100 before any prepareToPlay call.
    EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0);

    for (int d = 0; d < 4; ++d)
    {
        // Each of the four decks starts with live key -1, minor 0 and confidence 0.
        EXPECT_EQ (p.liveKeyAnalysis.liveKey[(size_t) d].load(), -1);
        EXPECT_EQ (p.liveKeyAnalysis.liveKeyMinor[(size_t) d].load(), 0);
        EXPECT_EQ (p.liveKeyAnalysis.liveKeyConfidence[(size_t) d].load(), 0.0f);
    }

    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Mic / Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());
}

// As the cases show, the output bus must exist and be mono or stereo. The input bus may be absent,
// disabled, mono or stereo, but quad input is refused.
TEST (TalvirenProcessor, BusLayoutRule)
{
    MainPluginProcessor p;
    struct Case { const char* name; juce::AudioProcessor::BusesLayout l; bool supported; };
    const Case cases[] = {
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono out, disabled in", layout ({ Set::disabled() }, { Set::mono() }), true },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), true },
        { "no input bus", layout ({}, { Set::stereo() }), true },
        { "5.1 out", layout ({ Set::stereo() }, { Set::create5point1() }), false },
        { "quad in", layout ({ Set::quadraphonic() }, { Set::stereo() }), false },
        { "disabled out", layout ({ Set::stereo() }, { Set::disabled() }), false },
        { "no output bus", layout ({ Set::stereo() }, {}), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.supported) << c.name;
}

TEST (TalvirenProcessor, NonPositiveSampleRateIsTreatedAs44100)
{
    MainPluginProcessor p;
    // A rate of zero or below falls back to 44100 instead of keeping the last rate, and a block
    // size of 0 is accepted. Only a positive rate is stored, together with its block size and two
    // prepared channels.
    p.prepareToPlay (0.0, 256);
    EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0);
    p.prepareToPlay (-48000.0, 0);
    EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0);
    p.prepareToPlay (48000.0, 128);
    EXPECT_DOUBLE_EQ (p.sampleRate, 48000.0);
    EXPECT_EQ (p.status().preparedBlockSize(), 128);
    EXPECT_EQ (p.status().preparedChannels(), 2);
}

TEST (TalvirenProcessor, StateRoundTripKeepsParametersAndSchema)
{
    MainPluginProcessor source;
    setPlain (source, "deckBBpm", 128.5f);
    setPlain (source, "deckCKeyTarget", 10.0f);
    setPlain (source, "hostSync", 0.0f);
    setPlain (source, "crossfader", 0.125f);
    setPlain (source, "pad8Gain", -9.0f);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);
    auto xml = ParameterStateBlob::parse (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("schema"), "KelvoraTalviren.v0.3.8");
    // One PARAM child per parameter, which matches the 100 parameters the layout declares.
    EXPECT_EQ (xml->getNumChildElements(), 100);

    MainPluginProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    // Every parameter's raw value in the target must equal the source's, not only the five set
    // above.
    for (auto* param : source.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param);
        EXPECT_FLOAT_EQ (*target.parameters.getRawParameterValue (withId->getParameterID()),
                         *source.parameters.getRawParameterValue (withId->getParameterID()))
            << withId->getParameterID();
    }
}

TEST (TalvirenProcessor, ForeignRootTagIsIgnored)
{
    MainPluginProcessor p;
    setPlain (p, "masterBpm", 133.0f);

    juce::MemoryBlock blob;
    // The root tag differs from "PARAMETERS", so the whole blob is ignored. masterBpm keeps the
    // 133 set before, and the schema property stays in place.
    juce::XmlElement other ("OTHER");
    other.createNewChildElement ("PARAM")->setAttribute ("id", "masterBpm");
    juce::AudioProcessor::copyXmlToBinary (other, blob);
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_NEAR (*p.parameters.getRawParameterValue ("masterBpm"), 133.0f, 1e-4f);
    EXPECT_EQ (p.parameters.state.getProperty ("schema").toString(), "KelvoraTalviren.v0.3.8");
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (TalvirenProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    MainPluginProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (TalvirenProcessor, SavesEveryStateItAccepts)
{
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<MainPluginProcessor>(); }));
}
