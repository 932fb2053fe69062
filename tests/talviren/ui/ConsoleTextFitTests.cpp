// Every text the console shows fits its place at the fixed size: measured
// with the fonts and text areas the console draws with, never squeezed or
// cut short.

#include "talviren/support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using LF = ConsoleLookAndFeel;

// The literals passed here hold multi-byte characters, and fromUTF8 reads them as UTF-8; the plain
// const char* constructor of juce::String expects ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

// Each control is measured with the same font and text area the look-and-feel draws it with. The
// last argument of textFits is the number of lines allowed, so 1 means the text must fit on a
// single line without wrapping.
TEST (ConsoleTextFit, ButtonsTogglesAndBoxes)
{
    ConsoleTest::Console console;
    auto& e = *console;

    // descendantsOfType walks the whole editor tree, so a button added later is checked without
    // being listed here.
    for (auto* button : ConsoleTest::descendantsOfType<juce::TextButton> (e))
    {
        // Each button's current text is checked, plus any text it can switch to that it isn't
        // showing now.
        juce::StringArray texts { button->getButtonText() };

        // The record button can also read "Stop Rec", so that caption must fit the same area even
        // though the button does not show it now.
        if (button == &e.recordButton)
            texts.add ("Stop Rec");

        for (const auto& text : texts)
            EXPECT_TRUE (LF::textFits (LF::textButtonFont (button->getHeight()), text, LF::textButtonTextArea (*button), 1))
                << text << " in " << button->getBounds().toString();
    }

    for (auto* toggle : ConsoleTest::descendantsOfType<juce::ToggleButton> (e))
    {
        // A toggle's font may shrink to fit, but never below minToggleFontHeight; the first check
        // holds that floor and the second checks that the text then fits.
        const auto font = LF::toggleFont (*toggle);
        EXPECT_GE (font.getHeight(), LF::minToggleFontHeight) << toggle->getButtonText();
        EXPECT_TRUE (LF::textFits (font, toggle->getButtonText(), LF::toggleTextArea (*toggle), 1))
            << toggle->getButtonText() << " in " << toggle->getBounds().toString();
    }

    // The toggles of the mixer band keep JUCE's full size.
    EXPECT_EQ (LF::toggleFont (e.micMonitorToggle).getHeight(), 15.0f);

    // Combo boxes are checked for every item they hold, not only the one selected.
    for (auto* box : ConsoleTest::descendantsOfType<juce::ComboBox> (e))
    {
        juce::StringArray texts;

        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i));

        // The plugin box is also checked with its empty-list text and a long plugin name. Its
        // items depend on the plugin scan, so these are checked even when the box does not hold
        // them.
        if (box == &e.pluginBox)
            texts.addArray ({ "No scanned FX", "x42-eq - Parametric Equaliser Stereo [LV2]" });

        for (const auto& text : texts)
            EXPECT_TRUE (LF::textFits (LF::comboFont (box->getHeight()), text, LF::comboTextArea (*box), 1))
                << text << " in " << box->getBounds().toString();
    }
}

// Sliders are checked with their value text across their whole range, and the value label must
// keep a usable size.
TEST (ConsoleTextFit, SliderValuesOverTheirWholeRange)
{
    ConsoleTest::Console console;
    auto& e = *console;
    const auto sliders = ConsoleTest::descendantsOfType<juce::Slider> (e);
    // This must equal the number of sliders the loops below cover, 5 + 40 + 8 = 53. If a slider is
    // added or removed, the test stops here before it measures anything.
    ASSERT_EQ (sliders.size(), 5u + 40u + 8u);

    for (auto* slider : sliders)
    {
        // The value box is the label the slider shows its text in. If it is null, the checks below
        // cannot run, so the test stops.
        auto* box = ConsoleTest::valueBoxOf (*slider);
        ASSERT_NE (box, nullptr);
        // The box must be at least 14 pixels high, sit flush with the slider's bottom edge and use
        // a font of at least 10.
        EXPECT_GE (box->getHeight(), 14) << slider->getBounds().toString();
        EXPECT_EQ (box->getBottom(), slider->getHeight());
        EXPECT_GE (box->getLookAndFeel().getLabelFont (*box).getHeight(), 10.0f);

        // Forty-one evenly spaced values are checked, both ends included. For a range of -60 to 0,
        // step i = 20 gives -30.
        for (int i = 0; i <= 40; ++i)
        {
            // After the loop, the text of the current value must read back within half an interval
            // plus 0.05% of the range.
            const auto value = slider->getMinimum() + (slider->getMaximum() - slider->getMinimum()) * i / 40.0;
            const auto text = slider->getTextFromValue (value);
            EXPECT_TRUE (ConsoleTest::labelFits (*box, text)) << text << " in " << slider->getBounds().toString();
        }

        // The shown value still reads back as the value.
        EXPECT_NEAR (slider->getValueFromText (slider->getTextFromValue (slider->getValue())), slider->getValue(),
                     slider->getInterval() * 0.5 + 0.05 * (slider->getMaximum() - slider->getMinimum()) / 100.0);
    }

    // Where the box has room, all three decimals of the 0.001 steps show.
    EXPECT_EQ (e.masterSlider.getTextFromValue (-1.234), "-1.234 dB");
    // A gain slider at its low end still shows all three decimals, so the box must hold "-60.000
    // dB".
    EXPECT_EQ (e.padControls[0].gainSlider.getTextFromValue (-60.0), "-60.000 dB");
    EXPECT_EQ (e.crossfaderSlider.getTextFromValue (0.5), "0.500");
    // No value reads "-0".
    EXPECT_FALSE (e.deckControls[0].pitchSlider.getTextFromValue (-0.0004).startsWith ("-"));
    // -0.0004 rounds to zero at three decimals and must not show a leading minus.
    EXPECT_FALSE (e.masterSlider.getTextFromValue (-0.0004).startsWith ("-"));
}

// Each label is checked against the longest texts it can show, and painted captions against the
// areas they are painted in.
TEST (ConsoleTextFit, LabelsAndPaintedCaptions)
{
    ConsoleTest::Console console;
    auto& e = *console;
    auto& deck = e.deckControls[0];

    const juce::String bullet = utf8 (" \xe2\x80\xa2 ");
    const juce::String arrow = utf8 (" \xe2\x86\x92 ");

    // A label appears once for each text it can show, so the longest of each kind is checked
    // against the same bounds.
    const std::pair<juce::Label*, juce::String> rows[] = {
        { &e.titleLabel, e.titleLabel.getText() },
        { &e.subtitleLabel, e.subtitleLabel.getText() },
        { &e.transportLabel, "240.0 BPM" + bullet + "host playing" },
        { &e.transportLabel, "120.0 BPM" + bullet + "host stopped" },
        { &e.hostStatusLabel, "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 1250; loaded chain plugins: 12"
                              "; audio thread: SCHED_OTHER (real-time scheduling refused); deck workers: 15, SCHED_OTHER (real-time scheduling refused)" },
        { &e.fxStatusLabel, e.fxStatusLabel.getText() },
        { &e.fxStatusLabel, utf8 ("Scanning FX defaults\xe2\x80\xa6") },
        { &e.fxStatusLabel, "Scanned VST3, LV2" + bullet + "known FX: 1250" + bullet + "blacklisted: 17" },
        { &e.fxStatusLabel, "Loading x42-eq - Parametric Equaliser Stereo [LV2]" + arrow + "Mic/Vocal Plugin Chain" },
        { &e.fxStatusLabel, "Testing x42-eq - Parametric Equaliser Stereo [LV2] before its first use" + utf8 ("\xe2\x80\xa6")
                                + arrow + "Mic/Vocal Plugin Chain" },
        { &e.fxStatusLabel, "FX load failed: x42-eq - Parametric Equaliser Stereo output non-numbers when tested and was not loaded" },
        { &e.fxStatusLabel, "Scanned 1250 of 1400" + bullet + "press Scan FX to continue" },
        { &e.fxStatusLabel, "Cleared Mic/Vocal Plugin Chain" },
        { &e.fxStatusLabel, "Pick an FX plugin first" },
        { &e.recordingLabel, "Recording: Talviren-master.wav" },
        { &e.recordingLabel, "Saved: Talviren-master.wav + arrangement Talviren-master-arrangement.json" },
        { &e.recordingLabel, "Could not start recording" },
        { &deck.stemsLabel, deck.stemsLabel.getText() },
        { &deck.stemsLabel, "Load a full mix to enable AI stems" + bullet + "No offline separator configured." },
        { &deck.stemsLabel, utf8 ("AI stems ready \xe2\x80\x94 vocals, drums, bass, music") + bullet + "4/4 stems" + bullet
                                + "Cached offline stems ready." },
        { &deck.stemsLabel, utf8 ("Splitting AI stems offline\xe2\x80\xa6") + bullet + "0/4 stems" + bullet + "processing"
                                + bullet + utf8 ("Preparing premium offline stem cache\xe2\x80\xa6") },
    };

    // labelFits measures with the label's own font and border, as the label draws.
    for (const auto& [label, text] : rows)
        EXPECT_TRUE (ConsoleTest::labelFits (*label, text)) << text << " in " << label->getBounds().toString();

    // A deck's status row holds two lines, enough for its longest key text.
    EXPECT_TRUE (ConsoleTest::labelFits (deck.deckStatusLabel, "Key: A#/Bb minor (100%)" + arrow + "C#/Db (+3 st) + manual -12.0 st"
                                                                   + bullet + "preserve requested" + bullet
                                                                   + utf8 ("live listening\xe2\x80\xa6")));

    // Captions painted above the sliders, and the panels' own texts.
    const auto captionFont = kelvora::boldFont (11.0f);

    // Every deck is checked, and caption k belongs to slider k of that deck's sliders(). The
    // caption area comes from that slider's bounds.
    for (auto& controls : e.deckControls)
    {
        const auto sliders = controls.sliders();

        for (size_t k = 0; k < sliders.size(); ++k)
            EXPECT_TRUE (LF::textFits (captionFont, MainPluginEditor::deckSliderCaptions()[(int) k],
                                       MainPluginEditor::deckCaptionArea (sliders[k]->getBounds()), 1));
    }

    // The global captions are painted in a 16-pixel strip at the top of each slider; withHeight
    // keeps the slider's top-left corner.
    const std::pair<juce::Slider*, juce::String> globalCaptions[] = {
        { &e.crossfaderSlider, MainPluginEditor::crossfaderCaption() }, { &e.masterBpmSlider, "Master BPM" },
        { &e.masterSlider, "Master" }, { &e.limiterSlider, "Limit" }, { &e.micGainSlider, "Mic gain" },
    };

    for (const auto& [slider, caption] : globalCaptions)
        EXPECT_TRUE (LF::textFits (captionFont, caption, slider->getBounds().withHeight (16), 1)) << caption;

    // The panel title sits 8 pixels down in a 22-pixel row inset 12 on each side. The drop hint
    // runs from y 34 to 34 pixels above the bottom, since 34 + (height - 68) = height - 34.
    const auto& panel = *e.waveforms[3];
    EXPECT_TRUE (LF::textFits (kelvora::boldFont (15.0f), panel.getTitle(), { 12, 8, panel.getWidth() - 24, 22 }, 1));
    EXPECT_TRUE (LF::textFits (kelvora::plainFont (13.0f), "Drop WAV / AIFF / FLAC / MP3 here",
                               { 12, 34, panel.getWidth() - 24, panel.getHeight() - 68 }, 1));
    // The mixer heading gets a 20-pixel row across the full width of its section.
    EXPECT_TRUE (LF::textFits (kelvora::boldFont (12.0f), "MIXER", { 0, 0, e.mixerSection.getWidth(), 20 }, 1));
}

// These cases check the measure itself, so that a fit check that always passed would fail here.
TEST (ConsoleTextFit, TheMeasureCatchesSqueezedCutAndOverflowingText)
{
    const auto font = kelvora::plainFont (11.0f);
    // The width is rounded to whole pixels, so the checks allow a pixel of slack either way.
    const auto width = juce::roundToInt (font.getStringWidthFloat ("Host sync"));

    // One pixel wider than the text fits on one line.
    EXPECT_TRUE (LF::textFits (font, "Host sync", { 0, 0, width + 1, 12 }, 1));
    // Two pixels narrower does not fit on one line.
    EXPECT_FALSE (LF::textFits (font, "Host sync", { 0, 0, width - 2, 12 }, 1));
    // The same narrow area fits once it is 24 high and two lines are allowed, because the text
    // wraps at its space.
    EXPECT_TRUE (LF::textFits (font, "Host sync", { 0, 0, width - 2, 24 }, 2));
    // Enough width but a height of 10 is shorter than the 11-point font, so the text does not fit.
    EXPECT_FALSE (LF::textFits (font, "Host sync", { 0, 0, width + 1, 10 }, 1));
    // Empty text fits even a zero-sized area.
    EXPECT_TRUE (LF::textFits (font, "", { 0, 0, 0, 0 }, 1));
}
