// The console's layout at its fixed size, its painted backdrop (saved as a
// PNG in the build tree for inspection) and its scale on small displays.

#include "talviren/support/ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
using Rect = juce::Rectangle<int>;

// One expected bound: the name printed on failure, the component checked, and its rectangle in
// editor coordinates.
struct Bound
{
    juce::String name;
    juce::Component* component;
    Rect expected;
};

/** Deck @p d's controls at deck A's bounds moved to the deck's cell. */
void addDeckBounds (std::vector<Bound>& rows, MainPluginEditor& e, int d)
{
    // The decks form a two-by-two grid: index 1 is 614 px right of deck A, index 2 is 225 px
    // below, and index 3 is both.
    const juce::Point<int> offsets[] = { { 0, 0 }, { 614, 0 }, { 0, 225 }, { 614, 225 } };
    const auto offset = offsets[d];
    auto& c = e.deckControls[(size_t) d];
    const auto deck = "deck " + EngineParameters::deckLetter (d) + " ";

    const std::tuple<const char*, juce::Component*, Rect> deckA[] = {
        { "waveform", e.waveforms[(size_t) d].get(), { 24, 142, 598, 90 } },
        { "load", &c.loadButton, { 24, 236, 48, 32 } },
        { "stem lane", &c.stemLaneBox, { 76, 236, 70, 32 } },
        { "stem", &c.stemButton, { 150, 236, 48, 32 } },
        { "AI split", &c.aiSplitButton, { 202, 236, 70, 32 } },
        { "play", &c.playButton, { 276, 236, 64, 32 } },
        { "cue", &c.cueButton, { 346, 236, 42, 32 } },
        { "key target", &c.keyTargetBox, { 392, 236, 62, 32 } },
        { "key lock", &c.keyLockToggle, { 458, 236, 62, 32 } },
        { "live key", &c.liveKeyToggle, { 524, 236, 62, 32 } },
        { "tempo", &c.tempoBox, { 24, 270, 92, 22 } },
        { "sync", &c.syncBox, { 120, 270, 104, 22 } },
        { "status", &c.deckStatusLabel, { 230, 270, 392, 22 } },
        { "stems", &c.stemsLabel, { 24, 293, 598, 16 } },
    };

    for (const auto& [name, component, bounds] : deckA)
        rows.push_back ({ deck + name, component, bounds + offset });

    // A slider's x comes from this table by its position in sliders(). The first six are 54 px
    // wide and the last four 46 px, so k = 7 spans 424 to 470 and leaves a 4 px gap before 474.
    const int sliderX[] = { 26, 84, 142, 200, 258, 316, 374, 424, 474, 524 };
    const auto sliders = c.sliders();

    for (size_t k = 0; k < sliders.size(); ++k)
        rows.push_back ({ deck + MainPluginEditor::deckSliderCaptions()[(int) k], sliders[k],
                          Rect (sliderX[k], 323, k < 6 ? 54 : 46, 22) + offset });
}

std::vector<Bound> expectedBounds (MainPluginEditor& e)
{
    // The 23 fixed rows of the header, host bar, mixer, record strip and pad status.
    std::vector<Bound> rows {
        { "title", &e.titleLabel, { 24, 24, 320, 58 } },
        { "subtitle", &e.subtitleLabel, { 344, 24, 610, 58 } },
        { "transport", &e.transportLabel, { 954, 24, 282, 58 } },
        { "host status", &e.hostStatusLabel, { 24, 82, 1212, 18 } },
        { "chain box", &e.chainBox, { 24, 104, 160, 30 } },
        { "plug-in box", &e.pluginBox, { 190, 104, 320, 30 } },
        { "scan", &e.scanButton, { 516, 104, 78, 30 } },
        { "reload cache", &e.reloadCacheButton, { 600, 104, 104, 30 } },
        { "load FX", &e.loadFxButton, { 710, 104, 78, 30 } },
        { "clear FX", &e.clearFxButton, { 794, 104, 82, 30 } },
        { "FX status", &e.fxStatusLabel, { 884, 104, 352, 30 } },
        { "mixer section", &e.mixerSection, { 24, 578, 150, 108 } },
        { "crossfader", &e.crossfaderSlider, { 186, 590, 240, 84 } },
        { "master BPM", &e.masterBpmSlider, { 446, 590, 110, 84 } },
        { "master", &e.masterSlider, { 556, 590, 84, 84 } },
        { "limiter", &e.limiterSlider, { 640, 590, 84, 84 } },
        { "host sync", &e.hostSyncToggle, { 724, 614, 120, 60 } },
        { "beat sync", &e.beatSyncToggle, { 844, 614, 118, 60 } },
        { "mic monitor", &e.micMonitorToggle, { 962, 614, 130, 60 } },
        { "mic gain", &e.micGainSlider, { 1092, 590, 120, 84 } },
        // The free strip above the three toggles, left of the mic gain.
        { "record button", &e.recordButton, { 724, 590, 110, 24 } },
        { "recording label", &e.recordingLabel, { 840, 590, 252, 24 } },
        // Under the pads, as wide as their row.
        { "pad status", &e.padStatusLabel, { 29, 870, 1202, 20 } },
    };

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
        addDeckBounds (rows, e, d);

    for (int i = 0; i < MainPluginProcessor::numPads; ++i)
    {
        // Pads sit four to a row, 303 px apart and 80 px between rows. Pad index 5 therefore has
        // offset (303, 80), and its trigger is expected at (332, 785, 293, 30).
        const juce::Point<int> offset (303 * (i % 4), 80 * (i / 4));
        auto& pad = e.padControls[(size_t) i];
        const auto name = "pad " + juce::String (i + 1) + " ";

        rows.push_back ({ name + "trigger", &pad.triggerButton, Rect (29, 705, 293, 30) + offset });
        rows.push_back ({ name + "load", &pad.loadButton, Rect (29, 735, 52, 40) + offset });
        rows.push_back ({ name + "gain", &pad.gainSlider, Rect (81, 735, 241, 40) + offset });
    }

    return rows;
}

juce::File buildTreeFile (const juce::String& name)
{
    // The file is placed beside the test executable, so its folder depends on where the binary was
    // built.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}

// Compares red, green and blue only, ignoring alpha, each within the tolerance, which defaults to
// 3 steps.
bool near (juce::Colour actual, juce::uint32 expected, int tolerance = 3)
{
    const juce::Colour e (expected);
    return std::abs (actual.getRed() - e.getRed()) <= tolerance
        && std::abs (actual.getGreen() - e.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - e.getBlue()) <= tolerance;
}
} // namespace

TEST (ConsoleLayout, EveryBoundAtTheFixedSize)
{
    // The application's processor makes the console as its editor.
    ConsoleTest::Console console;
    ASSERT_NE (console.editor, nullptr);
    auto& e = *console;

    EXPECT_EQ (e.getWidth(), 1260);
    EXPECT_EQ (e.getHeight(), 920);

    const auto rows = expectedBounds (e);
    // 23 fixed rows, 24 per deck (14 controls and 10 sliders) and 3 per pad: 143 rows in all.
    EXPECT_EQ (rows.size(), 23u + 4u * 24u + 8u * 3u);

    for (const auto& row : rows)
    {
        ASSERT_NE (row.component, nullptr) << row.name;
        EXPECT_EQ (row.component->getBounds(), row.expected) << row.name;
        EXPECT_TRUE (row.component->isVisible()) << row.name;
        // Every control must be a direct child of the editor, with no intermediate panel.
        EXPECT_EQ (row.component->getParentComponent(), &e) << row.name;
    }

    // A deck's wave area inside its 598 x 90 panel.
    EXPECT_EQ (e.waveforms[0]->getWidth() - 24, 574);
    EXPECT_EQ (e.waveforms[0]->getHeight() - 68, 22);

    // The captions painted above a deck's sliders stay clear of every control.
    for (auto& controls : e.deckControls)
        for (auto* slider : controls.sliders())
        {
            // The caption rectangle is derived from each slider's bounds. Every child of the
            // editor, the slider itself included, must stay out of it.
            const auto caption = MainPluginEditor::deckCaptionArea (slider->getBounds());

            for (auto* child : e.getChildren())
                EXPECT_FALSE (child->getBounds().intersects (caption)) << child->getName() << " under a caption";
        }

    // Nothing overlaps the record controls.
    for (auto* child : e.getChildren())
        if (child != &e.recordButton && child != &e.recordingLabel)
        {
            EXPECT_FALSE (child->getBounds().intersects (e.recordButton.getBounds())) << child->getName();
            EXPECT_FALSE (child->getBounds().intersects (e.recordingLabel.getBounds())) << child->getName();
        }
}

// A 40 x 40 window is smaller than the margins the layout reserves, so every child must come out
// empty, never with a negative size.
TEST (ConsoleLayout, ASmallerWindowThanItsMarginsEmptiesEveryBound)
{
    ConsoleTest::Console console;
    console->setSize (40, 40);

    for (auto* child : console->getChildren())
    {
        EXPECT_TRUE (child->getBounds().isEmpty()) << child->getName() << " " << child->getBounds().toString();
        EXPECT_GE (child->getWidth(), 0);
        EXPECT_GE (child->getHeight(), 0);
    }

    // Going back to the fixed size must redo the full layout, checked through the mic gain
    // slider's bounds.
    console->setSize (MainPluginEditor::consoleWidth, MainPluginEditor::consoleHeight);
    EXPECT_EQ (console->micGainSlider.getBounds(), Rect (1092, 590, 120, 84));
}

TEST (ConsoleLayout, SmallDisplaysShowTheWholeConsoleScaledDown)
{
    struct Case { Rect userArea; float scale; };
    // The cases fit scale = min(1, (width - 16) / 1260, (height - 90) / 920), the 16 and 90 being
    // what 1276 x 1010 adds to the console. For 1024 x 1000, width gives 1008 / 1260 = 0.8 and
    // height gives 910 / 920, so width decides. An empty area gives 1.0.
    const Case cases[] = {
        { { 0, 0, 1920, 1080 }, 1.0f },
        { { 0, 0, 1600, 1200 }, 1.0f },
        { { 0, 0, 1276, 1010 }, 1.0f },               // exactly the console and its window
        { { 0, 0, 1366, 768 }, 678.0f / 920.0f },     // the common laptop screen
        { { 0, 27, 1366, 741 }, 651.0f / 920.0f },    // ... below a top panel
        { { 0, 0, 1024, 1000 }, 1008.0f / 1260.0f },  // narrow before short
        { { 0, 0, 0, 0 }, 1.0f },                     // no usable display: left whole
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (MainPluginEditor::scaleToFit (c.userArea), c.scale) << c.userArea.toString();

    // One transform scales the whole console; its layout stays the same.
    ConsoleTest::Console console;
    console->setScaleFactor (MainPluginEditor::scaleToFit ({ 0, 0, 1366, 768 }));
    // The bounds in the parent include the scale transform, so they show the console's size on
    // screen.
    const auto shown = console->getBoundsInParent();
    EXPECT_LE (shown.getRight(), 1366 - MainPluginEditor::windowChromeWidth);
    EXPECT_LE (shown.getBottom(), 768 - MainPluginEditor::windowChromeHeight);
    // Height is the limiting side at 1366 x 768, so the scaled bottom lands within one pixel of
    // the usable height.
    EXPECT_GE (shown.getBottom(), 768 - MainPluginEditor::windowChromeHeight - 1);
    // Scaling leaves the component's own size and every child's bounds unchanged.
    EXPECT_EQ (console->getWidth(), 1260);
    EXPECT_EQ (console->micGainSlider.getBounds(), Rect (1092, 590, 120, 84));
}

TEST (ConsoleLayout, PaintsTheBackdropCaptionsAndPanels)
{
    ConsoleTest::Console console;
    auto& e = *console;

    // The snapshot is taken at scale 1, so image pixels match editor coordinates.
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1260);
    ASSERT_EQ (image.getHeight(), 920);

    // Saved beside the test binary for a look by eye.
    const auto png = buildTreeFile ("talviren-console.png");
    // Any old image is removed first, so the size check below can only pass on a file written by
    // this run.
    png.deleteFile();
    {
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    EXPECT_GT (png.getSize(), 10000);

    // Window corners outside the panel, and the panel's gradient at an empty
    // spot of deck A's first row (beyond its last toggle).
    EXPECT_TRUE (near (image.getPixelAt (3, 3), 0xff070911));
    EXPECT_TRUE (near (image.getPixelAt (1256, 916), 0xff070911));

    // Gives the expected panel colour by projecting the point onto the gradient's line from (10,
    // 10) to (1250, 910). For (600, 260), along = (590 * 1240 + 250 * 900) / (1240² + 900²) ≈
    // 0.4075.
    const auto gradientAt = [] (float x, float y)
    {
        const juce::ColourGradient gradient (juce::Colour (0xff12182a), 10.0f, 10.0f,
                                             juce::Colour (0xff070911), 1250.0f, 910.0f, false);
        const auto along = ((x - 10.0f) * 1240.0f + (y - 10.0f) * 900.0f) / (1240.0f * 1240.0f + 900.0f * 900.0f);
        return gradient.getColourAtPosition (along).getARGB();
    };
    EXPECT_TRUE (near (image.getPixelAt (600, 260), gradientAt (600.0f, 260.0f), 4));

    // The accent outline on the panel's left edge, over the backdrop.
    const auto outline = image.getPixelAt (10, 460);
    EXPECT_GT (outline.getGreen(), 0x60);
    EXPECT_GT (outline.getGreen() - outline.getRed(), 0x30);
    EXPECT_GT (outline.getBlue() - outline.getRed(), 0x30);

    // Waveform panels: the panel fill, the drop hint's wave area and the
    // accent centre line.
    EXPECT_TRUE (near (image.getPixelAt (30, 150), 0xff10131f));
    EXPECT_TRUE (near (image.getPixelAt (40, 180), 0xff1b2030));
    // The panel starts at x 24, the wave area is inset 12 px and is 574 px wide, so 323 is its
    // middle.
    const auto line = image.getPixelAt (24 + 12 + 287, 190);
    EXPECT_GT (line.getGreen(), juce::Colour (0xff1b2030).getGreen() + 0x20);

    // The mixer backdrop, and accent-coloured value arcs and tracks.
    EXPECT_TRUE (near (image.getPixelAt (40, 640), 0xff0d1019));

    int accentPixels = 0;

    // The scan covers the mixer strip from the crossfader to the limiter's right edge. Its arcs
    // and tracks must supply more than 300 pixels within 6 steps of the accent colour.
    for (int y = 590; y < 674; ++y)
        for (int x = 186; x < 724; ++x)
            if (near (image.getPixelAt (x, y), MainPluginEditor::accentColour, 6))
                ++accentPixels;

    EXPECT_GT (accentPixels, 300);
}
