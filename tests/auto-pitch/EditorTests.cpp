/*
 * Tests for the auto-pitch editor: its fixed layout, label texts and colours, the combo boxes and
 * rotary sliders bound to processor parameters, trace JSON import and the coloured status line,
 * the timer that shows a restored summary, the compass geometry and paint, and the import button
 * fed from the X clipboard. Each test gets a fresh processor and the editor it creates, and
 * reaches the editor's members directly. The helpers in the anonymous namespace read raw parameter
 * values, the status colour and a slider's typed-into text box, so tests can check what the user
 * sees against what the processor holds.
 */
#include "auto-pitch/PluginEditor.h"
#include "common/TypedTextCheck.h"

#include "shared/ParameterStateBlob.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
const char* validTrace = R"({"settings":{"root":"Eb","scale":"major","style":"natural_pop"},
                             "key_suggestion":{"confidence":0.91},
                             "summary":{"avg_abs_correction_cents":8.25,"do_no_harm_events":2},
                             "pitch_compass":{"notes":[60,64,67]}})";

const juce::String validSummary = "Trace loaded: Eb major, style natural_pop, key confidence 0.910, "
                                  "avg correction 8.25 cents, Do No Harm events 2, compass notes 3";

// Returns the parameter's plain value, not its 0..1 form, so amount 72% reads as 0.72 and an input
// gain of -6.5 dB as -6.5.
float plain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// The status line's state is carried by its text colour, so tests compare this colour rather than
// any separate flag.
juce::Colour statusColour (const KelvoraAutoPitchAudioProcessorEditor& editor)
{
    return editor.statusLabel.findColour (juce::Label::textColourId);
}

// The slider's own text box, as a user types into it.
juce::Label* textBoxOf (juce::Slider& slider)
{
    // The first Label child of a slider is its text box; nullptr if the slider has none.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

struct Fixture : ::testing::Test
{
    // Declared before the editor it creates, so the processor is constructed first and, with
    // members destroyed in reverse order, outlives the editor.
    KelvoraAutoPitchAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> owned { processor.createEditor() };
    // The reference cast throws std::bad_cast if createEditor returns some other editor type,
    // which fails the test at setup.
    KelvoraAutoPitchAudioProcessorEditor& editor = dynamic_cast<KelvoraAutoPitchAudioProcessorEditor&> (*owned);
};

using AutoPitchEditor = Fixture;

bool onPath (const char* program)
{
    // Splits PATH on ':' and reports whether any directory holds a file of that name; it does not
    // check that the file is executable.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});

    for (const auto& dir : juce::StringArray::fromTokens (path, ":", {}))
        if (juce::File (dir).getChildFile (program).existsAsFile())
            return true;

    return false;
}
} // namespace

TEST_F (AutoPitchEditor, FixedSizeAndLayout)
{
    // The editor has a fixed 820 x 544 size; every control below must sit at exact bounds, be
    // visible and be a direct child of the editor.
    EXPECT_EQ (editor.getWidth(), 820);
    EXPECT_EQ (editor.getHeight(), 544);

    using R = juce::Rectangle<int>;
    struct Case { const char* name; juce::Component& c; R bounds; };
    const Case cases[] = {
        { "title", editor.titleLabel, R (28, 28, 764, 38) },
        { "subtitle", editor.subtitleLabel, R (28, 66, 764, 26) },
        { "key/style caption", editor.keyStyleLabel, R (28, 104, 475, 22) },
        { "key root box", editor.keyRootBox, R (28, 126, 90, 44) },
        { "scale box", editor.scaleBox, R (128, 126, 120, 44) },
        { "style box", editor.styleBox, R (258, 126, 120, 44) },
        { "guardrail toggle", editor.doNoHarmToggle, R (388, 126, 115, 44) },
        { "correction caption", editor.correctionLabel, R (28, 188, 475, 22) },
        { "amount", editor.amountSlider, R (28, 210, 105, 128) },
        { "speed", editor.speedSlider, R (133, 210, 105, 128) },
        { "trace confidence", editor.traceConfidenceSlider, R (238, 210, 125, 128) },
        { "utility caption", editor.utilityLabel, R (28, 356, 475, 22) },
        { "input gain", editor.inputGainSlider, R (28, 378, 105, 128) },
        { "output gain", editor.outputGainSlider, R (133, 378, 105, 128) },
        { "trace caption", editor.traceLabel, R (521, 104, 271, 22) },
        { "compass", editor.compass, R (521, 126, 271, 260) },
        { "import button", editor.loadTraceButton, R (521, 398, 271, 38) },
        { "status line", editor.statusLabel, R (521, 444, 271, 72) },
    };

    for (const auto& c : cases)
    {
        // Prints the actual bounds on mismatch so a layout change shows its new numbers.
        EXPECT_EQ (c.c.getBounds(), c.bounds) << c.name << ": " << c.c.getBounds().toString();
        EXPECT_TRUE (c.c.isVisible()) << c.name;
        EXPECT_EQ (c.c.getParentComponent(), &editor) << c.name;
    }
}

TEST_F (AutoPitchEditor, TextsColoursAndBoundControls)
{
    EXPECT_EQ (editor.titleLabel.getText(), "Kelvora Auto Pitch");
    EXPECT_TRUE (editor.titleLabel.getFont().isBold());
    EXPECT_FLOAT_EQ (editor.titleLabel.getFont().getHeight(), 30.0f);
    EXPECT_EQ (editor.subtitleLabel.getText(),
               juce::String::fromUTF8 ("Internal shell: trace-aware controls only — not vocal-quality proof yet"));

    // All four section captions share one bold 14-pixel font and one caption colour.
    const std::pair<juce::Label*, const char*> captions[] = {
        { &editor.keyStyleLabel, "Key / Style" }, { &editor.correctionLabel, "Correction" },
        { &editor.utilityLabel, "Utility" }, { &editor.traceLabel, "Trace contract" } };

    for (auto [label, text] : captions)
    {
        EXPECT_EQ (label->getText(), text);
        EXPECT_TRUE (label->getFont().isBold()) << text;
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f) << text;
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xffffc7a8)) << text;
    }

    EXPECT_EQ (editor.loadTraceButton.getButtonText(), "Load trace JSON from clipboard");
    EXPECT_EQ (editor.doNoHarmToggle.getButtonText(), "Do No Harm guardrail");
    EXPECT_TRUE (editor.doNoHarmToggle.getToggleState());
    EXPECT_EQ (editor.statusLabel.getText(), "No trace loaded");
    EXPECT_EQ (statusColour (editor), juce::Colours::lightgrey);
    EXPECT_EQ (editor.statusLabel.getJustificationType(), juce::Justification::centredLeft);

    // Boxes list the parameter's items with IDs from 1 and show its value.
    const std::pair<juce::ComboBox*, const juce::StringArray*> boxes[] = {
        { &editor.keyRootBox, &KelvoraAutoPitchAudioProcessor::rootChoices() },
        { &editor.scaleBox, &KelvoraAutoPitchAudioProcessor::scaleChoices() },
        { &editor.styleBox, &KelvoraAutoPitchAudioProcessor::styleChoices() } };

    // Item IDs run from 1 because a JUCE ComboBox treats ID 0 as no selection; each box lists its
    // parameter's choices in order.
    for (auto [box, items] : boxes)
    {
        ASSERT_EQ (box->getNumItems(), items->size());
        for (int i = 0; i < items->size(); ++i)
        {
            EXPECT_EQ (box->getItemText (i), (*items)[i]);
            EXPECT_EQ (box->getItemId (i), i + 1);
        }
        EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), juce::Colour (0xffff6b35));
    }

    // The boxes show the parameters' defaults, read through the attachments.
    EXPECT_EQ (editor.keyRootBox.getText(), "A");
    EXPECT_EQ (editor.scaleBox.getText(), "minor");
    EXPECT_EQ (editor.styleBox.getText(), "modern");

    // The sliders' own text formatting, not the parameters': 0.82 shows as "82%", and the text box
    // shows the same string.
    const auto shown = [] (juce::Slider& s) { return s.getTextFromValue (s.getValue()); };
    EXPECT_EQ (shown (editor.amountSlider), "82%");
    EXPECT_EQ (shown (editor.speedSlider), "70%");
    EXPECT_EQ (shown (editor.traceConfidenceSlider), "0%");
    EXPECT_EQ (shown (editor.inputGainSlider), "0.0 dB");
    EXPECT_EQ (shown (editor.outputGainSlider), "0.0 dB");
    EXPECT_EQ (textBoxOf (editor.amountSlider)->getText(), "82%");

    for (auto* s : { &editor.amountSlider, &editor.speedSlider, &editor.inputGainSlider,
                     &editor.outputGainSlider, &editor.traceConfidenceSlider })
    {
        EXPECT_EQ (s->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (s->getTextBoxWidth(), 76);
        EXPECT_EQ (s->getTextBoxHeight(), 22);
        EXPECT_TRUE (s->isTextBoxEditable());
    }

    // The trace confidence slider is disabled for the user, yet import still moves its value, as
    // the import test checks.
    EXPECT_FALSE (editor.traceConfidenceSlider.isEnabled());
    EXPECT_TRUE (editor.amountSlider.isEnabled());
}

TEST_F (AutoPitchEditor, PercentTextBoxesParseWhatTheyShow)
{
    // Parsing mirrors the display: "72%" becomes 0.72.
    EXPECT_DOUBLE_EQ (editor.amountSlider.getValueFromText ("72%"), 0.72);

    // Typed into the text box: the value reaches the parameter through the attachment.
    textBoxOf (editor.amountSlider)->setText ("72%", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (processor, "amount"), 0.72f);
    EXPECT_EQ (textBoxOf (editor.amountSlider)->getText(), "72%");

    // A bare number is read as a percentage: "35" becomes 0.35.
    textBoxOf (editor.speedSlider)->setText ("35", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (processor, "speed"), 0.35f);

    // The gain boxes keep the parameter's own parsing.
    textBoxOf (editor.inputGainSlider)->setText ("-6.5 dB", juce::sendNotificationSync);
    // The gain sliders parse dB text as the gain parameter does: "-6.5 dB" becomes -6.5.
    EXPECT_FLOAT_EQ (plain (processor, "inputGain"), -6.5f);
}

TEST_F (AutoPitchEditor, ImportShowsTheResultInColourAndMovesTheControls)
{
    // A good import turns the status green and moves the key, scale, style and trace confidence
    // controls; 0.91 shows as "91%".
    editor.importTraceText (validTrace);

    EXPECT_EQ (editor.statusLabel.getText(), validSummary);
    EXPECT_EQ (statusColour (editor), juce::Colours::lightgreen);
    EXPECT_EQ (editor.keyRootBox.getText(), "D#");
    EXPECT_EQ (editor.scaleBox.getText(), "major");
    EXPECT_EQ (editor.styleBox.getText(), "natural");
    EXPECT_NEAR (editor.traceConfidenceSlider.getValue(), 0.91, 1e-6);
    EXPECT_EQ (editor.traceConfidenceSlider.getTextFromValue (editor.traceConfidenceSlider.getValue()), "91%");

    // A failing import after a good one: orange failure text, values kept.
    for (const auto* text : { "", "This is plain prose, not a trace." })
    {
        // Empty text and prose give the same failure message; the status turns orange and the
        // earlier import's values stay, both in the box and in the parameter.
        editor.importTraceText (text);
        EXPECT_EQ (editor.statusLabel.getText(), "Trace import failed: JSON root is not an object");
        EXPECT_EQ (statusColour (editor), juce::Colours::orange);
        EXPECT_EQ (editor.keyRootBox.getText(), "D#");
        EXPECT_FLOAT_EQ (plain (processor, "traceConfidence"), 0.91f);
    }
}

// A summary restored from saved state reaches the status line only when the timer fires; calling
// timerCallback directly avoids running a message loop.
TEST_F (AutoPitchEditor, TimerShowsARestoredSummaryInTheCurrentColour)
{
    KelvoraAutoPitchAudioProcessor other;
    other.lastTraceSummary = "Trace loaded: G major, from the saved state";
    juce::MemoryBlock blob;
    other.getStateInformation (blob);

    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Trace loaded: G major, from the saved state");
    // The text is taken from the state but the colour is kept: light grey before any import.
    EXPECT_EQ (statusColour (editor), juce::Colours::lightgrey);

    // "[]" parses as an array, not an object, so this import fails and sets orange, which the
    // restored summary then keeps.
    editor.importTraceText ("[]");
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    editor.timerCallback();
    EXPECT_EQ (editor.statusLabel.getText(), "Trace loaded: G major, from the saved state");
    EXPECT_EQ (statusColour (editor), juce::Colours::orange);
    EXPECT_TRUE (editor.isTimerRunning());
    // The timer polls every 250 ms.
    EXPECT_EQ (editor.getTimerInterval(), 250);
}

TEST_F (AutoPitchEditor, CompassRingGeometryAndPaint)
{
    // At the compass's 271 x 260 bounds: rw 255, rh 244, R 82.96, centre (135.5, 130).
    using R = juce::Rectangle<int>;
    // Labels are 32 x 20 boxes centred on the ring, pitch-class index 0 at the top and each step
    // of 3 a quarter turn clockwise: index 3 has centre 135.5 + 82.96 = 218.46, minus 16 rounds to
    // x 202, and y 130 - 10 = 120.
    EXPECT_EQ (PitchCompassStub::noteLabelBounds (0, 271, 260), R (120, 37, 32, 20));  // C at the top
    EXPECT_EQ (PitchCompassStub::noteLabelBounds (3, 271, 260), R (202, 120, 32, 20)); // D# at the right
    EXPECT_EQ (PitchCompassStub::noteLabelBounds (6, 271, 260), R (120, 203, 32, 20)); // F# at the bottom
    EXPECT_EQ (PitchCompassStub::noteLabelBounds (9, 271, 260), R (37, 120, 32, 20));  // A at the left
    // A component smaller than its margins still paints without negative sizes.
    EXPECT_EQ (PitchCompassStub::noteLabelBounds (0, 10, 10), R (-8, -2, 32, 20));

    const auto image = editor.createComponentSnapshot (editor.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xff07080d));              // window background
    // The compass centre in editor coordinates is its origin (521, 126) plus (135, 130).
    EXPECT_EQ (image.getPixelAt (521 + 135, 126 + 130), juce::Colour (0xff10131f)); // inside the ring

    PitchCompassStub tiny;
    tiny.setSize (6, 4);
    // A compass too small for its margins must still paint without a fatal failure.
    EXPECT_NO_FATAL_FAILURE (tiny.createComponentSnapshot (tiny.getLocalBounds()));
}

// Drives the import button through X11's clipboard, filled by another
// program (xclip) as a user's copy would be.
TEST_F (AutoPitchEditor, ImportButtonReadsTheXClipboard)
{
    // Skips rather than fails where no X display or xclip is available.
    if (std::getenv ("DISPLAY") == nullptr || ! onPath ("xclip"))
        GTEST_SKIP() << "needs an X server and xclip";

    const auto traceFile = juce::File::createTempFile (".json");
    // xclip reads the trace from this file with -i, so the clipboard text is byte-for-byte the
    // trace.
    ASSERT_TRUE (traceFile.replaceWithText (validTrace, false, false, "\n"));

    // -quiet keeps xclip in the foreground, so it is ended by its own id below.
    juce::ChildProcess xclip;
    ASSERT_TRUE (xclip.start (juce::StringArray { "xclip", "-quiet", "-selection", "clipboard", "-i",
                                                  traceFile.getFullPathName() }, 0));

    juce::String seen;
    // Polls up to 60 times at 50 ms, about three seconds, until xclip owns the clipboard and its
    // text can be read.
    for (int attempt = 0; attempt < 60 && seen.isEmpty(); ++attempt)
    {
        juce::Thread::sleep (50);
        seen = juce::SystemClipboard::getTextFromClipboard();
    }

    // JUCE waits at most 200 ms for the owner's answer; a loaded machine may
    // miss one, as a user's click could, so a few clicks are allowed.
    ASSERT_TRUE (editor.loadTraceButton.onClick != nullptr);
    // At most five clicks, stopping as soon as the status turns green.
    for (int click = 0; click < 5 && statusColour (editor) != juce::Colours::lightgreen; ++click)
        editor.loadTraceButton.onClick();

    EXPECT_EQ (seen, juce::String (validTrace));
    EXPECT_EQ (editor.statusLabel.getText(), validSummary);
    EXPECT_EQ (statusColour (editor), juce::Colours::lightgreen);
    // Raw value 3.0 is root index 3, the item shown as "D#".
    EXPECT_FLOAT_EQ (plain (processor, "keyRoot"), 3.0f);

    // Ends xclip, waits up to two seconds for it to exit, then removes the temp file.
    xclip.kill();
    xclip.waitForProcessToFinish (2000);
    traceFile.deleteFile();

    // With its owner gone the clipboard is empty: an orange failure, values kept.
    for (int attempt = 0; attempt < 40 && juce::SystemClipboard::getTextFromClipboard().isNotEmpty(); ++attempt)
        juce::Thread::sleep (50);

    // Once its owner is gone, the clipboard text is empty, so the click fails like an empty import
    // and leaves keyRoot at 3.0.
    editor.loadTraceButton.onClick();
    EXPECT_EQ (editor.statusLabel.getText(), "Trace import failed: JSON root is not an object");
    EXPECT_EQ (statusColour (editor), juce::Colours::orange);
    EXPECT_FLOAT_EQ (plain (processor, "keyRoot"), 3.0f);
}

TEST_F (AutoPitchEditor, TextBoxesReadWhatTheyShowWithTypedUnits)
{
    // Judging by the values, each row gives a control, its parameter ID, a start value, the typed
    // text and the value expected afterwards: a bare "64" reads as 64%, while "3 dB" typed into
    // speed and "50%" typed into input gain leave the start value unchanged.
    TypedTextCheck::check (processor.parameters, {
        { "amount", editor.amountSlider, "amount", 0.82f, "50%", 0.5f },
        { "amount", editor.amountSlider, "amount", 0.82f, "64", 0.64f },
        { "speed", editor.speedSlider, "speed", 0.7f, "30 %", 0.3f },
        { "speed", editor.speedSlider, "speed", 0.7f, "3 dB", 0.7f },
        { "input gain", editor.inputGainSlider, "inputGain", 0.0f, "-6 dB", -6.0f },
        { "input gain", editor.inputGainSlider, "inputGain", 0.0f, "-6.5", -6.5f },
        { "input gain", editor.inputGainSlider, "inputGain", 0.0f, "50%", 0.0f },
        { "output gain", editor.outputGainSlider, "outputGain", 0.0f, "3dB", 3.0f },
    });
}
