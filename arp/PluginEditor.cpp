/*
 * Builds the Kelvora Arp window, with a preset box, three choice boxes, six rotary knobs and two
 * toggles, and binds each control except the preset box to a parameter in the processor's tree
 * through an attachment made in the constructor. The constructor fills the choice boxes from their
 * parameters' item lists before attaching them, then replaces the gate and swing text conversion
 * after attaching, so those steps must keep that order. Choosing a preset calls applyPreset, which
 * writes each preset field into the tree, and the attachments then carry the new values back to
 * the controls. resized stacks fixed-height rows from the top: title, subtitle, boxes and toggles,
 * captions, knobs.
 */
#include "PluginEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "shared/MacroController.h"
#include "shared/TypedValue.h"

namespace
{
// ARGB colours: the first four go to the backdrop, and the accent also outlines the combo boxes
// and fills the knob arcs.
constexpr juce::uint32 backgroundColour = 0xff07080d;
constexpr juce::uint32 panelTopColour = 0xff261325;
constexpr juce::uint32 panelBottomColour = 0xff241007;
constexpr juce::uint32 accentColour = 0xffff6b35;
constexpr juce::uint32 comboBackgroundColour = 0xff171821;

// The row of boxes and toggles: the nominal widths (preset 180, rate 100,
// pattern 140, velocity 115, latch 130, thru the rest) need more than the 664
// pixels inside the margins. Each box gets what its longest text needs at the
// combo-box font (the preset box 4 pixels more than nominal, for "Wide Octave
// Bounce"), and the two toggles share the rest, one above the other.
constexpr int presetBoxWidth = 184;
constexpr int rateBoxWidth = 80;
constexpr int patternBoxWidth = 122;
constexpr int velocityModeBoxWidth = 88;
// Four boxes and four gaps take 184 + 80 + 122 + 88 + 4 × 12 = 522 of the 664 pixels, so the
// toggles get 142.
constexpr int boxGap = 12;
} // namespace

// Fields follow Preset's order, and choice fields are indices into the parameters' item lists:
// "Trap 1/32 Repeat" has rate 5 (1/32), pattern 0 (Up), octaves 1, velocity mode 1 (Fixed) at 104,
// humanize 2 and transpose -12.
const std::array<KelvoraArpAudioProcessorEditor::Preset, 6> KelvoraArpAudioProcessorEditor::presets { {
    { "Classic 1/16 Up",    3, 0, 1, 0.72f, 0.0f,  0, 96,  0, 0,   false },
    { "Wide Octave Bounce", 3, 2, 3, 0.64f, 0.1f,  2, 96,  3, 0,   false },
    { "Trap 1/32 Repeat",   5, 0, 1, 0.48f, 0.0f,  1, 104, 2, -12, false },
    { "R&B Chord Pulse",    1, 6, 1, 0.82f, 0.08f, 0, 96,  4, 0,   true },
    { "Random Sparkle",     3, 5, 2, 0.58f, 0.0f,  0, 96,  8, 12,  false },
    { "Slow Quarter Pulse", 0, 6, 1, 0.9f,  0.0f,  1, 92,  0, 0,   true },
} };

KelvoraArpAudioProcessorEditor::KelvoraArpAudioProcessorEditor (KelvoraArpAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    // The size is fixed; resized's layout assumes exactly these dimensions.
    setSize (editorWidth, editorHeight);

    titleLabel.setText ("Kelvora Arp", juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (30.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("MIDI arpeggiator: place before any synth to turn held notes into patterns",
                           juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    setupComboBox (presetBox);

    // Item IDs start at 1 because a ComboBox reserves ID 0 for no selection, while
    // getSelectedItemIndex still returns the 0-based array index.
    for (int i = 0; i < (int) presets.size(); ++i)
        presetBox.addItem (presets[(size_t) i].name, i + 1);

    presetBox.setTextWhenNothingSelected ("Load preset...");
    // The preset box has no attachment, so it keeps showing the last preset even after a knob
    // changes; with nothing selected the index is -1, which applyPreset ignores.
    presetBox.onChange = [this] { applyPreset (presetBox.getSelectedItemIndex()); };

    // A box lists its parameter's items before the attachment binds it, so
    // the attachment can show and set the chosen item.
    const std::pair<juce::ComboBox*, const char*> choiceBoxes[] = {
        { &rateBox, "rate" }, { &patternBox, "pattern" }, { &velocityModeBox, "velocityMode" }
    };

    for (const auto& [box, id] : choiceBoxes)
    {
        setupComboBox (*box);

        // Item i gets ID i + 1, matching the parameter's choice order. If the lookup returns no
        // choice parameter, the box stays empty.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id)))
            box->addItemList (choice->choices, 1);
    }

    for (auto* knob : { &octavesSlider, &gateSlider, &swingSlider, &fixedVelocitySlider, &humanizeSlider, &transposeSlider })
        setupKnob (*knob);

    transposeSlider.setTextValueSuffix (" st");

    for (auto* toggle : { &latchToggle, &inputThruToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
        addAndMakeVisible (*toggle);
    }

    setupLabel (timeLabel, "Time", 14.0f);
    setupLabel (patternLabel, "Pattern", 14.0f);
    setupLabel (velocityLabel, "Velocity", 14.0f);
    setupLabel (performanceLabel, "Performance", 14.0f);

    // Each attachment sets its control to the parameter's current value when it is made, so every
    // control must already be set up and every box filled.
    auto& tree = processor.parameters;
    rateAttachment = std::make_unique<ComboBoxAttachment> (tree, "rate", rateBox);
    patternAttachment = std::make_unique<ComboBoxAttachment> (tree, "pattern", patternBox);
    velocityModeAttachment = std::make_unique<ComboBoxAttachment> (tree, "velocityMode", velocityModeBox);
    octavesAttachment = std::make_unique<SliderAttachment> (tree, "octaves", octavesSlider);
    gateAttachment = std::make_unique<SliderAttachment> (tree, "gate", gateSlider);
    swingAttachment = std::make_unique<SliderAttachment> (tree, "swing", swingSlider);
    fixedVelocityAttachment = std::make_unique<SliderAttachment> (tree, "fixedVelocity", fixedVelocitySlider);
    humanizeAttachment = std::make_unique<SliderAttachment> (tree, "humanize", humanizeSlider);
    transposeAttachment = std::make_unique<SliderAttachment> (tree, "transpose", transposeSlider);
    latchAttachment = std::make_unique<ButtonAttachment> (tree, "latch", latchToggle);
    inputThruAttachment = std::make_unique<ButtonAttachment> (tree, "inputThru", inputThruToggle);

    // Gate and swing show percentages; the attachments installed the
    // parameters' own text conversion, so these replace it. Every box reads
    // what it shows, with the units a person may type.
    using kelvora::TypedValue::Unit;

    for (auto* knob : { &gateSlider, &swingSlider })
    {
        knob->textFromValueFunction = [] (double value) { return kelvora::percentTextFromValue (value); };
        kelvora::TypedValue::readTypedText (*knob, Unit::percentOfOne);
        // Refreshes the visible text now, since the attachment already wrote it with the replaced
        // conversion.
        knob->updateText();
    }

    for (auto* knob : { &octavesSlider, &fixedVelocitySlider, &humanizeSlider })
        kelvora::TypedValue::readTypedText (*knob, Unit::plain);

    kelvora::TypedValue::readTypedText (transposeSlider, Unit::semitones);
}

// Attachments are declared after the controls, so the defaulted destructor removes them before the
// controls they listen to.
KelvoraArpAudioProcessorEditor::~KelvoraArpAudioProcessorEditor() = default;

void KelvoraArpAudioProcessorEditor::setupLabel (juce::Label& label, const juce::String& text, float fontHeight)
{
    kelvora::setupLabel (*this, label, text, fontHeight);
}

void KelvoraArpAudioProcessorEditor::setupComboBox (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (comboBackgroundColour));
    box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (accentColour));
    addAndMakeVisible (box);
}

void KelvoraArpAudioProcessorEditor::setupKnob (juce::Slider& slider)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The text box is editable (not read-only), 76 by 22 pixels, which is what lets typed values
    // reach readTypedText's parsing.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    addAndMakeVisible (slider);
}

void KelvoraArpAudioProcessorEditor::applyPreset (int index)
{
    // Guards both the -1 from an empty preset box and any index past the six entries.
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& preset = presets[(size_t) index];
    auto& tree = processor.parameters;

    // Integer fields are cast to float plain values, such as rate 3 for 1/16. The parameter maps
    // each to its normalised range.
    MacroController::setParameterValue (tree, "rate", (float) preset.rate);
    MacroController::setParameterValue (tree, "pattern", (float) preset.pattern);
    MacroController::setParameterValue (tree, "octaves", (float) preset.octaves);
    MacroController::setParameterValue (tree, "gate", preset.gate);
    MacroController::setParameterValue (tree, "swing", preset.swing);
    MacroController::setParameterValue (tree, "velocityMode", (float) preset.velocityMode);
    MacroController::setParameterValue (tree, "fixedVelocity", (float) preset.fixedVelocity);
    MacroController::setParameterValue (tree, "humanize", (float) preset.humanize);
    MacroController::setParameterValue (tree, "transpose", (float) preset.transpose);
    MacroController::setParameterValue (tree, "latch", preset.latch ? 1.0f : 0.0f);
    // No preset carries an input-thru field, so loading any preset always switches it off.
    MacroController::setParameterValue (tree, "inputThru", 0.0f);
}

void KelvoraArpAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The backdrop is built on every paint from the four colours; nothing is cached between
    // paints.
    const kelvora::EditorBackdrop backdrop { juce::Colour (backgroundColour), juce::Colour (panelTopColour),
                                             juce::Colour (panelBottomColour), juce::Colour (accentColour) };
    backdrop.paint (g, getLocalBounds());
}

void KelvoraArpAudioProcessorEditor::resized()
{
    // A 28-pixel margin leaves 664 × 374 pixels.
    auto area = getLocalBounds().reduced (28);

    titleLabel.setBounds (area.removeFromTop (38));
    subtitleLabel.setBounds (area.removeFromTop (26));
    // Title, subtitle and gap use 76 of the 374 pixels.
    area.removeFromTop (12);

    auto boxRow = area.removeFromTop (56);

    for (const auto& [box, width] : { std::pair { &presetBox, presetBoxWidth },
                                      std::pair { &rateBox, rateBoxWidth },
                                      std::pair { &patternBox, patternBoxWidth },
                                      std::pair { &velocityModeBox, velocityModeBoxWidth } })
    {
        box->setBounds (boxRow.removeFromLeft (width));
        boxRow.removeFromLeft (boxGap);
    }

    // The 142 pixels left of the box row are split into two 28-pixel halves, latch above and input
    // thru below.
    latchToggle.setBounds (boxRow.removeFromTop (boxRow.getHeight() / 2));
    inputThruToggle.setBounds (boxRow);

    area.removeFromTop (20);

    // Caption widths of 160, 160 and 170 leave 174 for "Performance".
    auto captionRow = area.removeFromTop (22);
    timeLabel.setBounds (captionRow.removeFromLeft (160));
    patternLabel.setBounds (captionRow.removeFromLeft (160));
    velocityLabel.setBounds (captionRow.removeFromLeft (170));
    performanceLabel.setBounds (captionRow);

    // Rows so far use 76 + 56 + 20 + 22 + 142 = 316 of the 374 pixels. Knob widths total 630,
    // leaving 34 pixels unused on the right.
    auto knobRow = area.removeFromTop (142);

    for (const auto& [knob, width] : { std::pair { &octavesSlider, 100 }, std::pair { &gateSlider, 100 },
                                       std::pair { &swingSlider, 100 }, std::pair { &fixedVelocitySlider, 110 },
                                       std::pair { &humanizeSlider, 110 }, std::pair { &transposeSlider, 110 } })
        knob->setBounds (knobRow.removeFromLeft (width));
}

// The processor makes its editor here, beside the editor, so the processor
// itself needs nothing of the editor.
juce::AudioProcessorEditor* KelvoraArpAudioProcessor::createEditor()
{
    // The caller takes ownership of the returned editor.
    return new KelvoraArpAudioProcessorEditor (*this);
}
