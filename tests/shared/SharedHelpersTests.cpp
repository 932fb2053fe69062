#include "shared/AudioMath.h"
#include "shared/FloatParam.h"
#include "shared/LabelHelpers.h"
#include "shared/MacroController.h"
#include "shared/SuiteAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class GestureProcessor : public kelvora::SuiteAudioProcessor
{
public:
    GestureProcessor()
        : SuiteAudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               { 0.75, true, false, false }),
          tree (*this, nullptr, "PARAMETERS", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (kelvora::floatParam ("gain", "Gain", -60.0f, 6.0f, 0.0f, "dB"));
        return l;
    }

    const juce::String getName() const override { return "Gesture"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

struct GestureLog : juce::AudioProcessorListener
{
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("set " + juce::String (index) + " " + juce::String (value, 4));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }
};
} // namespace

TEST (FloatParam, LinearRangeWithThousandthStepsAndVersionOne)
{
    auto p = kelvora::floatParam ("limiterCeiling", "Limiter Ceiling", -12.0f, -0.1f, -1.0f, "dB");
    EXPECT_EQ (p->getParameterID(), "limiterCeiling");
    EXPECT_EQ (p->getVersionHint(), 1);
    EXPECT_EQ (p->getLabel(), "dB");
    EXPECT_FLOAT_EQ (p->range.interval, 0.001f);
    EXPECT_FLOAT_EQ (p->range.skew, 1.0f);
    EXPECT_FALSE (p->range.symmetricSkew);
    EXPECT_FLOAT_EQ (p->get(), -1.0f);
    // Values snap to the 0.001 grid counted from the minimum and never pass the maximum.
    EXPECT_NEAR (p->convertFrom0to1 (p->convertTo0to1 (-3.00049f)), -3.0f, 1e-5f);
    EXPECT_NEAR (p->convertFrom0to1 (p->convertTo0to1 (5.0f)), -0.1f, 1e-5f);
}

TEST (MacroController, WritesOneGestureWithHostNotificationAndSkipsBadInput)
{
    GestureProcessor processor;
    GestureLog log;
    processor.addListener (&log);

    MacroController::setParameterValue (processor.tree, "gain", -6.0f);
    MacroController::setParameterValue (processor.tree, "missing", 1.0f);
    MacroController::setParameterValue (processor.tree, "gain", std::numeric_limits<float>::quiet_NaN());
    MacroController::setParameterValue (processor.tree, "gain", 100.0f); // snapped to the top of the range

    processor.removeListener (&log);

    const auto expected = juce::StringArray { "begin 0", "set 0 " + juce::String (54.0f / 66.0f, 4), "end 0",
                                              "begin 0", "set 0 1.0000", "end 0" };
    EXPECT_EQ (log.events, expected);
    EXPECT_FLOAT_EQ (processor.tree.getRawParameterValue ("gain")->load(), 6.0f);
}

TEST (LabelHelpers, PercentTextRoundsHalvesAwayFromZeroAndParsesBack)
{
    struct Case { double value; const char* text; };
    for (auto c : { Case { 0.72, "72%" }, Case { 0.005, "1%" }, Case { -0.005, "-1%" }, Case { 0.0, "0%" },
                    Case { 1.0, "100%" }, Case { 0.824, "82%" } })
        EXPECT_EQ (kelvora::percentTextFromValue (c.value), c.text) << c.value;

    for (const auto* text : { "72%", "72 %", " 72", "72" })
        EXPECT_DOUBLE_EQ (kelvora::percentValueFromText (text), 0.72) << text;
}

TEST (LabelHelpers, SetupLabelStylesAndAddsTheCaption)
{
    juce::Component owner;
    juce::Label label;
    kelvora::setupLabel (owner, label, "Time", 14.0f);

    EXPECT_EQ (label.getText(), "Time");
    EXPECT_TRUE (label.getFont().isBold());
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffffc7a8));
    EXPECT_EQ (label.getParentComponent(), &owner);
    EXPECT_TRUE (label.isVisible());
}

TEST (SuiteAudioProcessor, SingleProgramOverridesAndTraits)
{
    GestureProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getProgramName (0), juce::String());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.75);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
}

TEST (AudioMath, RatesLevelsLoopsAndStraySamples)
{
    const auto inf = std::numeric_limits<double>::infinity();

    for (const auto rate : { 0.0, -48000.0, inf, -inf, std::nan ("") })
        EXPECT_EQ (kelvora::usableSampleRate (rate), 44100.0) << rate;

    EXPECT_EQ (kelvora::usableSampleRate (96000.0), 96000.0);

    EXPECT_FLOAT_EQ (kelvora::decibelsToGain (-6.0f), 0.5011872f);
    EXPECT_EQ (kelvora::decibelsToGain (-100.0f), 0.0f);
    EXPECT_GT (kelvora::decibelsToGain (-119.0f, -120.0f), 0.0f);
    EXPECT_EQ (kelvora::decibelsToGain (std::nanf ("")), 0.0f);

    EXPECT_DOUBLE_EQ (kelvora::wrap (-1.0, 10.0), 9.0);
    EXPECT_DOUBLE_EQ (kelvora::wrap (25.0, 10.0), 5.0);
    EXPECT_LT (kelvora::wrap (-1.0e-17, 10.0), 10.0);

    float left[] = { std::nanf (""), std::numeric_limits<float>::infinity(), -3.0e9f, 0.25f };
    float right[] = { 0.5f, -std::numeric_limits<float>::infinity(), 2.0f, -0.25f };
    float* channels[] = { left, right };
    kelvora::sanitiseChannels (channels, 2, 4, 1.0e6f);

    EXPECT_EQ (left[0], 0.0f);
    EXPECT_EQ (left[1], 0.0f);
    EXPECT_EQ (left[2], -1.0e6f);
    EXPECT_EQ (left[3], 0.25f);
    EXPECT_EQ (right[1], 0.0f);
    EXPECT_EQ (right[2], 2.0f);
}
