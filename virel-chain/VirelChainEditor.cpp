/*
 * Builds the plugin window: a header with title, preset and style boxes and two meter labels, a
 * compass, a painted strip of stage names and twelve knobs bound to parameters. The knob list, the
 * parameter IDs, the preset values and the knob names all share one order, which the index loops
 * rely on. A timer refreshes the meter text and repaints the compass. Picking a preset writes its
 * style and twelve values to the parameter tree, and the attachments carry those values back to
 * the controls.
 */
#include "VirelChainEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "shared/MacroController.h"
#include "shared/TypedValue.h"

#include <cmath>

namespace
{
// One factory preset: the value of the style choice and the twelve parameter values in
// presetParameterIDs order.
struct Preset
{
    const char* name;
    int style;
    /** input, output, clean, tune, control, tone, air, smooth, glow, width, space, virel */
    float values[12];
};

// Parameter IDs indexed like knobs() and Preset::values; the slider attachments and applyPreset
// both depend on this order.
const char* const presetParameterIDs[12] { "input", "output", "clean", "tune", "control", "tone",
                                           "air", "smooth", "glow", "width", "space", "virel" };

const juce::Colour boxBackground { 0xff171927 };
const juce::Colour knobOutline { 0xff34394d };
const juce::Colour meterInColour { 0xff62f5c8 };

// style, then input, output, clean, tune, control, tone, air, smooth, glow, width, space, virel
const Preset presets[VirelChainAudioProcessorEditor::numPresets] {
    { "Industry Lead",          0, { 0.0f, -0.5f, 0.58f, 0.0f,  0.64f, 0.52f, 0.55f, 0.44f, 0.38f, 0.28f, 0.22f, 0.6f } },
    { "Hard Tune Hook",         7, { 0.0f, -1.0f, 0.45f, 0.35f, 0.7f,  0.45f, 0.6f,  0.38f, 0.44f, 0.34f, 0.2f,  0.72f } },
    { "Silk Lead",              1, { 0.0f, -0.5f, 0.62f, 0.0f,  0.52f, 0.58f, 0.48f, 0.52f, 0.3f,  0.2f,  0.28f, 0.52f } },
    { "Radio Lead",             2, { 0.0f, -0.8f, 0.58f, 0.0f,  0.66f, 0.5f,  0.7f,  0.48f, 0.36f, 0.24f, 0.22f, 0.64f } },
    { "Persian Pop Lead",       3, { 0.0f, -0.7f, 0.55f, 0.0f,  0.58f, 0.54f, 0.56f, 0.5f,  0.34f, 0.2f,  0.3f,  0.56f } },
    { "Podcast Clean",          5, { 0.0f, -1.5f, 0.72f, 0.0f,  0.42f, 0.44f, 0.3f,  0.6f,  0.1f,  0.0f,  0.06f, 0.3f } },
    { "Demo Vocal Fix",         8, { 1.5f, -1.0f, 0.78f, 0.0f,  0.6f,  0.38f, 0.48f, 0.56f, 0.22f, 0.12f, 0.1f,  0.46f } },
    { "Noisy Room Rescue",      8, { 2.0f, -1.5f, 0.9f,  0.0f,  0.5f,  0.4f,  0.36f, 0.62f, 0.12f, 0.06f, 0.04f, 0.36f } },
    { "Thin Vocal Repair",      8, { 1.0f, -0.8f, 0.52f, 0.0f,  0.48f, 0.72f, 0.62f, 0.38f, 0.28f, 0.16f, 0.12f, 0.42f } },
    { "Harsh Mic Smooth",       8, { 0.0f, -1.2f, 0.64f, 0.0f,  0.52f, 0.36f, 0.28f, 0.82f, 0.08f, 0.08f, 0.08f, 0.34f } },
    { "Phone Recording Polish", 8, { 2.5f, -1.8f, 0.76f, 0.0f,  0.55f, 0.42f, 0.4f,  0.7f,  0.18f, 0.1f,  0.05f, 0.4f } },
};
} // namespace

VirelChainAudioProcessorEditor::VirelChainAudioProcessorEditor (VirelChainAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p), compass (p)
{
    // One accent colour for the box outlines, the output meter and the knob fill.
    const juce::Colour accent { accentColour };

    setSize (editorWidth, editorHeight);

    titleLabel.setText (VirelChainAudioProcessor::productName, juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (30.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    // The text is built from UTF-8 bytes so the non-ASCII character survives.
    subtitleLabel.setText (juce::String (juce::CharPointer_UTF8 ("From raw vocal to virel vocal \xe2\x80\x94 Virel Chain Lite internal scaffold")),
                           juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    for (auto* box : { &presetBox, &styleBox })
    {
        box->setColour (juce::ComboBox::backgroundColourId, boxBackground);
        box->setColour (juce::ComboBox::textColourId, juce::Colours::white);
        box->setColour (juce::ComboBox::outlineColourId, accent);
        addAndMakeVisible (*box);
    }

    // Item IDs start at 1 because a JUCE combo box treats ID 0 as nothing selected; the handler
    // works with the 0-based index instead.
    presetBox.addItemList (presetNames(), 1);
    presetBox.setTextWhenNothingSelected ("Load preset...");
    // Selecting an entry writes the preset at once. The box keeps showing that name even after the
    // knobs are moved.
    presetBox.onChange = [this] { applyPreset (presetBox.getSelectedItemIndex()); };

    styleBox.addItemList (VirelChainAudioProcessor::styleChoices(), 1);
    // The style box gets an attachment, so a preset's style write shows up here too.
    styleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (processor.parameters, "style", styleBox);

    inputMeterLabel.setColour (juce::Label::textColourId, meterInColour);
    outputMeterLabel.setColour (juce::Label::textColourId, accent);

    for (auto* label : { &inputMeterLabel, &outputMeterLabel })
    {
        label->setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (*label);
    }

    // Display names in knobs() order. "Tune*" is compared literally in drawSliderLabel to pick its
    // colour.
    const char* const names[12] { "Input", "Output", "Clean", "Tune*", "Control", "Tone",
                                  "Air", "Smooth", "Glow", "Width", "Space", "Virel" };
    const auto sliders = knobs();

    // The first two knobs, Input and Output, are the only ones in dB.
    for (size_t i = 0; i < sliders.size(); ++i)
        setupSlider (*sliders[i], names[i], i < 2 ? " dB" : "");

    // The attachment pairs each knob with the ID at the same index.
    for (size_t i = 0; i < sliders.size(); ++i)
        sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processor.parameters, presetParameterIDs[i], *sliders[i]));

    // The boxes read what they show: dB for the gains, 0..1 amounts that
    // also take a percentage ("75%").
    for (size_t i = 0; i < sliders.size(); ++i)
        kelvora::TypedValue::readTypedText (*sliders[i], i < 2 ? kelvora::TypedValue::Unit::decibels
                                                               : kelvora::TypedValue::Unit::fraction);

    addAndMakeVisible (compass);
    // Every 41 ms, about 24 times a second, the meters and the compass refresh.
    startTimer (41);
}

VirelChainAudioProcessorEditor::~VirelChainAudioProcessorEditor()
{
    // The timer stops first so no callback reaches members as they are torn down.
    stopTimer();
}

// Knobs in the fixed order shared with presetParameterIDs and the constructor's names.
std::array<juce::Slider*, 12> VirelChainAudioProcessorEditor::knobs() noexcept
{
    return { &inputSlider, &outputSlider, &cleanSlider, &tuneSlider, &controlSlider, &toneSlider,
             &airSlider, &smoothSlider, &glowSlider, &widthSlider, &spaceSlider, &virelSlider };
}

//==============================================================================
void VirelChainAudioProcessorEditor::setupSlider (juce::Slider& slider, const juce::String& name, const juce::String& suffix)
{
    // The name is what drawSliderLabel paints above the knob, so it is also the label text.
    slider.setName (name);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 22);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, knobOutline);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);
}

void VirelChainAudioProcessorEditor::paint (juce::Graphics& g)
{
    const kelvora::EditorBackdrop backdrop { juce::Colour (0xff070910), juce::Colour (0xff151522), juce::Colour (0xff071b1b),
                                             juce::Colour (accentColour).withAlpha ((juce::uint8) 0xa6), 12, 20.0f };
    backdrop.paint (g, getLocalBounds());

    // The strip keeps its place whatever resized() does; at the fixed size
    // the compass covers its top few pixels.
    g.setFont (kelvora::boldFont (12.0f));
    // The strip sits at a fixed y of 322 and spans the width less 28 pixels on each side, never
    // negative.
    drawChainFlow (g, { 28, 322, std::max (getWidth() - 56, 0), 42 });

    for (auto* slider : knobs())
        drawSliderLabel (g, *slider);
}

void VirelChainAudioProcessorEditor::drawChainFlow (juce::Graphics& g, juce::Rectangle<int> area)
{
    static const char* const names[] { "Clean", "Tune", "Control", "Tone", "De-Ess",
                                        "Color", "Width", "Space", "Finish" };
    constexpr int gap = 6;
    // Nine cells share the width after eight 6-pixel gaps: a 600-pixel area gives cells of (600 -
    // 48) / 9 = 61 pixels.
    const auto cell = std::max ((area.getWidth() - 8 * gap) / 9, 0);

    for (auto* name : names)
    {
        const auto box = area.removeFromLeft (cell).toFloat();
        // The Tune box is drawn with its own fill and outline colours, apart from the other
        // stages.
        const auto isTune = juce::String (name) == "Tune";

        g.setColour (juce::Colour (isTune ? 0xff3b3145 : 0xff1c2232));
        g.fillRoundedRectangle (box, 8.0f);
        g.setColour (juce::Colour (isTune ? tuneColour : accentColour));
        g.drawRoundedRectangle (box, 8.0f, 1.0f);
        g.setColour (juce::Colours::white);
        g.drawText (name, box, juce::Justification::centred, true);

        area.removeFromLeft (gap);
    }
}

void VirelChainAudioProcessorEditor::drawSliderLabel (juce::Graphics& g, const juce::Slider& slider)
{
    // The label sits in an 18-pixel band starting 14 pixels above the knob's top edge.
    g.setColour (slider.getName() == "Tune*" ? juce::Colour (tuneColour)
                                             : juce::Colours::white.withAlpha ((juce::uint8) 0xe0));
    g.setFont (kelvora::boldFont (12.0f));
    g.drawText (slider.getName(),
                juce::Rectangle<float> ((float) slider.getX(), (float) slider.getY() - 14.0f, (float) slider.getWidth(), 18.0f),
                juce::Justification::centred, true);
}

void VirelChainAudioProcessorEditor::resized()
{
    // Layout runs top to bottom: a 28-pixel margin, an 82-pixel header, a 230-pixel band for the
    // gain knobs and the compass, a 70-pixel gap where the painted strip sits, then the row of ten
    // knobs.
    auto area = getLocalBounds().reduced (28);

    auto header = area.removeFromTop (82);
    auto left = header.removeFromLeft (titleColumnWidth);
    titleLabel.setBounds (left.removeFromTop (38));
    subtitleLabel.setBounds (left.removeFromTop (28));

    presetBox.setBounds (header.removeFromLeft (190).reduced (0, 18));
    header.removeFromLeft (12);
    styleBox.setBounds (header.removeFromLeft (180).reduced (0, 18));
    header.removeFromLeft (10);
    // Both meter labels stack in whatever header width is left after the two boxes.
    inputMeterLabel.setBounds (header.removeFromTop (28));
    outputMeterLabel.setBounds (header.removeFromTop (28));

    auto top = area.removeFromTop (230);
    auto column = top.removeFromLeft (92);
    inputSlider.setBounds (column.removeFromTop (108).reduced (2, 10));
    outputSlider.setBounds (column.removeFromTop (108).reduced (2, 10));
    top.removeFromLeft (14);
    compass.setBounds (top.reduced (0, 4));

    area.removeFromTop (70);

    auto row = area.removeFromTop (132).reduced (0, 8);
    // The row is split into ten equal widths for the ten knobs; any remainder stays empty at the
    // right.
    const auto knobWidth = area.getWidth() / 10;

    for (auto* slider : { &cleanSlider, &tuneSlider, &controlSlider, &toneSlider, &airSlider,
                          &smoothSlider, &glowSlider, &widthSlider, &spaceSlider, &virelSlider })
        slider->setBounds (row.removeFromLeft (knobWidth).reduced (3, 0));
}

//==============================================================================
juce::String VirelChainAudioProcessorEditor::meterText (const juce::String& prefix, float level)
{
    // The offset keeps log10 defined: a level of 0 gives -120 dB, which is held at -100.
    const auto v = (double) level + 0.000001;
    const auto decibels = v > 0.0 ? std::max (20.0 * std::log10 (v), -100.0) : -100.0;
    auto number = juce::String (decibels, 1);

    // A level a hair below 0 dB reads "0.0", not "-0.0".
    if (number == "-0.0")
        number = "0.0";

    return prefix + number + " dB";
}

void VirelChainAudioProcessorEditor::timerCallback()
{
    // Meter levels are atomics, read with acquire so the timer sees what the audio thread stored.
    const auto& m = processor.meters;
    inputMeterLabel.setText (meterText ("IN ", m.inputLevel.load (std::memory_order_acquire)), juce::dontSendNotification);
    outputMeterLabel.setText (meterText ("OUT ", m.outputLevel.load (std::memory_order_acquire)), juce::dontSendNotification);
    compass.repaint();
}


juce::StringArray VirelChainAudioProcessorEditor::presetNames()
{
    juce::StringArray names;

    for (const auto& preset : presets)
        names.add (preset.name);

    return names;
}

void VirelChainAudioProcessorEditor::applyPreset (int index)
{
    // getSelectedItemIndex gives -1 when nothing is selected, which this guard ignores.
    if (index < 0 || index >= numPresets)
        return;

    const auto& preset = presets[index];
    auto& tree = processor.parameters;

    // Style is written before the twelve values, by ID, in presetParameterIDs order.
    MacroController::setParameterValue (tree, "style", (float) preset.style);

    for (size_t i = 0; i < std::size (preset.values); ++i)
        MacroController::setParameterValue (tree, presetParameterIDs[i], preset.values[i]);
}

// The processor makes its editor here, beside the editor, so the processor
// itself needs nothing of the editor.
juce::AudioProcessorEditor* VirelChainAudioProcessor::createEditor()
{
    // The host takes ownership of the returned editor.
    return new VirelChainAudioProcessorEditor (*this);
}
