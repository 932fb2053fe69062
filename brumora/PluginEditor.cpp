#include "PluginEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "shared/MacroController.h"
#include "shared/TypedValue.h"

#include <algorithm>
#include <numeric>
#include <vector>

const std::array<BrumoraAudioProcessorEditor::Preset, BrumoraAudioProcessorEditor::numPresets>
    BrumoraAudioProcessorEditor::presets { {
        // name                   mode tun note oct amount dry   rich   attack  release limiter
        { "Clean 808",             3,   1,  9,   1,  0.78f, 0.28f, 0.2f,  0.006f, 0.16f, 0.82f },
        { "Heavy Trap Sub",        3,   1,  9,   1,  1.25f, 0.22f, 0.58f, 0.004f, 0.26f, 0.78f },
        { "Bass Guitar Weight",    1,   0,  7,   1,  0.72f, 0.52f, 0.34f, 0.012f, 0.22f, 0.84f },
        { "Kick Reinforcer",       4,   0,  9,   1,  1.05f, 0.4f,  0.26f, 0.002f, 0.12f, 0.8f },
        { "Club Low-End",          1,   1,  7,   1,  1.18f, 0.32f, 0.45f, 0.007f, 0.28f, 0.78f },
        { "Warm R&B Bass",         0,   1,  9,   1,  0.62f, 0.55f, 0.24f, 0.018f, 0.34f, 0.86f },
        { "Subtle Mix Weight",     0,   0,  9,   1,  0.35f, 0.7f,  0.1f,  0.02f,  0.2f,  0.88f },
        { "Deep Synth Bass",       2,   1,  7,   1,  1.05f, 0.2f,  0.36f, 0.015f, 0.46f, 0.76f },
        { "Tight Low-End",         1,   1,  9,   1,  0.82f, 0.36f, 0.18f, 0.003f, 0.08f, 0.84f },
        { "Cinematic Sub",         2,   1,  0,   1,  1.32f, 0.18f, 0.5f,  0.03f,  0.62f, 0.74f },
    } };

namespace
{
constexpr int outerMargin = 28;
constexpr int panelInset = 14;
constexpr float panelCorner = 18.0f;
constexpr float panelOutline = 1.5f;

constexpr int titleHeight = 36;
constexpr int subtitleHeight = 28;
constexpr int gapAfterSubtitle = 14;
constexpr int boxRowHeight = 54;
constexpr int boxGap = 10;
constexpr int gapAfterBoxRow = 18;
constexpr int knobRowHeight = 138;
constexpr int knobTextBoxWidth = 82;
constexpr int knobTextBoxHeight = 22;

/** Nominal widths of the preset, mode, tuning and note boxes. */
constexpr int nominalBoxWidths[] = { 160, 125, 125, 82 };
/** Nominal widths of the seven knobs, left to right. */
constexpr int nominalKnobWidths[] = { 82, 100, 100, 100, 100, 100, 100 };

/** Room a combo box needs around its text: the arrow area and the borders
    of its label, as the default look-and-feel lays them out. */
constexpr int comboBoxChrome = 30 + 10;

/** The look-and-feel squeezes a line of text that is too wide (down to 70 %)
    before it wraps it; up to this squeeze a text still reads well. */
constexpr float minimumTextScale = 0.75f;

/** Width a toggle of the default look-and-feel needs to show its text on one
    line at @p textScale of its natural width: the tick box, its spacing, the
    text and a small margin. */
int toggleWidthForText (const juce::ToggleButton& toggle, int height, float textScale)
{
    const auto fontSize = std::min (15.0f, (float) height * 0.75f);
    const auto textWidth = juce::Font (fontSize).getStringWidthFloat (toggle.getButtonText().trim());
    return juce::roundToInt (fontSize * 1.1f) + 10 + (int) std::ceil (textWidth * textScale) + 2 + 2;
}

/** Width a combo box needs to show its longest item (or its empty-box text)
    on one line at @p textScale of its natural width, at the font the default
    look-and-feel gives it. */
int comboWidthForItems (const juce::ComboBox& box, int height, float textScale)
{
    const juce::Font font (std::min (16.0f, (float) height * 0.85f));
    auto widest = font.getStringWidthFloat (box.getTextWhenNothingSelected());

    for (int i = 0; i < box.getNumItems(); ++i)
        widest = std::max (widest, font.getStringWidthFloat (box.getItemText (i)));

    return (int) std::ceil (widest * textScale) + comboBoxChrome + 1;
}

/** Scales @p nominal widths down so they sum to @p total, keeping their
    proportions; rounding is carried so the widths add up exactly. */
std::vector<int> scaleWidths (const std::vector<int>& nominal, int total)
{
    const auto sum = std::accumulate (nominal.begin(), nominal.end(), 0);
    std::vector<int> widths;

    if (sum <= total)
        return nominal;

    double edge = 0.0;
    int previous = 0;

    for (auto w : nominal)
    {
        edge += (double) w * total / sum;
        const auto next = (int) std::lround (edge);
        widths.push_back (next - previous);
        previous = next;
    }

    return widths;
}

/** Shrinks @p widths by @p shortfall, taking from each in proportion to its
    slack above @p minimums; once the slack is used up, whatever is still
    missing comes from all of them in proportion to their widths. */
std::vector<int> shrinkWidths (std::vector<int> widths, const std::vector<int>& minimums, int shortfall)
{
    if (shortfall <= 0)
        return widths;

    std::vector<int> slack;

    for (size_t i = 0; i < widths.size(); ++i)
        slack.push_back (std::max (0, widths[i] - minimums[i]));

    const auto totalSlack = std::accumulate (slack.begin(), slack.end(), 0);
    const auto fromSlack = std::min (shortfall, totalSlack);

    if (fromSlack > 0)
    {
        auto taken = scaleWidths (slack, totalSlack - fromSlack);

        for (size_t i = 0; i < widths.size(); ++i)
            widths[i] -= slack[i] - taken[i];

        jassert (std::accumulate (widths.begin(), widths.end(), 0) == total - fromSlack);
    }

    if (shortfall > fromSlack)
        widths = scaleWidths (widths, std::accumulate (widths.begin(), widths.end(), 0) - (shortfall - fromSlack));

    return widths;
}
} // namespace

BrumoraAudioProcessorEditor::BrumoraAudioProcessorEditor (BrumoraAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p)
{
    setResizable (false, false);

    titleLabel.setText ("Brumora", juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (28.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("Turn any track into a clear, powerful mono-safe sub layer", juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    juce::StringArray presetNames;

    for (const auto& preset : presets)
        presetNames.add (preset.name);

    setupComboBox (presetBox, presetNames);
    presetBox.setTextWhenNothingSelected ("Load preset...");
    presetBox.onChange = [this] { applyPreset (presetBox.getSelectedItemIndex()); };

    setupComboBox (modeBox, BrumoraAudioProcessor::modeChoices());
    setupComboBox (tuningBox, BrumoraAudioProcessor::tuningChoices());
    setupComboBox (noteBox, BrumoraAudioProcessor::noteChoices());

    setupKnob (octaveSlider, {});
    setupKnob (amountSlider, {});
    setupKnob (drySlider, {});
    setupKnob (richnessSlider, {});
    setupKnob (attackSlider, " s");
    setupKnob (releaseSlider, " s");
    setupKnob (limiterSlider, {});

    subOnlyToggle.setButtonText ("Sub only output");
    subOnlyToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    addAndMakeVisible (subOnlyToggle);

    auto& tree = processor.parameters;
    modeAttachment = std::make_unique<ComboAttachment> (tree, "mode", modeBox);
    tuningAttachment = std::make_unique<ComboAttachment> (tree, "tuning", tuningBox);
    noteAttachment = std::make_unique<ComboAttachment> (tree, "note", noteBox);
    octaveAttachment = std::make_unique<SliderAttachment> (tree, "octave", octaveSlider);
    amountAttachment = std::make_unique<SliderAttachment> (tree, "amount", amountSlider);
    dryAttachment = std::make_unique<SliderAttachment> (tree, "dry", drySlider);
    richnessAttachment = std::make_unique<SliderAttachment> (tree, "richness", richnessSlider);
    attackAttachment = std::make_unique<SliderAttachment> (tree, "attack", attackSlider);
    releaseAttachment = std::make_unique<SliderAttachment> (tree, "release", releaseSlider);
    limiterAttachment = std::make_unique<SliderAttachment> (tree, "limiter", limiterSlider);
    subOnlyAttachment = std::make_unique<ButtonAttachment> (tree, "subonly", subOnlyToggle);

    // Each box reads what it shows, with the units a person may type: the
    // envelope times in seconds or ms, the levels as gains, dB or percent.
    using kelvora::TypedValue::Unit;
    const std::pair<juce::Slider*, Unit> units[] = {
        { &octaveSlider, Unit::plain },        { &amountSlider, Unit::linearGain }, { &drySlider, Unit::linearGain },
        { &richnessSlider, Unit::fraction },   { &attackSlider, Unit::seconds },    { &releaseSlider, Unit::seconds },
        { &limiterSlider, Unit::linearGain },
    };

    for (const auto& [slider, unit] : units)
        kelvora::TypedValue::readTypedText (*slider, unit);

    // Last, so the layout sees every control with its text and items.
    setSize (editorWidth, editorHeight);
}

BrumoraAudioProcessorEditor::~BrumoraAudioProcessorEditor() = default;

void BrumoraAudioProcessorEditor::setupComboBox (juce::ComboBox& box, const juce::StringArray& items)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (boxBackgroundColour));
    box.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (accentColour));
    box.addItemList (items, 1);
    addAndMakeVisible (box);
}

void BrumoraAudioProcessorEditor::setupKnob (juce::Slider& slider, const juce::String& suffix)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, knobTextBoxWidth, knobTextBoxHeight);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    addAndMakeVisible (slider);
}

void BrumoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    const kelvora::EditorBackdrop backdrop { juce::Colour (backgroundColour), juce::Colour (panelTopColour),
                                             juce::Colour (panelBottomColour), juce::Colour (accentColour),
                                             panelInset, panelCorner, panelOutline };
    backdrop.paint (g, getLocalBounds());
}

void BrumoraAudioProcessorEditor::resized()
{
    auto area = getLocalBounds().reduced (outerMargin);

    titleLabel.setBounds (area.removeFromTop (titleHeight));
    subtitleLabel.setBounds (area.removeFromTop (subtitleHeight));
    area.removeFromTop (gapAfterSubtitle);

    // The box row: the switch needs room for its text, and the boxes have
    // room to spare beyond their longest item; the switch takes what it needs
    // out of that spare room, in proportion to what each box can spare.
    auto boxRow = area.removeFromTop (boxRowHeight);
    juce::ComboBox* boxes[] = { &presetBox, &modeBox, &tuningBox, &noteBox };
    std::vector<int> boxWidths (std::begin (nominalBoxWidths), std::end (nominalBoxWidths));
    std::vector<int> boxMinimums;

    for (auto* box : boxes)
        boxMinimums.push_back (comboWidthForItems (*box, boxRow.getHeight(), minimumTextScale));

    const auto gaps = boxGap * (int) boxWidths.size();
    const auto toggleRoom = boxRow.getWidth() - gaps - std::accumulate (boxWidths.begin(), boxWidths.end(), 0);
    const auto toggleNeeds = std::min (toggleWidthForText (subOnlyToggle, boxRow.getHeight(), minimumTextScale),
                                       boxRow.getWidth() - gaps);
    const auto shortfall = toggleNeeds - toggleRoom;
    boxWidths = shrinkWidths (boxWidths, boxMinimums, shortfall);

    for (size_t i = 0; i < boxWidths.size(); ++i)
    {
        boxes[i]->setBounds (boxRow.removeFromLeft (boxWidths[i]));
        boxRow.removeFromLeft (boxGap);
    }

    subOnlyToggle.setBounds (boxRow);

    // The knob row: seven knobs share the width in their nominal proportions.
    area.removeFromTop (gapAfterBoxRow);
    auto knobRow = area.removeFromTop (knobRowHeight);
    juce::Slider* knobs[] = { &octaveSlider, &amountSlider, &drySlider, &richnessSlider,
                              &attackSlider, &releaseSlider, &limiterSlider };
    const auto knobWidths = scaleWidths ({ std::begin (nominalKnobWidths), std::end (nominalKnobWidths) }, knobRow.getWidth());

    for (size_t i = 0; i < knobWidths.size(); ++i)
        knobs[i]->setBounds (knobRow.removeFromLeft (knobWidths[i]));
}

void BrumoraAudioProcessorEditor::applyPreset (int index)
{
    if (index < 0 || index >= numPresets)
        return;

    const auto& preset = presets[(size_t) index];
    auto& tree = processor.parameters;

    MacroController::setParameterValue (tree, "mode", (float) preset.mode);
    MacroController::setParameterValue (tree, "tuning", (float) preset.tuning);
    MacroController::setParameterValue (tree, "note", (float) preset.note);
    MacroController::setParameterValue (tree, "octave", (float) preset.octave);
    MacroController::setParameterValue (tree, "amount", preset.amount);
    MacroController::setParameterValue (tree, "dry", preset.dry);
    MacroController::setParameterValue (tree, "richness", preset.richness);
    MacroController::setParameterValue (tree, "attack", preset.attack);
    MacroController::setParameterValue (tree, "release", preset.release);
    MacroController::setParameterValue (tree, "limiter", preset.limiter);
}

// The processor makes its editor here, beside the editor, so the processor
// itself needs nothing of the editor.
juce::AudioProcessorEditor* BrumoraAudioProcessor::createEditor()
{
    return new BrumoraAudioProcessorEditor (*this);
}
