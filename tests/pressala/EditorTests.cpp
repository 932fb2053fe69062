/*
 * Checks the Pressala editor against its processor: the fixed size and pixel layout, the initial
 * texts and styles, the timer-driven read-outs, the two-way binding of controls to parameters, the
 * painted backdrop and how the knobs print and parse values. Each test builds a processor first
 * and then an editor on it, because the editor reads the processor's parameters and its published
 * atomics. The width helpers rebuild how wide a label's or toggle's text draws, so layout checks
 * can compare that width with the bounds. pumpMessages runs the message loop so timer ticks and
 * queued updates reach the controls before a test reads them.
 */
#include "PluginEditor.h"
#include "PressalaTestRig.h"
#include "common/TypedTextCheck.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<int>;

/** Width a label needs to show @p text in full: text plus its border. */
float neededWidth (juce::Label& label, const juce::String& text)
{
    // The border is part of the label's width, so text that only fits without its insets still
    // fails the check.
    const auto border = label.getBorderSize();
    return label.getFont().getStringWidthFloat (text) + (float) (border.getLeft() + border.getRight());
}

/** Width a toggle needs: tick box, gap and text in the look-and-feel's font. */
float neededWidth (juce::ToggleButton& toggle)
{
    // With the 52-pixel rows used for the toggles, height times 0.75 is 39, so the 15-point cap
    // sets the font size.
    const auto fontSize = juce::jmin (15.0f, (float) toggle.getHeight() * 0.75f);
    return (float) juce::roundToInt (fontSize * 1.1f) + 10.0f + 2.0f
         + juce::Font (fontSize).getStringWidthFloat (toggle.getButtonText());
}

// Timer callbacks run only while the message loop is dispatching, so tests call this before they
// read anything the editor's timer writes.
void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

TEST (PressalaEditor, SizeAndLayout)
{
    PressalaAudioProcessor p;
    PressalaAudioProcessorEditor e (p);

    EXPECT_EQ (e.getWidth(), 680);
    EXPECT_EQ (e.getHeight(), 430);

    // Holds a reference rather than a copy, so each row reads the live component's bounds; the
    // name tags a failure.
    struct Row { const char* name; juce::Component& c; Rect bounds; };
    const Row rows[] = {
        { "title", e.titleLabel, { 28, 28, 624, 36 } },
        { "subtitle", e.subtitleLabel, { 28, 64, 360, 34 } },
        { "sidechain status", e.sidechainStatusLabel, { 388, 64, 264, 34 } },
        // The row gives the read-out room for "GR 18.0 dB" (see below).
        { "mode caption", e.modeCaption, { 28, 110, 60, 52 } },
        { "mode box", e.modeBox, { 88, 110, 106, 52 } },
        { "external toggle", e.externalToggle, { 212, 110, 176, 52 } },
        { "listen toggle", e.listenToggle, { 388, 110, 156, 52 } },
        { "gain reduction", e.gainReductionLabel, { 544, 110, 108, 52 } },
    };

    for (const auto& row : rows)
        EXPECT_EQ (row.c.getBounds(), row.bounds) << row.name;

    juce::Slider* knobs[] = { &e.thresholdSlider, &e.ratioSlider, &e.attackSlider, &e.releaseSlider,
                              &e.depthSlider, &e.makeupSlider, &e.mixSlider, &e.sidechainHpfSlider };
    juce::Label* captions[] = { &e.thresholdCaption, &e.ratioCaption, &e.attackCaption, &e.releaseCaption,
                                &e.depthCaption, &e.makeupCaption, &e.mixCaption, &e.sidechainHpfCaption };

    // The eight knobs sit in 80-pixel columns from x = 28. The first seven are 78 wide; the last
    // is 64 wide, so it spans 588 to 652, the same right edge as the title (28 + 624).
    for (int k = 0; k < 8; ++k)
    {
        const auto width = k < 7 ? 78 : 64;
        EXPECT_EQ (captions[k]->getBounds(), Rect (28 + 80 * k, 180, width, 24)) << k;
        EXPECT_EQ (knobs[k]->getBounds(), Rect (28 + 80 * k, 204, width, 198)) << k;
        EXPECT_EQ (knobs[k]->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knobs[k]->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knobs[k]->isTextBoxEditable());
        EXPECT_EQ (knobs[k]->getTextBoxWidth(), 78);
        EXPECT_EQ (knobs[k]->getTextBoxHeight(), 22);
        // The arc fill uses the same mint as the gain-reduction read-out's text.
        EXPECT_EQ (knobs[k]->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xff7cffd8));
    }

    // Every fixed text fits its place, the read-out at its widest too.
    EXPECT_LE (neededWidth (e.gainReductionLabel, "GR 18.0 dB"), (float) e.gainReductionLabel.getWidth());
    // A second two-digit reading is checked as well, so the fit does not rest on the glyph widths
    // of one string.
    EXPECT_LE (neededWidth (e.gainReductionLabel, "GR 46.0 dB"), (float) e.gainReductionLabel.getWidth());
    // Toggles are measured with their own button text and current height.
    EXPECT_LE (neededWidth (e.externalToggle), (float) e.externalToggle.getWidth());
    EXPECT_LE (neededWidth (e.listenToggle), (float) e.listenToggle.getWidth());
    EXPECT_LE (neededWidth (e.modeCaption, "Mode"), (float) e.modeCaption.getWidth());
    EXPECT_LE (neededWidth (e.sidechainStatusLabel, "Sidechain: external bus active"),
               (float) e.sidechainStatusLabel.getWidth());
}

TEST (PressalaEditor, InitialTextsAndStyle)
{
    PressalaAudioProcessor p;
    PressalaAudioProcessorEditor e (p);

    EXPECT_EQ (e.titleLabel.getText(), "Pressala");
    EXPECT_FLOAT_EQ (e.titleLabel.getFont().getHeight(), 28.0f);
    EXPECT_TRUE (e.titleLabel.getFont().isBold());
    EXPECT_EQ (e.subtitleLabel.getText(), "Clean external ducking with musical internal fallback");
    EXPECT_EQ (e.gainReductionLabel.getText(), "GR 0.0 dB");
    EXPECT_FLOAT_EQ (e.gainReductionLabel.getFont().getHeight(), 18.0f);
    EXPECT_TRUE (e.gainReductionLabel.getFont().isBold());
    EXPECT_EQ (e.gainReductionLabel.findColour (juce::Label::textColourId), juce::Colour (0xff7cffd8));
    EXPECT_EQ (e.gainReductionLabel.getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (e.sidechainStatusLabel.getText(), "Sidechain: internal detector");
    EXPECT_EQ (e.sidechainStatusLabel.getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (e.externalToggle.getButtonText(), "Use external sidechain");
    EXPECT_EQ (e.listenToggle.getButtonText(), "Solo detector listen");
    EXPECT_EQ (e.modeCaption.getText(), "Mode");

    const char* captionTexts[] = { "Threshold", "Ratio", "Attack", "Release", "Duck Depth", "Makeup", "Mix", "SC HPF" };
    juce::Label* captions[] = { &e.thresholdCaption, &e.ratioCaption, &e.attackCaption, &e.releaseCaption,
                                &e.depthCaption, &e.makeupCaption, &e.mixCaption, &e.sidechainHpfCaption };
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (captions[k]->getText(), captionTexts[k]);

    // ASSERT rather than EXPECT, so the loop below never asks for items the box lacks.
    ASSERT_EQ (e.modeBox.getNumItems(), 5);
    const char* modes[] = { "Clean", "Pump", "Tight", "Smooth", "Creative" };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (e.modeBox.getItemText (i), modes[i]);
        // IDs run from 1 because a ComboBox treats 0 as no selection; so choice index i has ID i +
        // 1.
        EXPECT_EQ (e.modeBox.getItemId (i), i + 1);
    }
    // ID 2 is choice index 1, the default given for "mode" in the processor's parameter layout.
    EXPECT_EQ (e.modeBox.getSelectedId(), 2); // the default mode, Pump

    // These states match the parameter defaults: external on, listen off, threshold -24 dB.
    EXPECT_TRUE (e.externalToggle.getToggleState());
    EXPECT_FALSE (e.listenToggle.getToggleState());
    EXPECT_DOUBLE_EQ (e.thresholdSlider.getValue(), -24.0);
    // The read-outs refresh every 66 ms, about 15 times a second.
    EXPECT_EQ (e.getTimerInterval(), 66);
}

TEST (PressalaEditor, TimerShowsReductionAndSidechainState)
{
    PressalaTestRig rig;
    PressalaAudioProcessorEditor e (rig.processor);

    // Writes the atomics directly, as the audio thread would. 200 ms of pumping covers several 66
    // ms ticks.
    rig.processor.gainReductionDb.store (12.34f, std::memory_order_release);
    rig.processor.externalSidechainActive.store (true, std::memory_order_release);
    pumpMessages (200);
    // The value is shown to one decimal: 12.34 reads as 12.3.
    EXPECT_EQ (e.gainReductionLabel.getText(), "GR 12.3 dB");
    EXPECT_EQ (e.sidechainStatusLabel.getText(), "Sidechain: external bus active");

    // A fresh reset publishes no reduction; the read-out never shows "-0.0".
    rig.processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    // Rendering silence after the reset makes the processor publish from its own processing rather
    // than from the test's stores.
    rig.render (silence);
    pumpMessages (200);
    EXPECT_EQ (e.gainReductionLabel.getText(), "GR 0.0 dB");
    EXPECT_EQ (e.sidechainStatusLabel.getText(), "Sidechain: internal detector");

    // Rendered ducking reaches the read-out: Pump, 0.8 square, depth 12 + 6.
    juce::AudioBuffer<float> loud (2, 24000);
    // 24000 samples at 48 kHz is half a second, rendered in the rig's 512-sample blocks, on both
    // main channels.
    fillNyquist (loud, 0, 2, 0.8f);
    rig.render (loud);
    pumpMessages (200);
    EXPECT_EQ (e.gainReductionLabel.getText(), "GR 18.0 dB");
}

TEST (PressalaEditor, ControlsAreBoundToParameters)
{
    PressalaAudioProcessor p;
    PressalaAudioProcessorEditor e (p);
    // Reads the plain (denormalised) value straight from the parameter's atomic.
    auto raw = [&] (const char* id) { return p.parameters.getRawParameterValue (id)->load(); };

    // A synchronous notification makes the attachment write the parameter before the check. ID 5
    // is choice index 4.
    e.modeBox.setSelectedId (5, juce::sendNotificationSync); // "Creative"
    EXPECT_FLOAT_EQ (raw ("mode"), 4.0f);

    struct Row { juce::Slider& slider; const char* id; double value; };
    const Row rows[] = {
        { e.thresholdSlider, "threshold", -31.5 }, { e.ratioSlider, "ratio", 8.0 },
        { e.attackSlider, "attack", 12.0 },        { e.releaseSlider, "release", 420.0 },
        { e.depthSlider, "depth", 20.0 },          { e.makeupSlider, "makeup", -3.0 },
        { e.mixSlider, "mix", 75.0 },              { e.sidechainHpfSlider, "sidechainHpf", 120.0 },
    };

    for (const auto& row : rows)
    {
        // The 1e-3 tolerance matches the 0.001 interval that every float parameter snaps to.
        row.slider.setValue (row.value, juce::sendNotificationSync);
        EXPECT_NEAR (raw (row.id), row.value, 1e-3) << row.id;
    }

    e.externalToggle.setToggleState (false, juce::sendNotificationSync);
    e.listenToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw ("external"), 0.0f);
    EXPECT_FLOAT_EQ (raw ("listen"), 1.0f);

    // And back: a parameter change (a restored state) moves the controls.
    auto* mode = p.parameters.getParameter ("mode");
    // Plain value 2 is choice index 2, which the box shows as ID 3.
    mode->setValueNotifyingHost (mode->convertTo0to1 (2.0f));
    auto* ratio = p.parameters.getParameter ("ratio");
    ratio->setValueNotifyingHost (ratio->convertTo0to1 (3.0f));
    auto* listen = p.parameters.getParameter ("listen");
    listen->setValueNotifyingHost (0.0f);
    // Gives any parameter-to-control updates that are still queued a chance to land before the
    // controls are read.
    pumpMessages (50);
    EXPECT_EQ (e.modeBox.getSelectedId(), 3);
    EXPECT_NEAR (e.ratioSlider.getValue(), 3.0, 1e-3);
    EXPECT_FALSE (e.listenToggle.getToggleState());
}

TEST (PressalaEditor, PaintsTheBackdropAndSurvivesRecreation)
{
    PressalaAudioProcessor p;

    // The second round builds a new editor on the same processor after the first has been
    // destroyed, so any state left behind by the first editor would show up here.
    for (int round = 0; round < 2; ++round)
    {
        // createEditor hands back an owning pointer; the unique_ptr deletes the editor at the end
        // of each round.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (dynamic_cast<PressalaAudioProcessorEditor*> (editor.get()), nullptr);

        // Snapshot at scale 1.0, so pixel coordinates equal component coordinates.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        // Point (4, 4) lies outside the panel, on the flat backdrop colour.
        EXPECT_EQ (image.getPixelAt (4, 4), juce::Colour (0xff07090f));

        // Inside the panel, left of every control: the gradient, near its
        // top-left colour.
        const auto inside = image.getPixelAt (20, 60);
        // Tolerances allow for the gradient's change between the panel corner and this point.
        EXPECT_NEAR (inside.getRed(), 0x11, 3);
        EXPECT_NEAR (inside.getBlue(), 0x27, 4);

        // The panel's left edge carries the mint outline.
        const auto edge = image.getPixelAt (14, 215);
        EXPECT_GT (edge.getGreen(), 150);
        EXPECT_GT (edge.getBlue(), 130);
    }
}

TEST (PressalaEditor, KnobsShowTheirUnitAndReadTypedText)
{
    PressalaAudioProcessor p;
    PressalaAudioProcessorEditor e (p);

    const std::pair<juce::Slider*, const char*> shown[] = {
        { &e.thresholdSlider, "-24.0 dB" }, { &e.ratioSlider, "6.0:1" }, { &e.attackSlider, "3.0 ms" },
        { &e.releaseSlider, "180 ms" },     { &e.depthSlider, "12.0 dB" }, { &e.makeupSlider, "0.0 dB" },
        { &e.mixSlider, "100%" },           { &e.sidechainHpfSlider, "65 Hz" },
    };

    // Formats each knob's current (default) value with the slider's own text function.
    for (const auto& [slider, text] : shown)
        EXPECT_EQ (slider->getTextFromValue (slider->getValue()), text);

    // Each row gives a label, a slider, a parameter ID, a starting value, the typed text and the
    // expected result. Text in a unit the parameter does not use ("50%" for threshold, "20 Hz" for
    // attack, "150 ms" for the HPF) expects the starting value back. "0.005 s" becomes 5 ms and
    // "0.1 kHz" becomes 100 Hz. "2 s" expects 1000, the top of the release range.
    TypedTextCheck::check (p.parameters, {
        { "threshold", e.thresholdSlider, "threshold", -24.0f, "-30 dB", -30.0f },
        { "threshold", e.thresholdSlider, "threshold", -24.0f, "-12.5", -12.5f },
        { "threshold", e.thresholdSlider, "threshold", -24.0f, "50%", -24.0f },
        { "ratio", e.ratioSlider, "ratio", 6.0f, "8:1", 8.0f },
        { "ratio", e.ratioSlider, "ratio", 6.0f, "4", 4.0f },
        { "attack", e.attackSlider, "attack", 3.0f, "0.005 s", 5.0f },
        { "attack", e.attackSlider, "attack", 3.0f, "12 ms", 12.0f },
        { "attack", e.attackSlider, "attack", 3.0f, "20 Hz", 3.0f },
        { "release", e.releaseSlider, "release", 180.0f, "0.3 s", 300.0f },
        { "release", e.releaseSlider, "release", 180.0f, "2 s", 1000.0f },
        { "depth", e.depthSlider, "depth", 12.0f, "18 dB", 18.0f },
        { "makeup", e.makeupSlider, "makeup", 0.0f, "-3dB", -3.0f },
        { "mix", e.mixSlider, "mix", 100.0f, "50%", 50.0f },
        { "mix", e.mixSlider, "mix", 100.0f, "25", 25.0f },
        { "sidechain HPF", e.sidechainHpfSlider, "sidechainHpf", 65.0f, "0.1 kHz", 100.0f },
        { "sidechain HPF", e.sidechainHpfSlider, "sidechainHpf", 65.0f, "150 Hz", 150.0f },
        { "sidechain HPF", e.sidechainHpfSlider, "sidechainHpf", 65.0f, "150 ms", 65.0f },
    });
}
