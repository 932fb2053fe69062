// The editor, built headless: layout bounds, texts, readability of the box
// row, bindings to the parameter tree, presets as host gestures, painting.

#include "PluginEditor.h"
#include "common/TypedTextCheck.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using Editor = KelvoraArpAudioProcessorEditor;

// Reads the unnormalised value from the tree, so a choice yields its index as a float.
float plain (KelvoraArpAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Converting to 0..1 and notifying as the host would reaches the editor's attachments; an unknown
// id is not checked and crashes the test.
void setPlain (KelvoraArpAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** Counts the change gestures a host would see, per parameter index. */
struct GestureCounter : juce::AudioProcessorListener
{
    // Keyed by parameter index, so begins.size() counts distinct parameters that opened a gesture.
    std::map<int, int> begins, ends;
    // Counts every value change, gesture or not; used to show that nothing was written.
    int changes = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
};
} // namespace

// The window is fixed at 720×430, and content spans 664 pixels between 28-pixel margins on each
// side.
TEST (ArpEditor, SizeAndLayout)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);

    EXPECT_EQ (e.getWidth(), 720);
    EXPECT_EQ (e.getHeight(), 430);
    EXPECT_FALSE (e.isResizable());

    EXPECT_EQ (e.titleLabel.getBounds(), juce::Rectangle<int> (28, 28, 664, 38));
    EXPECT_EQ (e.subtitleLabel.getBounds(), juce::Rectangle<int> (28, 66, 664, 26));

    // Captions and knobs keep their given widths: the knob row is 142 high
    // and the knobs take 630 of the 664 pixels.
    EXPECT_EQ (e.timeLabel.getBounds(), juce::Rectangle<int> (28, 180, 160, 22));
    // The captions are contiguous: 28+160 = 188, +160 = 348, +170 = 518, and +174 ends at 692, the
    // right margin.
    EXPECT_EQ (e.patternLabel.getBounds(), juce::Rectangle<int> (188, 180, 160, 22));
    EXPECT_EQ (e.velocityLabel.getBounds(), juce::Rectangle<int> (348, 180, 170, 22));
    EXPECT_EQ (e.performanceLabel.getBounds(), juce::Rectangle<int> (518, 180, 174, 22));

    // Three knobs of 100 and three of 110 make 630, leaving 34 of the 664 pixels free on the
    // right.
    const std::pair<juce::Slider*, int> knobs[] { { &e.octavesSlider, 100 }, { &e.gateSlider, 100 },
                                                  { &e.swingSlider, 100 },   { &e.fixedVelocitySlider, 110 },
                                                  { &e.humanizeSlider, 110 }, { &e.transposeSlider, 110 } };
    int x = 28;

    for (const auto& [knob, width] : knobs)
    {
        EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (x, 202, width, 142));
        x += width;
    }

    EXPECT_EQ (x - 28, 630);

    // The box row: 56 high at y 104, boxes left to right with 12-pixel gaps,
    // the toggles one above the other in the last column.
    for (auto* c : std::initializer_list<juce::Component*> { &e.presetBox, &e.rateBox, &e.patternBox, &e.velocityModeBox })
        EXPECT_EQ (c->getBounds().getY(), 104) << c->getName();

    // Only the preset box has a fixed width; the other boxes are checked only relative to their
    // left neighbour.
    EXPECT_EQ (e.presetBox.getBounds(), juce::Rectangle<int> (28, 104, 184, 56));
    EXPECT_EQ (e.rateBox.getX(), e.presetBox.getRight() + 12);
    EXPECT_EQ (e.patternBox.getX(), e.rateBox.getRight() + 12);
    EXPECT_EQ (e.velocityModeBox.getX(), e.patternBox.getRight() + 12);
    EXPECT_EQ (e.latchToggle.getX(), e.velocityModeBox.getRight() + 12);
    // withY (0) compares x, width and height while ignoring y, so the two toggles share a column
    // and a size.
    EXPECT_EQ (e.latchToggle.getBounds().withY (0), e.inputThruToggle.getBounds().withY (0));
    // Their union spans from the latch's x to the right margin and 104 to 160 vertically, so
    // together they fill the row.
    EXPECT_EQ (e.latchToggle.getBounds().getUnion (e.inputThruToggle.getBounds()),
               juce::Rectangle<int> (e.latchToggle.getX(), 104, 692 - e.latchToggle.getX(), 56));

    // Every child lies inside the window and has room.
    for (auto* child : e.getChildren())
    {
        // Each child must lie within the window, have a non-empty size, and be visible.
        EXPECT_TRUE (e.getLocalBounds().contains (child->getBounds())) << child->getName();
        EXPECT_FALSE (child->getBounds().isEmpty());
        EXPECT_TRUE (child->isVisible());
    }
}

// The room for text is derived from control sizes and font widths, not from rendering, so it runs
// headless.
TEST (ArpEditor, EveryBoxAndToggleTextFits)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);
    auto& lf = e.getLookAndFeel();

    // A combo box shows its text in a label 30 pixels narrower than the box,
    // with 5-pixel borders on each side.
    for (auto* box : { &e.presetBox, &e.rateBox, &e.patternBox, &e.velocityModeBox })
    {
        const auto font = lf.getComboBoxFont (*box);
        // For the 184-pixel preset box this leaves 144 pixels for each preset name and the
        // placeholder.
        const auto room = (float) box->getWidth() - 30.0f - 10.0f;
        // The placeholder is checked along with the items, since it is what shows before any
        // selection.
        juce::StringArray texts { box->getTextWhenNothingSelected() };

        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i));

        for (const auto& text : texts)
            EXPECT_LE (font.getStringWidthFloat (text), room) << text;
    }

    // A toggle draws its text right of the tick box (about 27 pixels).
    for (auto* toggle : { &e.latchToggle, &e.inputThruToggle })
    {
        // With height at least 24, 0.75 × height is at least 18, so this font is always 15 high.
        const juce::Font font (juce::jmin (15.0f, (float) toggle->getHeight() * 0.75f));
        // Subtracting 29 rather than the tick box's 27 leaves a margin of two pixels.
        EXPECT_LE (font.getStringWidthFloat (toggle->getButtonText()), (float) toggle->getWidth() - 29.0f)
            << toggle->getButtonText();
        EXPECT_GE (toggle->getHeight(), 24);
    }
}

TEST (ArpEditor, TextsAndControls)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);

    EXPECT_EQ (e.titleLabel.getText(), "Kelvora Arp");
    EXPECT_FLOAT_EQ (e.titleLabel.getFont().getHeight(), 30.0f);
    EXPECT_TRUE (e.titleLabel.getFont().isBold());
    EXPECT_EQ (e.titleLabel.findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ (e.subtitleLabel.getText(), "MIDI arpeggiator: place before any synth to turn held notes into patterns");
    EXPECT_EQ (e.subtitleLabel.findColour (juce::Label::textColourId), juce::Colours::lightgrey);

    const std::pair<juce::Label*, const char*> captions[] {
        { &e.timeLabel, "Time" }, { &e.patternLabel, "Pattern" }, { &e.velocityLabel, "Velocity" },
        { &e.performanceLabel, "Performance" }
    };

    for (const auto& [label, text] : captions)
    {
        EXPECT_EQ (label->getText(), text);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f);
        EXPECT_TRUE (label->getFont().isBold());
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xffffc7a8));
    }

    // Item IDs are index + 1, so item 5 has ID 6; selected ID 0 means none, which shows the
    // placeholder.
    EXPECT_EQ (e.presetBox.getNumItems(), 6);
    EXPECT_EQ (e.presetBox.getItemText (0), "Classic 1/16 Up");
    EXPECT_EQ (e.presetBox.getItemId (5), 6);
    EXPECT_EQ (e.presetBox.getItemText (5), "Slow Quarter Pulse");
    EXPECT_EQ (e.presetBox.getSelectedId(), 0);
    EXPECT_EQ (e.presetBox.getTextWhenNothingSelected(), "Load preset...");

    EXPECT_EQ (e.rateBox.getNumItems(), 6);
    EXPECT_EQ (e.rateBox.getItemText (2), "1/8T");
    EXPECT_EQ (e.patternBox.getItemText (6), "Chord Pulse");
    EXPECT_EQ (e.velocityModeBox.getItemText (2), "Accent");
    // The rate shows the tree's default, index 3 in the choice list.
    EXPECT_EQ (e.rateBox.getText(), "1/16");

    for (auto* box : { &e.presetBox, &e.rateBox, &e.patternBox, &e.velocityModeBox })
    {
        EXPECT_EQ (box->findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff171821));
        EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), juce::Colour (0xffff6b35));
    }

    for (auto* knob : { &e.octavesSlider, &e.gateSlider, &e.swingSlider, &e.fixedVelocitySlider, &e.humanizeSlider,
                        &e.transposeSlider })
    {
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob->isTextBoxEditable());
        EXPECT_EQ (knob->getTextBoxWidth(), 76);
        EXPECT_EQ (knob->getTextBoxHeight(), 22);
        EXPECT_EQ (knob->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xffff6b35));
        // Only the transpose knob carries a unit suffix; the others add none.
        EXPECT_EQ (knob->getTextValueSuffix(), knob == &e.transposeSlider ? " st" : "");
    }

    EXPECT_EQ (e.latchToggle.getButtonText(), "Latch held notes");
    EXPECT_EQ (e.inputThruToggle.getButtonText(), "Input thru");
}

TEST (ArpEditor, KnobTextsAndBindings)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);

    // The tree's default gate of 0.72 reads as a percentage, "72%".
    EXPECT_EQ (e.gateSlider.getTextFromValue (e.gateSlider.getValue()), "72%");
    EXPECT_EQ (e.octavesSlider.getTextFromValue (e.octavesSlider.getValue()), "1");

    setPlain (p, "swing", 0.65f);
    setPlain (p, "transpose", -12.0f);
    setPlain (p, "pattern", 4.0f);
    setPlain (p, "latch", 1.0f);
    // Attachments pass tree changes to their controls through the message loop, so it runs before
    // the controls are read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_EQ (e.swingSlider.getTextFromValue (e.swingSlider.getValue()), "65%");
    EXPECT_EQ (e.transposeSlider.getTextFromValue (e.transposeSlider.getValue()), "-12 st");
    // Pattern index 4 reads "As Played".
    EXPECT_EQ (e.patternBox.getText(), "As Played");
    EXPECT_TRUE (e.latchToggle.getToggleState());

    // Controls write back through their attachments; typed percentages too.
    e.gateSlider.setValue (e.gateSlider.getValueFromText ("35%"), juce::sendNotificationSync);
    e.rateBox.setSelectedItemIndex (5, juce::sendNotificationSync);
    e.inputThruToggle.setToggleState (true, juce::sendNotificationSync);
    e.fixedVelocitySlider.setValue (110.0, juce::sendNotificationSync);

    // The gate is stored as a fraction: "35%" is written as 0.35.
    EXPECT_NEAR (plain (p, "gate"), 0.35f, 1.0e-6f);
    EXPECT_FLOAT_EQ (plain (p, "rate"), 5.0f);
    EXPECT_FLOAT_EQ (plain (p, "inputThru"), 1.0f);
    EXPECT_FLOAT_EQ (plain (p, "fixedVelocity"), 110.0f);
}

// Each row lists, in field order, the plain values one preset writes; row i matches preset box
// item i.
TEST (ArpEditor, PresetsWriteTheirRowsAsHostGestures)
{
    struct Row
    {
        float rate, pattern, octaves, gate, swing, velocityMode, fixedVelocity, humanize, transpose, latch;
    };

    const Row rows[] {
        { 3, 0, 1, 0.72f, 0.0f, 0, 96, 0, 0, 0 },
        { 3, 2, 3, 0.64f, 0.1f, 2, 96, 3, 0, 0 },
        { 5, 0, 1, 0.48f, 0.0f, 1, 104, 2, -12, 0 },
        { 1, 6, 1, 0.82f, 0.08f, 0, 96, 4, 0, 1 },
        { 3, 5, 2, 0.58f, 0.0f, 0, 96, 8, 12, 0 },
        { 0, 6, 1, 0.9f, 0.0f, 1, 92, 0, 0, 1 },
    };

    // A fresh processor per preset keeps one preset's writes from hiding another's.
    for (int index = 0; index < 6; ++index)
    {
        KelvoraArpAudioProcessor p;
        Editor e (p);

        // Start far from every row, with input thru on.
        setPlain (p, "octaves", 4);
        setPlain (p, "fixedVelocity", 1);
        setPlain (p, "humanize", 20);
        setPlain (p, "transpose", 24);
        // inputThru starts at 1 and must end at 0, so the preset writes it too, making eleven
        // parameters with the ten row fields.
        setPlain (p, "inputThru", 1);

        GestureCounter gestures;
        p.addListener (&gestures);
        // A synchronous selection applies the preset before the listener is removed, so every
        // gesture is counted.
        e.presetBox.setSelectedItemIndex (index, juce::sendNotificationSync);
        p.removeListener (&gestures);

        const auto& r = rows[index];
        // Names the preset in any failure below.
        SCOPED_TRACE (Editor::presets[(size_t) index].name);
        EXPECT_EQ (e.presetBox.getText(), Editor::presets[(size_t) index].name);
        EXPECT_FLOAT_EQ (plain (p, "rate"), r.rate);
        EXPECT_FLOAT_EQ (plain (p, "pattern"), r.pattern);
        EXPECT_FLOAT_EQ (plain (p, "octaves"), r.octaves);
        EXPECT_NEAR (plain (p, "gate"), r.gate, 1.0e-6f);
        EXPECT_NEAR (plain (p, "swing"), r.swing, 1.0e-6f);
        EXPECT_FLOAT_EQ (plain (p, "velocityMode"), r.velocityMode);
        EXPECT_FLOAT_EQ (plain (p, "fixedVelocity"), r.fixedVelocity);
        EXPECT_FLOAT_EQ (plain (p, "humanize"), r.humanize);
        EXPECT_FLOAT_EQ (plain (p, "transpose"), r.transpose);
        EXPECT_FLOAT_EQ (plain (p, "latch"), r.latch);
        EXPECT_FLOAT_EQ (plain (p, "inputThru"), 0.0f);

        // One gesture per written parameter: all eleven.
        EXPECT_EQ (gestures.begins.size(), 11u);

        // Indices 0 to 10 assume the eleven written parameters are the processor's first eleven;
        // each must begin and end exactly once.
        for (int parameter = 0; parameter < 11; ++parameter)
        {
            EXPECT_EQ (gestures.begins[parameter], 1) << parameter;
            EXPECT_EQ (gestures.ends[parameter], 1) << parameter;
        }
    }
}

// -1 and 6 lie one step outside the six rows on either side; neither may begin a gesture or change
// a value.
TEST (ArpEditor, PresetIndexOutsideTheTableDoesNothing)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);
    setPlain (p, "transpose", 7);

    GestureCounter gestures;
    p.addListener (&gestures);
    e.applyPreset (-1);
    e.applyPreset (6);
    p.removeListener (&gestures);

    EXPECT_TRUE (gestures.begins.empty());
    EXPECT_EQ (gestures.changes, 0);
    EXPECT_FLOAT_EQ (plain (p, "transpose"), 7.0f);
}

TEST (ArpEditor, PaintsTheBackdropAndReopensClean)
{
    KelvoraArpAudioProcessor p;
    auto e = std::make_unique<Editor> (p);
    e->presetBox.setSelectedItemIndex (2, juce::sendNotificationSync);

    // A snapshot at scale 1.0 makes pixel coordinates match component coordinates.
    const auto image = e->createComponentSnapshot (e->getLocalBounds(), false, 1.0f);
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xff07080d));
    EXPECT_EQ (image.getPixelAt (e->getWidth() - 3, e->getHeight() - 3), juce::Colour (0xff07080d));

    // The panel's outline in the accent colour on the left edge, the gradient
    // inside it.
    const auto edge = image.getPixelAt (14, 215);
    EXPECT_GT (edge.getRed(), 150);
    EXPECT_GT (edge.getGreen(), 50);
    EXPECT_NE (image.getPixelAt (20, 400), juce::Colour (0xff07080d));

    // Closing and reopening rebuilds from the tree with nothing selected.
    e.reset();
    Editor reopened (p);
    EXPECT_EQ (reopened.presetBox.getSelectedId(), 0);
    EXPECT_FLOAT_EQ (plain (p, "rate"), 5.0f);
    EXPECT_EQ (reopened.rateBox.getText(), "1/32");
}

// Judged by the rows, a unit the parameter does not use ("20 ms", "5 dB") leaves the value at its
// start, while a bare number reads in the shown unit: "64" for gate gives 0.64.
TEST (ArpEditor, TextBoxesReadWhatTheyShowWithTypedUnits)
{
    KelvoraArpAudioProcessor p;
    Editor e (p);
    TypedTextCheck::check (p.parameters, {
        { "gate", e.gateSlider, "gate", 0.72f, "50%", 0.5f },
        { "gate", e.gateSlider, "gate", 0.72f, "64", 0.64f },
        { "gate", e.gateSlider, "gate", 0.72f, "20 ms", 0.72f },
        { "swing", e.swingSlider, "swing", 0.0f, "10 %", 0.1f },
        { "transpose", e.transposeSlider, "transpose", 0.0f, "-12 st", -12.0f },
        { "transpose", e.transposeSlider, "transpose", 0.0f, "+7", 7.0f },
        { "transpose", e.transposeSlider, "transpose", 0.0f, "5 dB", 0.0f },
        { "octaves", e.octavesSlider, "octaves", 1.0f, "3", 3.0f },
        { "fixed velocity", e.fixedVelocitySlider, "fixedVelocity", 96.0f, "100", 100.0f },
        { "humanize", e.humanizeSlider, "humanize", 0.0f, "5", 5.0f },
    });
}
