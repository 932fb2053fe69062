/*
 * Checks the shared helpers against a minimal processor: the float parameter factory's range and
 * snapping, the macro controller's host-notified parameter writes, unit text formatting and
 * parsing, label styling, the single-program processor base, and the audio math guards for rates,
 * decibels, wrapping and non-finite samples. GestureProcessor supplies a value tree with one
 * parameter. GestureLog records every listener callback as a string, so a test can compare the
 * exact order of gesture begin, set and end events.
 */
#include "shared/AudioMath.h"
#include "shared/FloatParam.h"
#include "shared/LabelHelpers.h"
#include "shared/MacroController.h"
#include "shared/SuiteAudioProcessor.h"
#include "shared/TypedValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
class GestureProcessor : public kelvora::SuiteAudioProcessor
{
public:
    // The traits test expects a 0.75 s tail, MIDI in, no MIDI out and no MIDI effect, matching
    // this list in order. The tree is initialised after the base, and its only parameter takes
    // index 0.
    GestureProcessor()
        : SuiteAudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                               { 0.75, true, false, false }),
          tree (*this, nullptr, "PARAMETERS", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        // With a range of -60 to 6 dB, a write of -6 dB normalises to (-6 + 60) / 66 = 54/66 ≈
        // 0.8182, the value the macro test expects in its log.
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

// Collects listener callbacks in the order they arrive, so a whole gesture sequence can be
// compared with one StringArray equality.
struct GestureLog : juce::AudioProcessorListener
{
    juce::StringArray events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Listeners receive the normalised 0..1 value, printed to four decimals, so a write at the
        // top of the range appears as "1.0000".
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
    // A 0.001 interval with no skew gives a linear range whose snapping grid starts at the
    // minimum.
    EXPECT_FLOAT_EQ (p->range.interval, 0.001f);
    EXPECT_FLOAT_EQ (p->range.skew, 1.0f);
    EXPECT_FALSE (p->range.symmetricSkew);
    EXPECT_FLOAT_EQ (p->get(), -1.0f);
    // Values snap to the 0.001 grid counted from the minimum and never pass the maximum.
    EXPECT_NEAR (p->convertFrom0to1 (p->convertTo0to1 (-3.00049f)), -3.0f, 1e-5f);
    // 5.0 lies above the -0.1 maximum, so the round trip clamps it to -0.1.
    EXPECT_NEAR (p->convertFrom0to1 (p->convertTo0to1 (5.0f)), -0.1f, 1e-5f);
}

TEST (MacroController, WritesOneGestureWithHostNotificationAndSkipsBadInput)
{
    GestureProcessor processor;
    GestureLog log;
    processor.addListener (&log);

    MacroController::setParameterValue (processor.tree, "gain", -6.0f);
    // An unknown parameter ID and a NaN value each leave no event at all, which is why the
    // expected log holds only two begin/set/end triples.
    MacroController::setParameterValue (processor.tree, "missing", 1.0f);
    MacroController::setParameterValue (processor.tree, "gain", std::numeric_limits<float>::quiet_NaN());
    MacroController::setParameterValue (processor.tree, "gain", 100.0f); // snapped to the top of the range

    processor.removeListener (&log);

    const auto expected = juce::StringArray { "begin 0", "set 0 " + juce::String (54.0f / 66.0f, 4), "end 0",
                                              "begin 0", "set 0 1.0000", "end 0" };
    EXPECT_EQ (log.events, expected);
    // The raw value is in plain dB, so the clamped write reads back as 6.0.
    EXPECT_FLOAT_EQ (processor.tree.getRawParameterValue ("gain")->load(), 6.0f);
}

TEST (LabelHelpers, PercentTextRoundsHalvesAwayFromZeroAndReadsBack)
{
    struct Case { double value; const char* text; };
    // 0.005 and -0.005 give "1%" and "-1%", showing that halves round away from zero; 0.824 rounds
    // down to "82%".
    for (auto c : { Case { 0.72, "72%" }, Case { 0.005, "1%" }, Case { -0.005, "-1%" }, Case { 0.0, "0%" },
                    Case { 1.0, "100%" }, Case { 0.824, "82%" } })
    {
        EXPECT_EQ (kelvora::percentTextFromValue (c.value), c.text) << c.value;
        // Reading the text back as percentOfOne must give the rounded fraction, e.g. "82%" gives
        // round(82.4) / 100 = 0.82. The -99 fallback makes an unreadable text fail the comparison.
        EXPECT_NEAR (kelvora::TypedValue::read (c.text, kelvora::TypedValue::Unit::percentOfOne).value_or (-99.0),
                     std::round (c.value * 100.0) / 100.0, 1e-12) << c.text;
    }
}

TEST (TypedValue, ReadsTheBoxUnitAndConvertsTheOnesAPersonTypes)
{
    using kelvora::TypedValue::Unit;
    struct Case { const char* text; Unit unit; double expected; };
    // The cases show that each unit also accepts the suffixes of related units and converts them,
    // e.g. "20 ms" gives 0.02 seconds, "0.2 kHz" gives 200 Hz and "-6.0206 dB" gives a linear gain
    // of 0.5. A comma decimal and a missing leading zero are read as well.
    const Case readable[] = {
        { "0.25", Unit::fraction, 0.25 },        { "75%", Unit::fraction, 0.75 },        { " 75 % ", Unit::fraction, 0.75 },
        { "72", Unit::percentOfOne, 0.72 },      { "72%", Unit::percentOfOne, 0.72 },    { "50", Unit::percent, 50.0 },
        { "50 %", Unit::percent, 50.0 },         { "-6", Unit::decibels, -6.0 },         { "-6 dB", Unit::decibels, -6.0 },
        { "+3DB", Unit::decibels, 3.0 },         { "\xe2\x88\x92" "12 db", Unit::decibels, -12.0 },
        { "0.5", Unit::linearGain, 0.5 },        { "-6.0206 dB", Unit::linearGain, 0.5 }, { "82%", Unit::linearGain, 0.82 },
        { "0.02", Unit::seconds, 0.02 },         { "20 ms", Unit::seconds, 0.02 },       { "0.5 s", Unit::seconds, 0.5 },
        { "20ms", Unit::seconds, 0.02 },         { "3", Unit::milliseconds, 3.0 },       { "0.25 s", Unit::milliseconds, 250.0 },
        { "3 ms", Unit::milliseconds, 3.0 },     { "120 Hz", Unit::hertz, 120.0 },       { "0.2 kHz", Unit::hertz, 200.0 },
        { "-12 st", Unit::semitones, -12.0 },    { "7 semitones", Unit::semitones, 7.0 }, { "6:1", Unit::ratio, 6.0 },
        { "6 : 1", Unit::ratio, 6.0 },           { "4", Unit::plain, 4.0 },              { "0,5", Unit::fraction, 0.5 },
        { ".5", Unit::fraction, 0.5 },
    };

    for (const auto& c : readable)
    {
        // Each case is converted with fromUTF8, so a multibyte sequence is read as characters
        // rather than as separate bytes.
        const auto value = kelvora::TypedValue::read (juce::String::fromUTF8 (c.text), c.unit);
        // ASSERT stops the test at the first unreadable case, so the empty optional on the next
        // line is never dereferenced.
        ASSERT_TRUE (value.has_value()) << c.text;
        EXPECT_NEAR (*value, c.expected, 1e-4) << c.text;
    }

    // A unit that does not fit the box, or no number at all, is not read.
    const std::pair<const char*, Unit> unreadable[] = {
        { "50%", Unit::decibels }, { "20 ms", Unit::hertz }, { "1 dB", Unit::seconds }, { "3 st", Unit::plain },
        { "abc", Unit::fraction }, { "", Unit::decibels }, { "-", Unit::decibels }, { "1.2.3", Unit::plain },
        { "5 furlongs", Unit::milliseconds }, { "2 kHz", Unit::percent },
    };

    // Each pair must be refused, either because its unit suffix does not fit the requested unit or
    // because it holds no single number.
    for (const auto& [text, unit] : unreadable)
        EXPECT_FALSE (kelvora::TypedValue::read (text, unit).has_value()) << text;

    // A slider keeps its value when the text cannot be read.
    juce::Slider slider;
    slider.setRange (-24.0, 12.0, 0.1);
    slider.setValue (-3.0);
    // Formats to one decimal with a " dB" suffix. An unreadable text leaves the slider's current
    // value in place.
    kelvora::TypedValue::showAndRead (slider, Unit::decibels, 1);
    // -0.02 rounds to zero at one decimal and is shown without a minus sign.
    EXPECT_EQ (slider.getTextFromValue (-0.02), "0.0 dB");
    EXPECT_EQ (slider.getTextFromValue (-6.04), "-6.0 dB");
    // "50%" does not fit decibels, so the slider's current value of -3.0 is returned.
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("50%"), -3.0);
    EXPECT_DOUBLE_EQ (slider.getValueFromText ("-9.5 dB"), -9.5);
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
    // Besides styling, setupLabel adds the label to the owner and makes it visible.
    EXPECT_EQ (label.getParentComponent(), &owner);
    EXPECT_TRUE (label.isVisible());
}

TEST (SuiteAudioProcessor, SingleProgramOverridesAndTraits)
{
    GestureProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // Only program 0 exists, so the request is ignored and 0 stays current.
    p.setCurrentProgram (3);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), juce::String());
    // Renaming is ignored, and the name stays empty.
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

    // Zero, negative, infinite and NaN rates each fall back to 44100.
    for (const auto rate : { 0.0, -48000.0, inf, -inf, std::nan ("") })
        EXPECT_EQ (kelvora::usableSampleRate (rate), 44100.0) << rate;

    EXPECT_EQ (kelvora::usableSampleRate (96000.0), 96000.0);

    // 10^(-6/20) ≈ 0.5011872.
    EXPECT_FLOAT_EQ (kelvora::decibelsToGain (-6.0f), 0.5011872f);
    // With the default floor, -100 dB gives exactly zero; passing -120 as the floor lets -119
    // through as a small positive gain.
    EXPECT_EQ (kelvora::decibelsToGain (-100.0f), 0.0f);
    EXPECT_GT (kelvora::decibelsToGain (-119.0f, -120.0f), 0.0f);
    EXPECT_EQ (kelvora::decibelsToGain (std::nanf ("")), 0.0f);

    // wrap maps into [0, period): -1 becomes 9 and 25 becomes 5.
    EXPECT_DOUBLE_EQ (kelvora::wrap (-1.0, 10.0), 9.0);
    EXPECT_DOUBLE_EQ (kelvora::wrap (25.0, 10.0), 5.0);
    // Adding 10 to -1e-17 rounds to exactly 10 in double precision, so the result must still come
    // out below the period.
    EXPECT_LT (kelvora::wrap (-1.0e-17, 10.0), 10.0);

    float left[] = { std::nanf (""), std::numeric_limits<float>::infinity(), -3.0e9f, 0.25f };
    float right[] = { 0.5f, -std::numeric_limits<float>::infinity(), 2.0f, -0.25f };
    float* channels[] = { left, right };
    // Two channels of four samples with a limit of 1e6: non-finite samples become 0, out-of-range
    // samples are clamped to ±1e6, and in-range samples are kept.
    kelvora::sanitiseChannels (channels, 2, 4, 1.0e6f);

    EXPECT_EQ (left[0], 0.0f);
    EXPECT_EQ (left[1], 0.0f);
    EXPECT_EQ (left[2], -1.0e6f);
    EXPECT_EQ (left[3], 0.25f);
    EXPECT_EQ (right[1], 0.0f);
    EXPECT_EQ (right[2], 2.0f);
}
