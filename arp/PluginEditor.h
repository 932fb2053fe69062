#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The plug-in window of Kelvora Arp (720 x 430, fixed): one control per
    parameter, bound through attachments, and six factory presets. It reads
    and writes nothing but the processor's parameter tree and has no timer. */
class KelvoraArpAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit KelvoraArpAudioProcessorEditor (KelvoraArpAudioProcessor&);
    ~KelvoraArpAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Writes the preset at @p index (0..5) into the parameter tree, each
        value as one host-visible gesture, and turns input thru off.
        Any other index (-1: nothing chosen) does nothing. */
    void applyPreset (int index);

    /** One factory preset; choice fields hold item indices. */
    struct Preset
    {
        const char* name;
        juce::int32 rate;
        juce::int32 pattern;
        juce::int32 octaves;
        float gate;
        float swing;
        juce::int32 velocityMode;
        juce::int32 fixedVelocity;
        juce::int32 humanize;
        juce::int32 transpose;
        bool latch;
    };

    /** The factory presets, in the order the preset box lists them. */
    static const std::array<Preset, 6> presets;

    /** Editor size in pixels. */
    static constexpr int editorWidth = 720;
    static constexpr int editorHeight = 430;

    KelvoraArpAudioProcessor& processor;

    juce::Label titleLabel, subtitleLabel;
    juce::Label timeLabel, patternLabel, velocityLabel, performanceLabel;

    juce::ComboBox presetBox;
    juce::ComboBox rateBox, patternBox, velocityModeBox;

    juce::Slider octavesSlider, gateSlider, swingSlider, fixedVelocitySlider, humanizeSlider, transposeSlider;

    juce::ToggleButton latchToggle { "Latch held notes" };
    juce::ToggleButton inputThruToggle { "Input thru" };

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared after the controls so they are destroyed first.
    std::unique_ptr<ComboBoxAttachment> rateAttachment, patternAttachment, velocityModeAttachment;
    std::unique_ptr<SliderAttachment> octavesAttachment, gateAttachment, swingAttachment,
        fixedVelocityAttachment, humanizeAttachment, transposeAttachment;
    std::unique_ptr<ButtonAttachment> latchAttachment, inputThruAttachment;

private:
    void setupLabel (juce::Label& label, const juce::String& text, float fontHeight);
    void setupComboBox (juce::ComboBox& box);
    void setupKnob (juce::Slider& slider);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoraArpAudioProcessorEditor)
};
