#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The window of Pressala: one control per parameter, bound through
    attachments, and a timer that shows the processor's gain reduction and
    whether the external sidechain feeds the detector. */
class PressalaAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public juce::Timer
{
public:
    /** Fixed window size, in pixels. */
    static constexpr int windowWidth = 680;
    static constexpr int windowHeight = 430;

    /** Period of the read-out refresh, in ms. */
    static constexpr int refreshIntervalMs = 66;

    /** The product's mint accent colour. */
    static constexpr juce::uint32 accentColour = 0xff7cffd8;

    explicit PressalaAudioProcessorEditor (PressalaAudioProcessor&);
    ~PressalaAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refreshes the gain-reduction read-out and the sidechain status line
        from the processor's published values. */
    void timerCallback() override;

    /** The gain-reduction read-out for a reduction in dB: "GR 12.3 dB". */
    static juce::String gainReductionText (float reductionDb);

    //==============================================================================
    // Controls, public so tests can check texts, bounds and bindings.

    PressalaAudioProcessor& processor;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label gainReductionLabel;
    juce::Label sidechainStatusLabel;

    juce::ComboBox modeBox;

    juce::Slider thresholdSlider, ratioSlider, attackSlider, releaseSlider,
                 depthSlider, makeupSlider, mixSlider, sidechainHpfSlider;

    juce::ToggleButton externalToggle;
    juce::ToggleButton listenToggle;

    juce::Label modeCaption;
    juce::Label thresholdCaption, ratioCaption, attackCaption, releaseCaption,
                depthCaption, makeupCaption, mixCaption, sidechainHpfCaption;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    /** Common knob and caption set-up. */
    void setupSlider (juce::Slider& slider, juce::Label& caption, const juce::String& captionText);

    // Attachments last, so they go before the controls they bind.
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> modeAttachment;
    std::unique_ptr<SliderAttachment> thresholdAttachment, ratioAttachment, attackAttachment, releaseAttachment,
                                      depthAttachment, makeupAttachment, mixAttachment, sidechainHpfAttachment;
    std::unique_ptr<ButtonAttachment> externalAttachment;
    std::unique_ptr<ButtonAttachment> listenAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PressalaAudioProcessorEditor)
};
