/*
 * Paints the mixer band's titled backdrop: a rounded section panel across the whole bounds, under
 * a centred bold caption.
 */
#include "ui/MixerSection.h"

#include "ui/ConsoleLookAndFeel.h"
#include "shared/LabelHelpers.h"

void MixerSection::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    ConsoleLookAndFeel::paintSectionPanel (g, getLocalBounds(), juce::Colour (0xff0d1019), juce::Colour (0xff2d3448), 14.0f);

    g.setColour (juce::Colour (0xbfffffff));
    g.setFont (kelvora::boldFont (12.0f));
    // The caption strip is 20 px tall, or the whole height when the section is shorter.
    g.drawText ("MIXER", 0, 0, w, juce::jmin (h, 20), juce::Justification::centred, true);
}

void MixerSection::resized() {}
