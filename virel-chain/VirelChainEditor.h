#pragma once

#include "VirelChainProcessor.h"
#include "VocalOrvinCompass.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

/** The window of Kelvora Virel Chain: presets, the style box, twelve knobs,
    the nine-stage chain strip, input and output read-outs and the stage
    compass. Reads the processor's meters; writes parameters only through
    the parameter tree. Fixed size 860 x 640. */
class VirelChainAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       private juce::Timer
{
public:
    /** Editor size in pixels. */
    static constexpr int editorWidth = 860;
    static constexpr int editorHeight = 640;

    /** Accent colour (gold) of knobs, boxes and outlines. */
    static constexpr juce::uint32 accentColour = 0xffd8b45a;
    /** Colour that marks Tune (knob name and chain-strip box). */
    static constexpr juce::uint32 tuneColour = 0xffa78bfa;

    /** Number of factory presets. */
    static constexpr int numPresets = 11;

    /** Width in pixels of the two level read-outs at the right of the header,
        wide enough for the longest text ("OUT -100.0 dB") in the label font. */
    static constexpr int meterLabelWidth = 106;
    /** Width of the title column; it gives the read-outs the room they need
        beyond 52 pixels, and still holds the whole title. */
    static constexpr int titleColumnWidth = 360 - (meterLabelWidth - 52);

    explicit VirelChainAudioProcessorEditor (VirelChainAudioProcessor&);
    ~VirelChainAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Refreshes the level read-outs and repaints the compass (every 41 ms). */
    void timerCallback() override;

    /** The common knob set-up: rotary, editable 74 x 22 text box below,
        value suffix, the product's colours; made a visible child. */
    void setupSlider (juce::Slider& slider, const juce::String& name, const juce::String& suffix);

    /** Draws a knob's name in the 18 pixels above and over its top edge. */
    void drawSliderLabel (juce::Graphics& g, const juce::Slider& slider);

    /** Draws the nine stage boxes of the chain into @p area, left to right
        with gaps of 6 pixels. */
    void drawChainFlow (juce::Graphics& g, juce::Rectangle<int> area);

    /** Writes factory preset @p index (0..10) into the parameter tree, one
        host-visible gesture per parameter; any other index does nothing. */
    void applyPreset (int index);

    /** The eleven preset names, in table order. */
    static juce::StringArray presetNames();

    /** A level read-out: @p prefix, the level 0..1 in dB with one decimal
        (never below -100), then " dB". */
    static juce::String meterText (const juce::String& prefix, float level);

    //==============================================================================
    // Controls, public so tests can check bounds, texts and bindings.

    VirelChainAudioProcessor& processor;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label inputMeterLabel;
    juce::Label outputMeterLabel;
    juce::ComboBox presetBox;
    juce::ComboBox styleBox;

    juce::Slider inputSlider, outputSlider, cleanSlider, tuneSlider, controlSlider, toneSlider,
                 airSlider, smoothSlider, glowSlider, widthSlider, spaceSlider, virelSlider;

    VocalOrvinCompass compass;

    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> styleAttachment;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;

    /** The twelve knobs in member order (input, output, then the ten lower knobs). */
    std::array<juce::Slider*, 12> knobs() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirelChainAudioProcessorEditor)
};
