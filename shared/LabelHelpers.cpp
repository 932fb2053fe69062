/*
 * Editor helpers: fonts built in one place, caption labels styled bold in the caption colour, and
 * 0..1 values as whole percentages.
 */
#include "shared/LabelHelpers.h"

#include <cmath>

namespace kelvora
{
juce::Font boldFont (float height)
{
    return juce::Font (height, juce::Font::bold);
}

juce::Font plainFont (float height)
{
    return juce::Font (height, juce::Font::plain);
}

void setupLabel (juce::Component& owner, juce::Label& label, const juce::String& text, float fontHeight)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (boldFont (fontHeight));
    label.setColour (juce::Label::textColourId, juce::Colour (captionColour));
    owner.addAndMakeVisible (label);
}

juce::String percentTextFromValue (double value)
{
    // Rounded to a whole number before formatting, so 0.72 prints as "72%" with no decimals.
    const auto percent = (long long) std::llround (value * 100.0);
    return juce::String (percent) + "%";
}
} // namespace kelvora
