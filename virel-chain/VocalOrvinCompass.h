#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VirelChainAudioProcessor;

/** The panel in the middle of the Kelvora Virel Chain window: five stages of
    the chain as coloured nodes on a ring, each growing with its stage's
    meter. Reads the processor's meters while painting and keeps no state of
    its own; the editor repaints it on every timer tick. */
class VocalOrvinCompass : public juce::Component
{
public:
    /** @param processor  the processor whose meters are shown; must outlive the compass */
    explicit VocalOrvinCompass (VirelChainAudioProcessor& processor);
    ~VocalOrvinCompass() override;

    void paint (juce::Graphics&) override;

    /** Draws one node: a halo and a disc whose radius grows from 8 to 24
        pixels with @p value (0..1), and @p label below it. */
    void drawNode (juce::Graphics& g, juce::Point<float> centre, float value,
                   juce::Colour colour, const juce::String& label);

    /** The disc radius in pixels for a meter value: 8 for 0 or less, 24 for 1 or more. */
    static float nodeRadius (float value) noexcept;

private:
    VirelChainAudioProcessor* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VocalOrvinCompass)
};
