/*
 * Builds and lays out the Auto Pitch window and draws its static pitch compass. The constructor
 * styles every control and fills the three boxes from the processor's choice lists. It then binds
 * each control to its parameter by ID through attachments, and only after that replaces the text
 * conversions of the 0..1 knobs. A 250 ms timer copies the processor's trace summary into the
 * status line. The import button passes the clipboard text to the processor, which sets the
 * parameters and the summary that the editor then shows.
 */
#include "PluginEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "shared/TypedValue.h"

#include <cmath>

namespace
{
constexpr juce::uint32 comboBackgroundColour = 0xff171821;
constexpr juce::uint32 windowColour = 0xff07080d;
constexpr juce::uint32 panelTopColour = 0xff201225;
constexpr juce::uint32 panelBottomColour = 0xff071827;
constexpr juce::uint32 compassFillColour = 0xff10131f;
constexpr juce::uint32 compassOutlineColour = 0xff6b8cff;
constexpr juce::uint32 dimNoteColour = 0xff51586d;

// Period of the status-line refresh in timerCallback.
constexpr int timerIntervalMs = 250;

// Indices follow the order of rootChoices, so 0, 4, 7, 9 and 11 are C, E, G, A and B; these get
// the caption colour and the other seven are drawn dim.
bool isHighlightedNote (int index)
{
    return index == 0 || index == 4 || index == 7 || index == 9 || index == 11;
}

// Rotary knob with an editable 76 x 22 text box below it; the suffix is appended to the shown
// value, and the knob is added to owner as a visible child.
void setupKnob (juce::Component& owner, juce::Slider& slider, const juce::String& suffix)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 22);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::rotarySliderFillColourId,
                      juce::Colour (KelvoraAutoPitchAudioProcessorEditor::accentColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    owner.addAndMakeVisible (slider);
}

// A slider attachment installs the parameter's own text conversion; the
// 0..1 knobs show and read whole percentages instead.
void showAsPercent (juce::Slider& slider)
{
    slider.textFromValueFunction = kelvora::percentTextFromValue;
    kelvora::TypedValue::readTypedText (slider, kelvora::TypedValue::Unit::percentOfOne);
    // Redraws the text box with the new conversion now; otherwise it would keep the attachment's
    // text until the value next changes.
    slider.updateText();
}
} // namespace

//==============================================================================
juce::Rectangle<int> PitchCompassStub::noteLabelBounds (int noteIndex, int width, int height)
{
    // The compass panel is inset 8 pixels on every side, the same inset paint uses; a component
    // smaller than 16 pixels clamps to 0 instead of going negative.
    const auto rw = (double) juce::jmax (width - 16, 0);
    const auto rh = (double) juce::jmax (height - 16, 0);
    // Labels sit on a circle of 34% of the panel's shorter side around its centre.
    const auto radius = juce::jmin (rw, rh) * 0.34;
    const auto cx = rw * 0.5 + 8.0;
    const auto cy = rh * 0.5 + 8.0;
    // Each note is a twelfth of a turn, and the quarter-turn offset puts index 0 at the top.
    // Screen y grows downward, so growing angles run clockwise. In the 271 x 260 compass that
    // resized makes, rw = 255, rh = 244, radius = 82.96 and the centre is (135.5, 130). For index
    // 0, x is 119.5, which rounds to 120, and y is 37.04, which rounds to 37. For index 3, the
    // angle is 0, so x = 202 and y = 120.
    const auto angle = (noteIndex / 12.0) * juce::MathConstants<double>::twoPi - juce::MathConstants<double>::halfPi;

    // roundToInt sends halves to the even neighbour, which places C's label.
    return { juce::roundToInt (cx + std::cos (angle) * radius - 16.0),
             juce::roundToInt (cy + std::sin (angle) * radius - 10.0),
             32,
             20 };
}

void PitchCompassStub::paint (juce::Graphics& g)
{
    // Same 8-pixel inset as noteLabelBounds, so the ring of labels centres in this rounded panel.
    const auto r = juce::Rectangle<float> (8.0f, 8.0f,
                                           (float) juce::jmax (getWidth() - 16, 0),
                                           (float) juce::jmax (getHeight() - 16, 0));

    g.setColour (juce::Colour (compassFillColour));
    g.fillRoundedRectangle (r, 14.0f);
    g.setColour (juce::Colour (compassOutlineColour));
    g.drawRoundedRectangle (r, 14.0f, 1.5f);

    const auto& names = KelvoraAutoPitchAudioProcessor::rootChoices();
    g.setFont (kelvora::boldFont (13.0f));

    // One label per entry of rootChoices, each placed by noteLabelBounds for the current size.
    for (int i = 0; i < names.size(); ++i)
    {
        g.setColour (juce::Colour (isHighlightedNote (i) ? kelvora::captionColour : dimNoteColour));
        g.drawFittedText (names[i], noteLabelBounds (i, getWidth(), getHeight()), juce::Justification::centred, 1);
    }

    const auto rw = juce::roundToInt (r.getWidth());
    const auto rh = juce::roundToInt (r.getHeight());

    g.setColour (juce::Colours::white);
    g.setFont (kelvora::boldFont (15.0f));
    // The title takes a 24-pixel band along the panel's top edge.
    g.drawFittedText ("Pitch Compass", { 8, 8, rw, 24 }, juce::Justification::centred, 1);

    // The bottom note takes up to 28 pixels, or the whole panel height if it is shorter, and may
    // wrap to two lines.
    const auto k = juce::jmin (rh, 28);
    g.setColour (juce::Colours::lightgrey);
    g.setFont (kelvora::plainFont (12.0f));
    g.drawFittedText ("stub: trace contract maps key + note weights", { 8, 8 + rh - k, rw, k },
                      juce::Justification::centred, 2);
}

//==============================================================================
KelvoraAutoPitchAudioProcessorEditor::KelvoraAutoPitchAudioProcessorEditor (KelvoraAutoPitchAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setSize (editorWidth, editorHeight);

    // A click on the background gives the keyboard to the window itself, so
    // no control holds it by chance (JUCE would hand it to the first control
    // that takes it, the Key box, whose list Enter would then open).
    setWantsKeyboardFocus (true);

    titleLabel.setText ("Kelvora Auto Pitch", juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (30.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText (juce::String (juce::CharPointer_UTF8 (
                               "Internal shell: trace-aware controls only \xe2\x80\x94 not vocal-quality proof yet")),
                           juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    // boxItems and boxes are parallel: box i receives the choice list i.
    const juce::StringArray* boxItems[] = { &KelvoraAutoPitchAudioProcessor::rootChoices(),
                                            &KelvoraAutoPitchAudioProcessor::scaleChoices(),
                                            &KelvoraAutoPitchAudioProcessor::styleChoices() };
    juce::ComboBox* boxes[] = { &keyRootBox, &scaleBox, &styleBox };

    for (size_t i = 0; i < 3; ++i)
    {
        auto& box = *boxes[i];
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (comboBackgroundColour));
        box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
        box.setColour (juce::ComboBox::outlineColourId, juce::Colour (accentColour));
        addAndMakeVisible (box);
        // Item IDs start at 1 because a ComboBox treats ID 0 as no selection. The items must exist
        // before the attachments below are made, so those attachments can show the parameter's
        // current choice.
        box.addItemList (*boxItems[i], 1);
    }

    setupKnob (*this, amountSlider, {});
    setupKnob (*this, speedSlider, {});
    setupKnob (*this, inputGainSlider, " dB");
    setupKnob (*this, outputGainSlider, " dB");
    setupKnob (*this, traceConfidenceSlider, {});

    // Display only: the trace import sets it.
    traceConfidenceSlider.setEnabled (false);

    doNoHarmToggle.setButtonText ("Do No Harm guardrail");
    doNoHarmToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    addAndMakeVisible (doNoHarmToggle);

    loadTraceButton.setButtonText ("Load trace JSON from clipboard");
    // The lambda captures this; the button is a member, so the handler cannot outlive the editor.
    loadTraceButton.onClick = [this] { importTraceFromClipboard(); };
    addAndMakeVisible (loadTraceButton);

    setupLabel (keyStyleLabel, "Key / Style", 14.0f);
    setupLabel (correctionLabel, "Correction", 14.0f);
    setupLabel (utilityLabel, "Utility", 14.0f);
    setupLabel (traceLabel, "Trace contract", 14.0f);

    statusLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    // Shows the current summary at once rather than after the first timer tick.
    statusLabel.setText (processor.lastTraceSummary, juce::dontSendNotification);
    addAndMakeVisible (statusLabel);

    addAndMakeVisible (compass);

    // Each attachment finds its parameter by ID in the processor's tree, so these strings must
    // match the processor's layout. From then on, the control and the parameter follow each other.
    auto& tree = processor.parameters;
    keyRootAttachment = std::make_unique<ComboBoxAttachment> (tree, "keyRoot", keyRootBox);
    scaleAttachment = std::make_unique<ComboBoxAttachment> (tree, "scale", scaleBox);
    styleAttachment = std::make_unique<ComboBoxAttachment> (tree, "style", styleBox);
    amountAttachment = std::make_unique<SliderAttachment> (tree, "amount", amountSlider);
    speedAttachment = std::make_unique<SliderAttachment> (tree, "speed", speedSlider);
    inputGainAttachment = std::make_unique<SliderAttachment> (tree, "inputGain", inputGainSlider);
    outputGainAttachment = std::make_unique<SliderAttachment> (tree, "outputGain", outputGainSlider);
    traceConfidenceAttachment = std::make_unique<SliderAttachment> (tree, "traceConfidence", traceConfidenceSlider);
    doNoHarmAttachment = std::make_unique<ButtonAttachment> (tree, "doNoHarm", doNoHarmToggle);

    // This must run after the attachments were made, since making an attachment installs the
    // parameter's own text conversion over these.
    showAsPercent (amountSlider);
    showAsPercent (speedSlider);
    showAsPercent (traceConfidenceSlider);

    // The gain knobs keep the attachment's display text but read typed entries as decibels.
    for (auto* gain : { &inputGainSlider, &outputGainSlider })
        kelvora::TypedValue::readTypedText (*gain, kelvora::TypedValue::Unit::decibels);

    // The timer starts last, so the first tick finds every control set up.
    startTimer (timerIntervalMs);
}

KelvoraAutoPitchAudioProcessorEditor::~KelvoraAutoPitchAudioProcessorEditor()
{
    // Ends the status refresh before the members, statusLabel among them, are destroyed.
    stopTimer();
}

void KelvoraAutoPitchAudioProcessorEditor::setupLabel (juce::Label& label, const juce::String& text, float fontHeight)
{
    kelvora::setupLabel (*this, label, text, fontHeight);
}

void KelvoraAutoPitchAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Built on each paint from the window, panel and accent colours; it fills the whole editor
    // bounds.
    const kelvora::EditorBackdrop backdrop { juce::Colour (windowColour), juce::Colour (panelTopColour),
                                             juce::Colour (panelBottomColour), juce::Colour (accentColour) };
    backdrop.paint (g, getLocalBounds());
}

void KelvoraAutoPitchAudioProcessorEditor::resized()
{
    // With the fixed 820 x 544 size, 28-pixel margins leave 764 x 488; the title, subtitle and gap
    // take 76 pixels, leaving 412 for the two columns.
    auto area = getLocalBounds().reduced (28);

    titleLabel.setBounds (area.removeFromTop (38));
    subtitleLabel.setBounds (area.removeFromTop (26));
    area.removeFromTop (12);

    // Left column is 475 pixels; after the 18-pixel gap the right column gets 271.
    auto left = area.removeFromLeft (475);
    area.removeFromLeft (18);
    auto right = area;

    keyStyleLabel.setBounds (left.removeFromTop (22));
    auto boxRow = left.removeFromTop (44);
    keyRootBox.setBounds (boxRow.removeFromLeft (90));
    boxRow.removeFromLeft (10);
    scaleBox.setBounds (boxRow.removeFromLeft (120));
    boxRow.removeFromLeft (10);
    styleBox.setBounds (boxRow.removeFromLeft (120));
    boxRow.removeFromLeft (10);
    // The toggle takes what the three boxes and their gaps leave of the row: 475 - 360 = 115
    // pixels.
    doNoHarmToggle.setBounds (boxRow);
    left.removeFromTop (18);

    correctionLabel.setBounds (left.removeFromTop (22));
    auto correctionRow = left.removeFromTop (128);
    amountSlider.setBounds (correctionRow.removeFromLeft (105));
    speedSlider.setBounds (correctionRow.removeFromLeft (105));
    traceConfidenceSlider.setBounds (correctionRow.removeFromLeft (125));
    left.removeFromTop (18);

    utilityLabel.setBounds (left.removeFromTop (22));
    auto utilityRow = left.removeFromTop (128);
    inputGainSlider.setBounds (utilityRow.removeFromLeft (105));
    outputGainSlider.setBounds (utilityRow.removeFromLeft (105));

    traceLabel.setBounds (right.removeFromTop (22));
    // The right column stacks 22 + 260 + 12 + 38 + 8 + 72 = 412 pixels, exactly its height, so the
    // status line gets its full 72.
    compass.setBounds (right.removeFromTop (260));
    right.removeFromTop (12);
    loadTraceButton.setBounds (right.removeFromTop (38));
    right.removeFromTop (8);
    statusLabel.setBounds (right.removeFromTop (72));
}

void KelvoraAutoPitchAudioProcessorEditor::timerCallback()
{
    // Only the text is replaced; the colour set by the last import stays.
    statusLabel.setText (processor.lastTraceSummary, juce::dontSendNotification);
}

void KelvoraAutoPitchAudioProcessorEditor::importTraceFromClipboard()
{
    importTraceText (juce::SystemClipboard::getTextFromClipboard());
}

void KelvoraAutoPitchAudioProcessorEditor::importTraceText (const juce::String& text)
{
    // The processor sets its summary in both cases; ok only picks the colour.
    const auto ok = processor.applyTraceContractJson (text);
    statusLabel.setColour (juce::Label::textColourId, ok ? juce::Colours::lightgreen : juce::Colours::orange);
    // Synchronous notification tells the label's listeners before this call returns.
    statusLabel.setText (processor.lastTraceSummary, juce::sendNotificationSync);
}

// The processor makes its editor here, beside the editor, so the processor
// itself needs nothing of the editor.
juce::AudioProcessorEditor* KelvoraAutoPitchAudioProcessor::createEditor()
{
    return new KelvoraAutoPitchAudioProcessorEditor (*this);
}
