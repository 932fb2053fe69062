#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora
{
/** Colour of the section captions of the small products' editors. */
constexpr juce::uint32 captionColour = 0xffffc7a8;

/** A bold font of the given height. JUCE 7 has no FontOptions; keeping the
    construction in one place makes a move to a newer JUCE one line. */
juce::Font boldFont (float height);

/** A plain font of the given height. */
juce::Font plainFont (float height);

/** Sets up a section caption: text (without notification), a bold font of
    @p fontHeight, the caption colour, and makes it a visible child of
    @p owner. */
void setupLabel (juce::Component& owner, juce::Label& label, const juce::String& text, float fontHeight);

/** A 0..1 value as a rounded percentage: 0.72 gives "72%", 0.005 gives "1%",
    -0.005 gives "-1%" (halves away from zero). */
juce::String percentTextFromValue (double value);
} // namespace kelvora
