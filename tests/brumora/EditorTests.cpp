/*
 * Checks BrumoraAudioProcessorEditor against its processor. The checks cover its fixed size, texts
 * and items, its layout geometry, and whether each label and item fits as the look-and-feel would
 * draw it. They also check that controls and parameters update each other both ways and that
 * presets write their values as change gestures. Further tests cover the painted backdrop,
 * repeated opening and closing, and typed text with units. GestureCounter listens to the processor
 * to count gesture begins and ends. visibleGlyphs and textIsReadable lay text out twice, once
 * fitted and once natural, and compare the two.
 */
#include "PluginEditor.h"
#include "common/TypedTextCheck.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Reads the parameter's current plain value through the atomic that the value tree keeps for it;
// the id must exist.
float plain (BrumoraAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Counts the change gestures the processor reports to its listeners (the
    host sees the same calls). */
struct GestureCounter : juce::AudioProcessorListener
{
    // These two callbacks must be overridden and are ignored here. Only gesture begins and ends
    // are recorded.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.add (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }

    // Parameter indices in the order their gestures began, so the preset test can compare them
    // with 0 to 9 in sequence.
    juce::Array<int> begun;
    int ended = 0;
};

/** Characters and total width of the visible glyphs of a layout. */
std::pair<juce::String, float> visibleGlyphs (juce::GlyphArrangement& layout)
{
    // Whitespace is skipped, so the text comparison ignores spaces that fitting may drop at a line
    // break. The width is the sum of the glyph widths alone, so horizontal squeezing shows up as a
    // smaller sum.
    juce::String characters;
    float width = 0.0f;

    for (int i = 0; i < layout.getNumGlyphs(); ++i)
    {
        const auto& glyph = layout.getGlyph (i);

        if (! glyph.isWhitespace())
        {
            characters << juce::String::charToString (glyph.getCharacter());
            width += glyph.getRight() - glyph.getLeft();
        }
    }

    return { characters, width };
}

/** Lays @p text out the way the look-and-feel draws it (fitted into @p area
    on up to @p maxLines lines) and tells whether it is shown in full (no
    character dropped, no ellipsis), inside @p area, on one line and squeezed
    no narrower than @p minimumScale. */
bool textIsReadable (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                     int maxLines, float minimumScale)
{
    // The fitted layout is what gets drawn; the natural layout is the unsqueezed single line that
    // serves as the reference.
    juce::GlyphArrangement fitted, natural;
    fitted.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          juce::Justification::centredLeft, maxLines, 0.0f);
    natural.addLineOfText (font, text, 0.0f, 0.0f);

    const auto [shown, shownWidth] = visibleGlyphs (fitted);
    const auto [expected, naturalWidth] = visibleGlyphs (natural);

    // More than one distinct rounded baseline means the fitted text wrapped onto a second line.
    juce::SortedSet<int> baselines;
    for (int i = 0; i < fitted.getNumGlyphs(); ++i)
        baselines.add (juce::roundToInt (fitted.getGlyph (i).getBaselineY()));

    // The 0.5 px margins absorb rounding. For example, a natural width of 100 with a scale of 0.75
    // requires at least 74.5 px of visible glyphs.
    return shown == expected
           && baselines.size() == 1
           && shownWidth >= minimumScale * naturalWidth - 0.5f
           && area.expanded (0.5f).contains (fitted.getBoundingBox (0, -1, true));
}

// Members are destroyed in reverse order, so the editor goes before the processor it refers to.
// The static_cast relies on createEditor returning this editor type.
struct BrumoraEditorTest : ::testing::Test
{
    BrumoraAudioProcessor processor;
    std::unique_ptr<BrumoraAudioProcessorEditor> editor { static_cast<BrumoraAudioProcessorEditor*> (processor.createEditor()) };
};
} // namespace

TEST_F (BrumoraEditorTest, SizeTextsAndItems)
{
    EXPECT_EQ (editor->getWidth(), 620);
    EXPECT_EQ (editor->getHeight(), 430);
    EXPECT_FALSE (editor->isResizable());

    EXPECT_EQ (editor->titleLabel.getText(), "Brumora");
    EXPECT_FLOAT_EQ (editor->titleLabel.getFont().getHeight(), 28.0f);
    EXPECT_TRUE (editor->titleLabel.getFont().isBold());
    EXPECT_EQ (editor->subtitleLabel.getText(), "Turn any track into a clear, powerful mono-safe sub layer");
    EXPECT_EQ (editor->subOnlyToggle.getButtonText(), "Sub only output");

    EXPECT_EQ (editor->presetBox.getNumItems(), 10);
    EXPECT_EQ (editor->presetBox.getItemText (0), "Clean 808");
    EXPECT_EQ (editor->presetBox.getItemId (9), 10);
    EXPECT_EQ (editor->presetBox.getItemText (9), "Cinematic Sub");
    // Id 0 means no preset is selected when the editor opens, so the box shows its placeholder
    // text.
    EXPECT_EQ (editor->presetBox.getSelectedId(), 0);
    EXPECT_EQ (editor->presetBox.getTextWhenNothingSelected(), "Load preset...");

    EXPECT_EQ (editor->modeBox.getNumItems(), 5);
    EXPECT_EQ (editor->modeBox.getItemText (4), "Perc-to-Sub");
    EXPECT_EQ (editor->tuningBox.getItemText (2), "MIDI Note");
    EXPECT_EQ (editor->noteBox.getItemText (1), "C#");

    // Each control shows its parameter's value; attack and release in seconds.
    EXPECT_EQ (editor->modeBox.getText(), "Power");
    EXPECT_EQ (editor->tuningBox.getText(), "Lock Note");
    EXPECT_EQ (editor->noteBox.getText(), "A");
    // The sliders start at the parameters' defaults and format them with their own text functions.
    EXPECT_EQ (editor->attackSlider.getTextFromValue (editor->attackSlider.getValue()), "0.008 s");
    EXPECT_EQ (editor->releaseSlider.getTextFromValue (editor->releaseSlider.getValue()), "0.180 s");
    EXPECT_EQ (editor->amountSlider.getTextFromValue (editor->amountSlider.getValue()), "0.900");
    EXPECT_EQ (editor->octaveSlider.getTextFromValue (editor->octaveSlider.getValue()), "1");
    EXPECT_EQ (editor->limiterSlider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (editor->limiterSlider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (editor->limiterSlider.isTextBoxEditable());
}

TEST_F (BrumoraEditorTest, EveryControlIsInsideTheWindowAndReadable)
{
    // For a 620 × 430 editor, area is (28, 28, 564, 374), so its right edge is 592. The box row
    // and the knob row below must both end there.
    const auto panel = editor->getLocalBounds().reduced (14);
    const auto area = editor->getLocalBounds().reduced (28);

    juce::Component* controls[] = { &editor->titleLabel, &editor->subtitleLabel, &editor->presetBox, &editor->modeBox,
                                     &editor->tuningBox, &editor->noteBox, &editor->subOnlyToggle, &editor->octaveSlider,
                                     &editor->amountSlider, &editor->drySlider, &editor->richnessSlider,
                                     &editor->attackSlider, &editor->releaseSlider, &editor->limiterSlider };

    for (auto* c : controls)
    {
        EXPECT_TRUE (c->isVisible()) << c->getName();
        EXPECT_TRUE (area.contains (c->getBounds())) << c->getBounds().toString();
        EXPECT_TRUE (panel.contains (c->getBounds()));
    }

    // Nominal rows: title 36, subtitle 28, boxes 54 high, knobs 138 high.
    EXPECT_EQ (editor->titleLabel.getBounds(), juce::Rectangle<int> (28, 28, 564, 36));
    EXPECT_EQ (editor->subtitleLabel.getBounds(), juce::Rectangle<int> (28, 64, 564, 28));
    EXPECT_EQ (editor->presetBox.getY(), 106);
    EXPECT_EQ (editor->presetBox.getHeight(), 54);
    EXPECT_EQ (editor->octaveSlider.getY(), 178);
    EXPECT_EQ (editor->octaveSlider.getHeight(), 138);

    // The box row, left to right without overlap, the switch last and wide
    // enough for its text.
    juce::Component* row[] = { &editor->presetBox, &editor->modeBox, &editor->tuningBox, &editor->noteBox, &editor->subOnlyToggle };
    // Each box starts 10 px after the right edge of the one before it.
    for (size_t i = 1; i < std::size (row); ++i)
        EXPECT_EQ (row[i]->getX(), row[i - 1]->getRight() + 10);
    EXPECT_EQ (editor->subOnlyToggle.getRight(), 592);

    const auto& toggle = editor->subOnlyToggle;
    // Mirrors the look-and-feel's toggle drawing: the font is min(15, 0.75 × height), and the text
    // starts after the tick, which is about 1.1 × font wide plus 10 px.
    const auto toggleFont = std::min (15.0f, (float) toggle.getHeight() * 0.75f);
    const auto toggleText = toggle.getLocalBounds().withTrimmedLeft (juce::roundToInt (toggleFont * 1.1f) + 10).withTrimmedRight (2);
    // Allowing up to 10 lines lets the fitting wrap, which textIsReadable then rejects by its
    // single-baseline rule.
    EXPECT_TRUE (textIsReadable (toggle.getButtonText(), juce::Font (toggleFont), toggleText.toFloat(), 10, 0.75f))
        << "switch " << toggle.getWidth() << " px wide";

    // Every item of every box shows on one line, squeezed by at most 25 %.
    for (auto* box : { &editor->presetBox, &editor->modeBox, &editor->tuningBox, &editor->noteBox })
    {
        // Mirrors how a combo box draws its label: about 30 px is left for the arrow and the text
        // is inset. At the asserted height of 54, the font is min(16, 45.9) = 16 and the text area
        // is 50 px high, so maxLines = 3.
        const juce::Font font (std::min (16.0f, (float) box->getHeight() * 0.85f));
        const auto textArea = juce::Rectangle<int> (1, 1, box->getWidth() - 30, box->getHeight() - 2).reduced (5, 1).toFloat();
        const auto maxLines = std::max (1, (int) (textArea.getHeight() / font.getHeight()));
        // The placeholder is shown whenever nothing is selected, so it must fit as well; empty
        // texts have no glyphs to check.
        juce::StringArray texts { box->getTextWhenNothingSelected() };
        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i));

        for (const auto& text : texts)
            if (text.isNotEmpty())
            {
                EXPECT_TRUE (textIsReadable (text, font, textArea, maxLines, 0.75f)) << text << " in " << box->getWidth() << " px";
            }
    }

    // The seven knobs share the row in order, each wide enough to turn and read.
    juce::Slider* knobs[] = { &editor->octaveSlider, &editor->amountSlider, &editor->drySlider, &editor->richnessSlider,
                              &editor->attackSlider, &editor->releaseSlider, &editor->limiterSlider };
    // The seven knobs tile the 564 px from 28 to 592 with no gaps, each at least 66 px wide.
    EXPECT_EQ (knobs[0]->getX(), 28);
    EXPECT_EQ (knobs[6]->getRight(), 592);

    for (size_t i = 0; i < std::size (knobs); ++i)
    {
        EXPECT_GE (knobs[i]->getWidth(), 66);
        if (i > 0)
        {
            EXPECT_EQ (knobs[i]->getX(), knobs[i - 1]->getRight());
        }

        // The text of the knob's maximum value must fit within min(82, knob width) − 4 px at a 15
        // px font.
        const auto text = knobs[i]->getTextFromValue (knobs[i]->getMaximum());
        EXPECT_LT (juce::Font (15.0f).getStringWidthFloat (text), (float) std::min (82, knobs[i]->getWidth()) - 4.0f) << text;
    }
}

TEST_F (BrumoraEditorTest, ControlsAndParametersFollowEachOther)
{
    // Synchronous notifications let the attachment write the parameter before the check runs. A
    // value of 1.2 shows that amount goes above 1.
    editor->amountSlider.setValue (1.2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (processor, "amount"), 1.2f);

    // Index 2 is "MIDI Note"; a choice parameter's plain value is its index.
    editor->tuningBox.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (processor, "tuning"), 2.0f);

    editor->subOnlyToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (processor, "subonly"), 1.0f);

    // The opposite direction: a change to the parameter must reach the slider without any message
    // loop being run.
    auto* release = processor.parameters.getParameter ("release");
    release->setValueNotifyingHost (release->convertTo0to1 (0.5f));
    EXPECT_NEAR (editor->releaseSlider.getValue(), 0.5, 1e-6);

    auto* mode = processor.parameters.getParameter ("mode");
    mode->setValueNotifyingHost (mode->convertTo0to1 (3.0f));
    EXPECT_EQ (editor->modeBox.getText(), "808");
}

TEST_F (BrumoraEditorTest, PresetsWriteTheirRowsEachAsOneGesture)
{
    struct Row { const char* name; float values[10]; };
    // mode, tuning, note, octave, amount, dry, richness, attack, release, limiter
    const Row rows[] = {
        { "Clean 808", { 3, 1, 9, 1, 0.78f, 0.28f, 0.2f, 0.006f, 0.16f, 0.82f } },
        { "Heavy Trap Sub", { 3, 1, 9, 1, 1.25f, 0.22f, 0.58f, 0.004f, 0.26f, 0.78f } },
        { "Bass Guitar Weight", { 1, 0, 7, 1, 0.72f, 0.52f, 0.34f, 0.012f, 0.22f, 0.84f } },
        { "Kick Reinforcer", { 4, 0, 9, 1, 1.05f, 0.4f, 0.26f, 0.002f, 0.12f, 0.8f } },
        { "Club Low-End", { 1, 1, 7, 1, 1.18f, 0.32f, 0.45f, 0.007f, 0.28f, 0.78f } },
        { "Warm R&B Bass", { 0, 1, 9, 1, 0.62f, 0.55f, 0.24f, 0.018f, 0.34f, 0.86f } },
        { "Subtle Mix Weight", { 0, 0, 9, 1, 0.35f, 0.7f, 0.1f, 0.02f, 0.2f, 0.88f } },
        { "Deep Synth Bass", { 2, 1, 7, 1, 1.05f, 0.2f, 0.36f, 0.015f, 0.46f, 0.76f } },
        { "Tight Low-End", { 1, 1, 9, 1, 0.82f, 0.36f, 0.18f, 0.003f, 0.08f, 0.84f } },
        { "Cinematic Sub", { 2, 1, 0, 1, 1.32f, 0.18f, 0.5f, 0.03f, 0.62f, 0.74f } },
    };
    const char* ids[] = { "mode", "tuning", "note", "octave", "amount", "dry", "richness", "attack", "release", "limiter" };

    GestureCounter gestures;
    processor.addListener (&gestures);

    // Sub-only alternates between on and off from one preset to the next, to show that a preset
    // leaves it unchanged.
    for (int p = 0; p < 10; ++p)
    {
        // "Sub Only" is not part of a preset and keeps whatever it was.
        const auto subOnly = (p % 2 == 0) ? 1.0f : 0.0f;
        // For a two-state switch, the normalized values 0 and 1 are the same as its plain values.
        processor.parameters.getParameter ("subonly")->setValueNotifyingHost (subOnly);
        // The counters are reset after setting the switch, so only the preset's gestures are
        // counted.
        gestures.begun.clear();
        gestures.ended = 0;

        editor->presetBox.setSelectedItemIndex (p, juce::sendNotificationSync);
        EXPECT_EQ (editor->presetBox.getText(), rows[p].name);

        for (int i = 0; i < 10; ++i)
            EXPECT_NEAR (plain (processor, ids[i]), rows[p].values[i], 1e-6f) << rows[p].name << ": " << ids[i];

        EXPECT_FLOAT_EQ (plain (processor, "subonly"), subOnly);
        // One begin per parameter, in index order, plus ten ends: each value is written as its own
        // gesture. The preset parameters are expected to sit at indices 0 to 9.
        EXPECT_EQ (gestures.begun, juce::Array<int> ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 })) << rows[p].name;
        EXPECT_EQ (gestures.ended, 10);
    }

    // The controls follow: "Kick Reinforcer" shows "Perc-to-Sub" and "Follow Pitch".
    editor->applyPreset (3);
    EXPECT_EQ (editor->modeBox.getText(), "Perc-to-Sub");
    EXPECT_EQ (editor->tuningBox.getText(), "Follow Pitch");

    // Out of range does nothing.
    gestures.begun.clear();
    // These are the indices just outside 0 to 9.
    editor->applyPreset (-1);
    editor->applyPreset (10);
    EXPECT_TRUE (gestures.begun.isEmpty());

    // The listener is a local, so it must be removed before it goes out of scope while the
    // processor still holds a pointer to it.
    processor.removeListener (&gestures);
}

TEST_F (BrumoraEditorTest, PaintsTheBackdrop)
{
    // At scale 1, pixel coordinates equal component coordinates. The corners at (3, 3) and (616,
    // 426) lie outside the 14 px panel inset.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    EXPECT_EQ (image.getPixelAt (3, 3).getARGB(), juce::Colour (0xff08090f).getARGB());
    EXPECT_EQ (image.getPixelAt (616, 426).getARGB(), juce::Colour (0xff08090f).getARGB());

    // The outline in the accent colour on the panel's top edge.
    const auto edge = image.getPixelAt (310, 14);
    EXPECT_GT (edge.getGreen(), 180);
    EXPECT_GT (edge.getBlue(), 130);
    EXPECT_LT (edge.getRed(), 140);

    // The gradient runs from violet at the top left to teal at the bottom right.
    const auto topLeft = image.getPixelAt (30, 30);
    const auto bottomRight = image.getPixelAt (590, 405);
    EXPECT_GT (topLeft.getRed(), bottomRight.getRed());
    EXPECT_LT (topLeft.getGreen(), bottomRight.getGreen());
}

TEST (BrumoraEditor, OpensAndClosesRepeatedly)
{
    BrumoraAudioProcessor processor;

    for (int i = 0; i < 5; ++i)
    {
        // createEditorIfNeeded makes the new editor the active one. Deleting it at the end of each
        // pass clears that, which the final check confirms.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        editor->createComponentSnapshot (editor->getLocalBounds());
    }

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST_F (BrumoraEditorTest, TextBoxesReadWhatTheyShowWithTypedUnits)
{
    auto& e = *editor;
    // The fourth value in each row matches the default shown above, for example 0.008 for attack.
    // Rows that expect that same value, such as "5 Hz" on attack or "-3 dB" on harmonics, expect
    // the typed text to change nothing. Decibels convert as gains, so −1 dB gives 0.891 and −6 dB
    // gives 0.501.
    TypedTextCheck::check (processor.parameters, {
        { "attack", e.attackSlider, "attack", 0.008f, "20 ms", 0.02f },
        { "attack", e.attackSlider, "attack", 0.008f, "0.05 s", 0.05f },
        { "attack", e.attackSlider, "attack", 0.008f, "0.003", 0.003f },
        { "attack", e.attackSlider, "attack", 0.008f, "5 Hz", 0.008f },
        { "release", e.releaseSlider, "release", 0.18f, "300ms", 0.3f },
        { "limiter ceiling", e.limiterSlider, "limiter", 0.82f, "-1 dB", 0.891f },
        { "limiter ceiling", e.limiterSlider, "limiter", 0.82f, "90%", 0.9f },
        { "limiter ceiling", e.limiterSlider, "limiter", 0.82f, "0.7", 0.7f },
        { "sub amount", e.amountSlider, "amount", 0.9f, "-6 dB", 0.501f },
        { "dry", e.drySlider, "dry", 0.35f, "50%", 0.5f },
        { "harmonics", e.richnessSlider, "richness", 0.28f, "40%", 0.4f },
        { "harmonics", e.richnessSlider, "richness", 0.28f, "-3 dB", 0.28f },
        { "octave", e.octaveSlider, "octave", 1.0f, "2", 2.0f },
    });
}
