#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The titled backdrop at the left of the console's mixer band: a dark
    rounded panel with the caption "MIXER". It holds no controls. */
class MixerSection : public juce::Component
{
public:
    MixerSection() = default;

    void paint (juce::Graphics&) override;

    /** Nothing to place: the mixer controls are the console's. */
    void resized() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerSection)
};
