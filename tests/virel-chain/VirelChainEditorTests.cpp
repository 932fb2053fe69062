// The editor built headless: bounds, texts, bindings, presets, read-outs,
// and what the chain strip and the compass paint.

#include "VirelChainEditor.h"
#include "VirelChainTestHelpers.h"

#include "common/TestSignals.h"
#include "common/TypedTextCheck.h"

#include <gtest/gtest.h>

using namespace VirelTest;
using Rect = juce::Rectangle<int>;

namespace
{
// Each test gets a fresh processor and editor. The editor is declared second, so it is destroyed
// before the processor it points at. The dynamic_cast gives null if createEditor returns some
// other editor type, which SizeAndBounds asserts against.
struct VirelEditor : ::testing::Test
{
    VirelChainAudioProcessor processor;
    std::unique_ptr<VirelChainAudioProcessorEditor> editor { dynamic_cast<VirelChainAudioProcessorEditor*> (processor.createEditor()) };
};

/** Records parameter notifications and gestures as "<kind> <index>". */
struct HostLog : juce::AudioProcessorListener
{
    // Events are kept in arrival order and compared as a whole list, so the order of begin, set
    // and end matters as much as the events themselves.
    juce::StringArray events;

    // Only the parameter index is recorded and the new value is dropped. Tests read values
    // afterwards through plainValue.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("set " + juce::String (index)); }
    // This override is required because the listener base declares it pure. Non-parameter change
    // notifications are deliberately not recorded.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
};

// Tests compare exact colours, so each sample point has to land inside a flat fill where the
// colour is fully determined.
juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}
} // namespace

TEST_F (VirelEditor, SizeAndBounds)
{
    ASSERT_NE (editor, nullptr);
    // The editor has a fixed size of 860 by 640.
    EXPECT_EQ (editor->getWidth(), 860);
    EXPECT_EQ (editor->getHeight(), 640);

    // The read-outs take 54 pixels from the title column (see the editor).
    EXPECT_EQ (editor->titleLabel.getBounds(), Rect (28, 28, 306, 38));
    // The title and subtitle share the column from x 28 to 334, which is exactly where the preset
    // box begins.
    EXPECT_EQ (editor->subtitleLabel.getBounds(), Rect (28, 66, 306, 28));
    EXPECT_EQ (editor->presetBox.getBounds(), Rect (334, 46, 190, 46));
    // The style box starts 12 pixels after the preset box ends (334 + 190 = 524, then 536).
    EXPECT_EQ (editor->styleBox.getBounds(), Rect (536, 46, 180, 46));
    // The meter labels end at 726 + 106 = 832, which leaves a right margin of 28 to match the left
    // one.
    EXPECT_EQ (editor->inputMeterLabel.getBounds(), Rect (726, 28, 106, 28));
    EXPECT_EQ (editor->outputMeterLabel.getBounds(), Rect (726, 56, 106, 28));
    EXPECT_EQ (editor->inputSlider.getBounds(), Rect (30, 120, 88, 88));
    EXPECT_EQ (editor->outputSlider.getBounds(), Rect (30, 228, 88, 88));
    // The compass also ends at 134 + 698 = 832, and starts 16 pixels right of the input and output
    // knobs, which end at 118.
    EXPECT_EQ (editor->compass.getBounds(), Rect (134, 114, 698, 222));

    // These are the ten lower knobs in left-to-right order. The index into this array is the index
    // used in the x formula below.
    const juce::Slider* lower[] { &editor->cleanSlider, &editor->tuneSlider, &editor->controlSlider,
                                  &editor->toneSlider, &editor->airSlider, &editor->smoothSlider,
                                  &editor->glowSlider, &editor->widthSlider, &editor->spaceSlider,
                                  &editor->virelSlider };

    // Knob i sits at x 31 + 80i, so a 74-pixel knob is followed by a 6-pixel gap. For example, i =
    // 9 spans 751 to 825.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (lower[i]->getBounds(), Rect (31 + 80 * i, 418, 74, 116)) << i;

    // The longest read-out and the title fit their labels without squeezing.
    for (auto* label : { &editor->outputMeterLabel, &editor->titleLabel })
    {
        // The title is measured with its real text. The output meter is measured with the widest
        // string meterText yields, because the read-out floors at -100.0 dB and OUT is the longer
        // prefix.
        const auto text = label == &editor->titleLabel ? label->getText() : juce::String ("OUT -100.0 dB");
        // The available room is the label width minus its border insets, which is the space the
        // text is actually drawn in.
        const auto room = label->getBorderSize().subtractedFrom (label->getLocalBounds()).getWidth();
        EXPECT_LE (label->getFont().getStringWidthFloat (text), (float) room) << text;
    }
}

TEST_F (VirelEditor, TextsAndControls)
{
    EXPECT_EQ (editor->titleLabel.getText(), "Kelvora Virel Chain");
    EXPECT_FLOAT_EQ (editor->titleLabel.getFont().getHeight(), 30.0f);
    EXPECT_TRUE (editor->titleLabel.getFont().isBold());
    // CharPointer_UTF8 makes the escaped byte run count as one character rather than three
    // separate chars.
    EXPECT_EQ (editor->subtitleLabel.getText(),
               juce::String (juce::CharPointer_UTF8 ("From raw vocal to virel vocal \xe2\x80\x94 Virel Chain Lite internal scaffold")));

    // There are eleven presets with IDs running from index + 1, since ComboBox reserves ID 0 for
    // "nothing selected". A fresh editor shows no preset and the placeholder text.
    EXPECT_EQ (editor->presetBox.getNumItems(), 11);
    EXPECT_EQ (editor->presetBox.getItemText (0), "Industry Lead");
    EXPECT_EQ (editor->presetBox.getItemText (10), "Phone Recording Polish");
    EXPECT_EQ (editor->presetBox.getItemId (10), 11);
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "Load preset...");

    // Selected ID 1 is index 0, matching the style parameter's default choice index of 0.
    ASSERT_EQ (editor->styleBox.getNumItems(), 10);
    EXPECT_EQ (editor->styleBox.getItemText (3), "Persian/World Pop");
    EXPECT_EQ (editor->styleBox.getItemId (9), 10);
    EXPECT_EQ (editor->styleBox.getSelectedId(), 1);

    const char* names[] { "Input", "Output", "Clean", "Tune*", "Control", "Tone",
                          "Air", "Smooth", "Glow", "Width", "Space", "Virel" };
    // The names array follows the order of knobs(): Input, Output, then the lower row from Clean
    // to Virel.
    const auto knobs = editor->knobs();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& s = *knobs[i];
        EXPECT_EQ (s.getName(), names[i]);
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getTextBoxWidth(), 74);
        EXPECT_EQ (s.getTextBoxHeight(), 22);
        // Only the first two knobs, the Input and Output gains, carry a dB suffix.
        EXPECT_EQ (s.getTextValueSuffix(), i < 2 ? " dB" : "");
        EXPECT_TRUE (s.isVisible());
    }

    // Slider text uses two decimals plus the suffix, so -3.5 shows as -3.50 dB.
    EXPECT_EQ (editor->inputSlider.getTextFromValue (-3.5), "-3.50 dB");
}

TEST_F (VirelEditor, ControlsAreBoundToTheParameterTree)
{
    const char* ids[] { "input", "output", "clean", "tune", "control", "tone",
                        "air", "smooth", "glow", "width", "space", "virel" };
    const auto knobs = editor->knobs();

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& s = *knobs[i];
        // Parameters are looked up by ID in the same order as knobs(), so each slider is paired
        // with the parameter it should be attached to.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (ids[i]));
        ASSERT_NE (parameter, nullptr);

        EXPECT_DOUBLE_EQ (s.getMinimum(), parameter->range.start) << ids[i];
        EXPECT_DOUBLE_EQ (s.getMaximum(), parameter->range.end) << ids[i];
        EXPECT_FLOAT_EQ ((float) s.getValue(), parameter->get()) << ids[i];

        // Knob to parameter, parameter to knob.
        s.setValue (s.getMinimum() + 0.25 * (s.getMaximum() - s.getMinimum()), juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (processor, ids[i]), s.getValue(), 1.0e-4) << ids[i];

        // This checks the opposite direction: a host-style write to the maximum must move the
        // attached slider.
        setParam (processor, ids[i], parameter->range.end);
        EXPECT_DOUBLE_EQ (s.getValue(), parameter->range.end) << ids[i];
    }

    // Style box IDs are choice index + 1. So ID 9 stores choice 8, and writing choice 2 selects ID
    // 3.
    editor->styleBox.setSelectedId (9, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (processor, "style"), 8.0f);
    setParam (processor, "style", 2.0f);
    EXPECT_EQ (editor->styleBox.getSelectedId(), 3);
}

TEST_F (VirelEditor, PresetsWriteTheirValuesAsHostGestures)
{
    // The thirteen values follow parameter order, with the style choice index stored as a float in
    // the first slot.
    struct Row { const char* name; float values[13]; };
    // style, input, output, clean, tune, control, tone, air, smooth, glow, width, space, virel
    const Row rows[] = {
        { "Industry Lead",          { 0, 0.0f, -0.5f, 0.58f, 0.0f, 0.64f, 0.52f, 0.55f, 0.44f, 0.38f, 0.28f, 0.22f, 0.6f } },
        { "Hard Tune Hook",         { 7, 0.0f, -1.0f, 0.45f, 0.35f, 0.7f, 0.45f, 0.6f, 0.38f, 0.44f, 0.34f, 0.2f, 0.72f } },
        { "Silk Lead",              { 1, 0.0f, -0.5f, 0.62f, 0.0f, 0.52f, 0.58f, 0.48f, 0.52f, 0.3f, 0.2f, 0.28f, 0.52f } },
        { "Radio Lead",             { 2, 0.0f, -0.8f, 0.58f, 0.0f, 0.66f, 0.5f, 0.7f, 0.48f, 0.36f, 0.24f, 0.22f, 0.64f } },
        { "Persian Pop Lead",       { 3, 0.0f, -0.7f, 0.55f, 0.0f, 0.58f, 0.54f, 0.56f, 0.5f, 0.34f, 0.2f, 0.3f, 0.56f } },
        { "Podcast Clean",          { 5, 0.0f, -1.5f, 0.72f, 0.0f, 0.42f, 0.44f, 0.3f, 0.6f, 0.1f, 0.0f, 0.06f, 0.3f } },
        { "Demo Vocal Fix",         { 8, 1.5f, -1.0f, 0.78f, 0.0f, 0.6f, 0.38f, 0.48f, 0.56f, 0.22f, 0.12f, 0.1f, 0.46f } },
        { "Noisy Room Rescue",      { 8, 2.0f, -1.5f, 0.9f, 0.0f, 0.5f, 0.4f, 0.36f, 0.62f, 0.12f, 0.06f, 0.04f, 0.36f } },
        { "Thin Vocal Repair",      { 8, 1.0f, -0.8f, 0.52f, 0.0f, 0.48f, 0.72f, 0.62f, 0.38f, 0.28f, 0.16f, 0.12f, 0.42f } },
        { "Harsh Mic Smooth",       { 8, 0.0f, -1.2f, 0.64f, 0.0f, 0.52f, 0.36f, 0.28f, 0.82f, 0.08f, 0.08f, 0.08f, 0.34f } },
        { "Phone Recording Polish", { 8, 2.5f, -1.8f, 0.76f, 0.0f, 0.55f, 0.42f, 0.4f, 0.7f, 0.18f, 0.1f, 0.05f, 0.4f } },
    };
    const char* ids[] { "style", "input", "output", "clean", "tune", "control", "tone",
                        "air", "smooth", "glow", "width", "space", "virel" };

    // For each parameter index 0 to 12 the host should see begin, set, end in that order. So a
    // preset wraps every write in its own gesture and writes style first.
    juce::StringArray expectedEvents;
    for (int index = 0; index < 13; ++index)
        expectedEvents.addArray ({ "begin " + juce::String (index), "set " + juce::String (index), "end " + juce::String (index) });

    for (int preset = 0; preset < 11; ++preset)
    {
        // Start from values no preset uses, so every write shows.
        for (auto* id : ids)
            setParam (processor, id, 0.999f);

        // The listener is attached only around the selection, so the 0.999 setup writes above are
        // not logged.
        HostLog log;
        processor.addListener (&log);
        // Selecting by index with a synchronous notification triggers the combo's change handling,
        // which applies the preset before this call returns.
        editor->presetBox.setSelectedItemIndex (preset, juce::sendNotificationSync);
        processor.removeListener (&log);

        const auto& row = rows[preset];
        EXPECT_EQ (editor->presetBox.getText(), row.name);
        EXPECT_EQ (log.events, expectedEvents) << row.name;

        for (int i = 0; i < 13; ++i)
            EXPECT_NEAR (plainValue (processor, ids[i]), row.values[i], 1.0e-5f) << row.name << " " << ids[i];

        // The knobs and the style box follow.
        EXPECT_NEAR (editor->tuneSlider.getValue(), row.values[4], 1.0e-5) << row.name;
        // The style box selection follows the preset's style, as index = stored choice.
        EXPECT_EQ (editor->styleBox.getSelectedItemIndex(), (int) row.values[0]) << row.name;
    }

    // Outside the table nothing happens.
    const auto before = plainValue (processor, "virel");
    HostLog log;
    processor.addListener (&log);
    // applyPreset takes a 0-based row index. Both -1 and 11 fall outside the eleven rows and must
    // change nothing.
    editor->applyPreset (-1);
    editor->applyPreset (11);
    processor.removeListener (&log);
    EXPECT_TRUE (log.events.isEmpty());
    // Exact equality is used here because no write should have touched the value.
    EXPECT_EQ (plainValue (processor, "virel"), before);
}

TEST_F (VirelEditor, LevelReadOuts)
{
    struct Case { float level; const char* text; };
    // For example, 0.5 reads -6.0 because 20·log10(0.5) ≈ -6.02. Zero, negative and very small
    // levels (0.000009 would be about -100.9 dB) all floor at -100.0.
    const Case cases[] = {
        { 0.0f, "IN -100.0 dB" },
        { -1.0f, "IN -100.0 dB" },
        { 0.000009f, "IN -100.0 dB" },
        { 0.0001f, "IN -79.9 dB" },
        { 0.5f, "IN -6.0 dB" },
        { 0.998f, "IN 0.0 dB" },
        { 1.0f, "IN 0.0 dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VirelChainAudioProcessorEditor::meterText ("IN ", c.level), c.text) << c.level;

    // The timer callback is invoked directly, so the labels update without a running message loop.
    // Fresh meters are zero and read at the floor.
    editor->timerCallback();
    EXPECT_EQ (editor->inputMeterLabel.getText(), "IN -100.0 dB");
    EXPECT_EQ (editor->outputMeterLabel.getText(), "OUT -100.0 dB");

    // A steady half-scale sine reads -6 dB at the input once the meter settles.
    processor.setRateAndBufferSizeDetails (48000.0, 480);
    // Without preparing, the processor has no delay lines or working sample rate.
    processor.prepareToPlay (48000.0, 480);
    // One second of a 1 kHz sine at amplitude 0.5 is fed in 100 blocks of 480 samples.
    render (processor, TestSignals::sine (2, 48000, 1000.0, 48000.0, 0.5f), 480);
    editor->timerCallback();
    EXPECT_EQ (editor->inputMeterLabel.getText(), "IN -6.0 dB");
    // Only the sign of the output read-out is checked, since its level depends on every stage of
    // the chain.
    EXPECT_TRUE (editor->outputMeterLabel.getText().startsWith ("OUT -"));
}

TEST_F (VirelEditor, ChainStripMarksTune)
{
    // A snapshot of the whole editor is taken at scale 1, so image pixels match component
    // coordinates.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    // Boxes of 84 pixels with gaps of 6 from x 28, y 322..364.
    EXPECT_EQ (pixel (image, 35, 355), juce::Colour (0xff1c2232)) << "Clean box";
    // Box k spans x 28 + 90k to 28 + 90k + 84. The samples fall 7 or 8 pixels into boxes 0, 1, 2
    // and 8. Only the Tune box uses the different fill.
    EXPECT_EQ (pixel (image, 125, 355), juce::Colour (0xff3b3145)) << "Tune box";
    EXPECT_EQ (pixel (image, 215, 355), juce::Colour (0xff1c2232)) << "Control box";
    EXPECT_EQ (pixel (image, 28 + 8 * 90 + 8, 355), juce::Colour (0xff1c2232)) << "Finish box";
}

TEST_F (VirelEditor, EditorCanBeRebuilt)
{
    // The old editor is destroyed before the new one is made from the same processor. The preset
    // box still starts unselected, so the selection is not carried over by the processor.
    editor.reset();
    editor.reset (dynamic_cast<VirelChainAudioProcessorEditor*> (processor.createEditor()));
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
}

TEST (VirelCompass, NodeRadius)
{
    struct Case { float value; float radius; };
    // The cases fit a radius of 8 + 16v with v held within 0 to 1. For example, 0.5 gives 16,
    // while -0.5 and 3 land on the ends, 8 and 24.
    const Case cases[] = { { 0.0f, 8.0f }, { -0.5f, 8.0f }, { 0.5f, 16.0f }, { 1.0f, 24.0f }, { 3.0f, 24.0f } };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (VocalOrvinCompass::nodeRadius (c.value), c.radius) << c.value;
}

TEST (VirelCompass, NodesGrowWithTheirMeters)
{
    VirelChainAudioProcessor processor;
    // A standalone compass with a fresh processor starts with all meters at zero.
    VocalOrvinCompass compass (processor);
    compass.setSize (698, 222);

    // w 682, h 206, R 57.68, centre (349, 111).
    const juce::Colour tune (0xff7dd3fc), control (0xff62f5c8), finish (0xfffacc15), smooth (0xfff472b6);

    auto quiet = compass.createComponentSnapshot (compass.getLocalBounds(), true, 1.0f);
    // The four nodes sit above, right of, below and left of the centre, about R away from it (111
    // - 53 = 58, 406 - 349 = 57).
    EXPECT_EQ (pixel (quiet, 349, 53), tune);
    EXPECT_EQ (pixel (quiet, 406, 111), control);
    EXPECT_EQ (pixel (quiet, 349, 168), finish);
    EXPECT_EQ (pixel (quiet, 291, 111), smooth);
    // The point (349, 73) is 20 pixels below the Tune node's centre. That is outside a radius of 8
    // but inside 24, so it separates the quiet node from the full one.
    EXPECT_NE (pixel (quiet, 349, 73), tune) << "a quiet node is 8 pixels across the radius";

    // A Tune level of 1 grows that node to radius 24. A control reduction of -1 is below the
    // radius range, so the node stays at 8 and a point 12 pixels right of its centre is not
    // painted in its colour.
    processor.meters.tuneLevel.store (1.0f);
    processor.meters.controlReduction.store (-1.0f);
    auto loud = compass.createComponentSnapshot (compass.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (pixel (loud, 349, 73), tune) << "a full node reaches 24 pixels";
    EXPECT_NE (pixel (loud, 406 + 12, 111), control) << "a negative meter draws the smallest node";
}

TEST_F (VirelEditor, TextBoxesReadWhatTheyShowWithTypedUnits)
{
    auto& e = *editor;
    // As the rows show, a percent is read as a fraction on unit knobs ("75%" gives 0.75). A bare
    // number is taken as the plain value. Unrecognised or mismatched units leave the start value
    // in place ("5 ms" on Space, "50%" on Input). "dB" is accepted with or without a space.
    TypedTextCheck::check (processor.parameters, {
        { "clean", e.cleanSlider, "clean", 0.55f, "75%", 0.75f },
        { "clean", e.cleanSlider, "clean", 0.55f, "0.3", 0.3f },
        { "virel", e.virelSlider, "virel", 0.5f, "12.5 %", 0.125f },
        { "space", e.spaceSlider, "space", 0.22f, "5 ms", 0.22f },
        { "input", e.inputSlider, "input", 0.0f, "-6 dB", -6.0f },
        { "input", e.inputSlider, "input", 0.0f, "4.5", 4.5f },
        { "input", e.inputSlider, "input", 0.0f, "50%", 0.0f },
        { "output", e.outputSlider, "output", 0.0f, "-1.5dB", -1.5f },
    });
}
