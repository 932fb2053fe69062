#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** A static ring of the twelve note names with "Pitch Compass" above and a
    note below. It reads no parameter or trace: the highlighted notes
    (C, E, G, A, B) are fixed. */
class PitchCompassStub : public juce::Component
{
public:
    PitchCompassStub() = default;

    void paint (juce::Graphics&) override;

    /** Where the name of note @p noteIndex (0 = C at the top, then clockwise)
        is drawn in a compass of @p width x @p height pixels. */
    static juce::Rectangle<int> noteLabelBounds (int noteIndex, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchCompassStub)
};

//==============================================================================
/** The window of Kelvora Auto Pitch: key, scale and style boxes, five knobs,
    the "Do No Harm" toggle, the clipboard import of a trace contract with its
    status line, and the pitch compass. Message thread only.

    The controls are public so tests can check their bounds, texts and
    bindings headless. */
class KelvoraAutoPitchAudioProcessorEditor : public juce::AudioProcessorEditor,
                                             public juce::Timer
{
public:
    /** Fixed size in pixels. The status line gets its full 72 pixels, enough
        for four lines of a trace summary. */
    static constexpr int editorWidth = 820;
    static constexpr int editorHeight = 544;

    /** Accent colour (knob fill, box outlines, panel outline). */
    static constexpr juce::uint32 accentColour = 0xffff6b35;

    explicit KelvoraAutoPitchAudioProcessorEditor (KelvoraAutoPitchAudioProcessor&);
    ~KelvoraAutoPitchAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the processor's last trace summary (every 250 ms), so a summary
        restored with the state appears; the colour stays. */
    void timerCallback() override;

    /** The import button's handler: reads the system clipboard's text and
        imports it (see importTraceText). */
    void importTraceFromClipboard();

    /** Imports a trace contract text and shows the result: the processor's
        summary in light green after a successful import, its failure text in
        orange otherwise. */
    void importTraceText (const juce::String& text);

    /** A section caption: text, bold font of @p fontHeight, caption colour. */
    void setupLabel (juce::Label& label, const juce::String& text, float fontHeight);

    //==============================================================================
    KelvoraAutoPitchAudioProcessor& processor;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label keyStyleLabel;
    juce::Label correctionLabel;
    juce::Label utilityLabel;
    juce::Label traceLabel;
    juce::Label statusLabel;

    juce::ComboBox keyRootBox;
    juce::ComboBox scaleBox;
    juce::ComboBox styleBox;

    juce::Slider amountSlider;
    juce::Slider speedSlider;
    juce::Slider inputGainSlider;
    juce::Slider outputGainSlider;
    juce::Slider traceConfidenceSlider;

    juce::ToggleButton doNoHarmToggle;
    juce::TextButton loadTraceButton;

    PitchCompassStub compass;

    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    // Declared after the controls so they go first.
    std::unique_ptr<ComboBoxAttachment> keyRootAttachment;
    std::unique_ptr<ComboBoxAttachment> scaleAttachment;
    std::unique_ptr<ComboBoxAttachment> styleAttachment;
    std::unique_ptr<SliderAttachment> amountAttachment;
    std::unique_ptr<SliderAttachment> speedAttachment;
    std::unique_ptr<SliderAttachment> inputGainAttachment;
    std::unique_ptr<SliderAttachment> outputGainAttachment;
    std::unique_ptr<SliderAttachment> traceConfidenceAttachment;
    std::unique_ptr<ButtonAttachment> doNoHarmAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoraAutoPitchAudioProcessorEditor)
};
