/*
 * Builds Pressala's fixed-size editor. The constructor styles and adds every label, the mode box,
 * eight rotary knobs and two toggles, binds each control to its parameter ID through value-tree
 * attachments, sets how values are shown and typed, and starts a timer. resized() stacks a header,
 * a control row and a row of knob columns. timerCallback() polls the processor's gain-reduction
 * and sidechain atomics on the message thread, so the audio thread never touches the labels.
 */
#include "PluginEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "shared/TypedValue.h"

#include <array>
#include <tuple>

namespace
{
// ARGB values; the leading ff makes each colour fully opaque.
constexpr juce::uint32 backgroundColour = 0xff07090f;
constexpr juce::uint32 panelTopColour = 0xff111827;
constexpr juce::uint32 panelBottomColour = 0xff10211d;
constexpr juce::uint32 comboBackgroundColour = 0xff171b27;
constexpr juce::uint32 knobOutlineColour = 0xff202637;
constexpr juce::uint32 textBoxBackgroundColour = 0xff11131b;

// Eight columns take 8 × (78 + 2) = 640 pixels of the knob area, counting the gap after the last
// column.
constexpr int knobColumnWidth = 78;
constexpr int knobColumnGap = 2;

// The row of mode caption, mode box, toggles and read-out is 624 pixels
// wide. The gain-reduction read-out, the window's main value, needs about 107
// pixels for "GR 18.0 dB" in its bold 18 font plus the label's border; the
// caption, the box and the two toggles give up the width their texts do not
// need so the read-out gets 108.
constexpr int modeCaptionWidth = 60;
constexpr int modeBoxWidth = 106;
constexpr int rowGap = 18;
constexpr int externalToggleWidth = 176;
constexpr int listenToggleWidth = 156;
} // namespace

PressalaAudioProcessorEditor::PressalaAudioProcessorEditor (PressalaAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    // setSize() calls resized() straight away; this is harmless because every child is a member
    // that already exists, and the bounds it sets are kept when the children are added later.
    setSize (windowWidth, windowHeight);

    titleLabel.setText ("Pressala", juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (28.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("Clean external ducking with musical internal fallback", juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    modeBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (comboBackgroundColour));
    modeBox.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    modeBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (accentColour));
    addAndMakeVisible (modeBox);
    // Item IDs start at 1 because a ComboBox treats ID 0 as no selection; the attachment maps
    // choice index i to ID i + 1.
    modeBox.addItemList (PressalaAudioProcessor::modeNames(), 1);

    modeCaption.setText ("Mode", juce::dontSendNotification);
    modeCaption.setJustificationType (juce::Justification::centredLeft);
    modeCaption.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (modeCaption);

    setupSlider (thresholdSlider, thresholdCaption, "Threshold");
    setupSlider (ratioSlider, ratioCaption, "Ratio");
    setupSlider (attackSlider, attackCaption, "Attack");
    setupSlider (releaseSlider, releaseCaption, "Release");
    setupSlider (depthSlider, depthCaption, "Duck Depth");
    setupSlider (makeupSlider, makeupCaption, "Makeup");
    setupSlider (mixSlider, mixCaption, "Mix");
    setupSlider (sidechainHpfSlider, sidechainHpfCaption, "SC HPF");

    externalToggle.setButtonText ("Use external sidechain");
    listenToggle.setButtonText ("Solo detector listen");

    for (auto* toggle : { &externalToggle, &listenToggle })
    {
        toggle->setColour (juce::ToggleButton::textColourId, juce::Colours::white);
        addAndMakeVisible (*toggle);
    }

    gainReductionLabel.setText (gainReductionText (0.0f), juce::dontSendNotification);
    gainReductionLabel.setJustificationType (juce::Justification::centred);
    gainReductionLabel.setFont (kelvora::boldFont (18.0f));
    gainReductionLabel.setColour (juce::Label::textColourId, juce::Colour (accentColour));
    addAndMakeVisible (gainReductionLabel);

    sidechainStatusLabel.setText ("Sidechain: internal detector", juce::dontSendNotification);
    sidechainStatusLabel.setJustificationType (juce::Justification::centredRight);
    sidechainStatusLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (sidechainStatusLabel);

    // The attachments are made after the mode box has its items, so the attachment's initial
    // selection has an item to select.
    auto& tree = processor.parameters;
    modeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "mode", modeBox);
    thresholdAttachment = std::make_unique<SliderAttachment> (tree, "threshold", thresholdSlider);
    ratioAttachment = std::make_unique<SliderAttachment> (tree, "ratio", ratioSlider);
    attackAttachment = std::make_unique<SliderAttachment> (tree, "attack", attackSlider);
    releaseAttachment = std::make_unique<SliderAttachment> (tree, "release", releaseSlider);
    depthAttachment = std::make_unique<SliderAttachment> (tree, "depth", depthSlider);
    makeupAttachment = std::make_unique<SliderAttachment> (tree, "makeup", makeupSlider);
    mixAttachment = std::make_unique<SliderAttachment> (tree, "mix", mixSlider);
    sidechainHpfAttachment = std::make_unique<SliderAttachment> (tree, "sidechainHpf", sidechainHpfSlider);
    externalAttachment = std::make_unique<ButtonAttachment> (tree, "external", externalToggle);
    listenAttachment = std::make_unique<ButtonAttachment> (tree, "listen", listenToggle);

    // Each knob shows its parameter's unit and reads it back, converting
    // seconds to ms and kHz to Hz when a person types those.
    using kelvora::TypedValue::Unit;
    // Each entry gives slider, unit and decimal places; attack is shown to 0.1 ms while release is
    // shown in whole milliseconds.
    const std::tuple<juce::Slider*, Unit, int> units[] = {
        { &thresholdSlider, Unit::decibels, 1 }, { &ratioSlider, Unit::ratio, 1 },
        { &attackSlider, Unit::milliseconds, 1 }, { &releaseSlider, Unit::milliseconds, 0 },
        { &depthSlider, Unit::decibels, 1 },     { &makeupSlider, Unit::decibels, 1 },
        { &mixSlider, Unit::percent, 0 },        { &sidechainHpfSlider, Unit::hertz, 0 },
    };

    for (const auto& [slider, unit, decimals] : units)
        kelvora::TypedValue::showAndRead (*slider, unit, decimals);

    // From here the labels are refreshed by polling rather than by callbacks from the audio
    // thread.
    startTimer (refreshIntervalMs);
}

PressalaAudioProcessorEditor::~PressalaAudioProcessorEditor()
{
    // The timer is stopped first, so no tick can run while the editor's members are being
    // destroyed.
    stopTimer();
}

void PressalaAudioProcessorEditor::setupSlider (juce::Slider& slider, juce::Label& caption, const juce::String& captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The text box is editable (not read-only) and as wide as the column, so typed values can
    // reach the unit parser.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, knobColumnWidth, 22);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (knobOutlineColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (textBoxBackgroundColour));
    addAndMakeVisible (slider);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (caption);
}

//==============================================================================
void PressalaAudioProcessorEditor::paint (juce::Graphics& g)
{
    const kelvora::EditorBackdrop backdrop { juce::Colour (backgroundColour), juce::Colour (panelTopColour),
                                             juce::Colour (panelBottomColour), juce::Colour (accentColour) };
    backdrop.paint (g, getLocalBounds());
}

void PressalaAudioProcessorEditor::resized()
{
    // A margin of 28 pixels on every side; all rows below are cut from what remains.
    auto area = getLocalBounds().reduced (28);

    // The header gives the title the top 36 pixels; in the 34 below, the subtitle takes the left
    // 360 and the status label takes the rest, right-aligned.
    auto header = area.removeFromTop (70);
    titleLabel.setBounds (header.removeFromTop (36));
    subtitleLabel.setBounds (header.removeFromLeft (360));
    sidechainStatusLabel.setBounds (header);

    area.removeFromTop (12);

    auto row = area.removeFromTop (52);
    modeCaption.setBounds (row.removeFromLeft (modeCaptionWidth));
    modeBox.setBounds (row.removeFromLeft (modeBoxWidth));
    row.removeFromLeft (rowGap);
    externalToggle.setBounds (row.removeFromLeft (externalToggleWidth));
    listenToggle.setBounds (row.removeFromLeft (listenToggleWidth));
    // The read-out gets whatever is left after the caption, box, gap and toggles have taken 516
    // pixels.
    gainReductionLabel.setBounds (row);

    area.removeFromTop (18);

    auto knobs = area.removeFromTop (230);
    // The captions take the top 24 pixels of the 230, so each knob gets the 206 below its caption.
    auto captions = knobs.removeFromTop (24);

    const std::array<std::pair<juce::Slider*, juce::Label*>, 8> columns { {
        { &thresholdSlider, &thresholdCaption },
        { &ratioSlider, &ratioCaption },
        { &attackSlider, &attackCaption },
        { &releaseSlider, &releaseCaption },
        { &depthSlider, &depthCaption },
        { &makeupSlider, &makeupCaption },
        { &mixSlider, &mixCaption },
        { &sidechainHpfSlider, &sidechainHpfCaption },
    } };

    // Each pass takes a 78-pixel column and then a 2-pixel gap from the caption strip; the slider
    // reuses the column's x and width with the knob area's y and height.
    for (auto [slider, caption] : columns)
    {
        const auto column = captions.removeFromLeft (knobColumnWidth);
        captions.removeFromLeft (knobColumnGap);
        caption->setBounds (column);
        slider->setBounds (column.getX(), knobs.getY(), column.getWidth(), knobs.getHeight());
    }
}

void PressalaAudioProcessorEditor::timerCallback()
{
    // The labels are set with dontSendNotification, so polling every tick triggers no listeners.
    gainReductionLabel.setText (gainReductionText (processor.gainReductionDb.load (std::memory_order_acquire)),
                                juce::dontSendNotification);

    sidechainStatusLabel.setText (processor.externalSidechainActive.load (std::memory_order_acquire)
                                      ? "Sidechain: external bus active"
                                      : "Sidechain: internal detector",
                                  juce::dontSendNotification);
}

juce::String PressalaAudioProcessorEditor::gainReductionText (float reductionDb)
{
    // One decimal place, so a reduction of 3.456 dB reads "GR 3.5 dB".
    return "GR " + juce::String (reductionDb, 1) + " dB";
}

// The processor makes its editor here, beside the editor, so the processor
// itself needs nothing of the editor.
juce::AudioProcessorEditor* PressalaAudioProcessor::createEditor()
{
    // The caller takes ownership of the new editor and deletes it.
    return new PressalaAudioProcessorEditor (*this);
}
