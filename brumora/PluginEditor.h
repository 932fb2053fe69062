#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The plug-in window of Brumora: a preset box, the three choice boxes, the
    "Sub only output" switch and seven knobs, each bound to its parameter.
    Fixed size 620 x 430. It reads nothing from the processor but its
    parameter tree and writes parameters only through it. */
class BrumoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    /** Width and height of the window, in pixels. */
    static constexpr int editorWidth = 620;
    static constexpr int editorHeight = 430;

    /** Window background, panel gradient and accent colours (ARGB). */
    static constexpr juce::uint32 backgroundColour = 0xff08090f;
    static constexpr juce::uint32 panelTopColour = 0xff18112b;
    static constexpr juce::uint32 panelBottomColour = 0xff071b1b;
    static constexpr juce::uint32 accentColour = 0xff62f5c8;
    static constexpr juce::uint32 boxBackgroundColour = 0xff181820;

    /** One factory preset; choice fields hold item indices. */
    struct Preset
    {
        const char* name;
        int mode, tuning, note, octave;
        float amount, dry, richness, attack, release, limiter;
    };

    /** Number of factory presets. */
    static constexpr int numPresets = 10;

    /** The factory presets, in preset-box order. */
    static const std::array<Preset, numPresets> presets;

    explicit BrumoraAudioProcessorEditor (BrumoraAudioProcessor&);
    ~BrumoraAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Writes preset @p index (0..9) into the parameter tree, each parameter
        inside its own change gesture; "Sub Only" is left as it is. Any other
        index does nothing. */
    void applyPreset (int index);

    BrumoraAudioProcessor& processor;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::ComboBox presetBox;
    juce::ComboBox modeBox, tuningBox, noteBox;
    juce::Slider octaveSlider, amountSlider, drySlider, richnessSlider, attackSlider, releaseSlider, limiterSlider;
    juce::ToggleButton subOnlyToggle;

private:
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void setupComboBox (juce::ComboBox& box, const juce::StringArray& items);
    void setupKnob (juce::Slider& slider, const juce::String& suffix);

    // Attachments last: they go before the controls they bind.
    std::unique_ptr<ComboAttachment> modeAttachment, tuningAttachment, noteAttachment;
    std::unique_ptr<SliderAttachment> octaveAttachment, amountAttachment, dryAttachment, richnessAttachment,
        attackAttachment, releaseAttachment, limiterAttachment;
    std::unique_ptr<ButtonAttachment> subOnlyAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrumoraAudioProcessorEditor)
};
