#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The one way editors write a parameter (presets, trace import): inside a
    begin/end change gesture with host notification, so a host records each
    write as one gesture. Holds no state. */
struct MacroController
{
    /** Sets a parameter of a tree from a plain value. The value is snapped to
        the parameter's legal values (step and range) before it is set.
        A missing ID, or a value that is not finite, is ignored.

        @param tree         the processor's parameter tree
        @param parameterID  the parameter's ID
        @param plainValue   the value in the parameter's own range (an index for a choice)
    */
    static void setParameterValue (juce::AudioProcessorValueTreeState& tree,
                                   const juce::String& parameterID,
                                   float plainValue);
};
