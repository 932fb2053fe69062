#include "ui/MixerSection.h"

#include "shared/LabelHelpers.h"

void MixerSection::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto panel = juce::Rectangle<float> (2.0f, 2.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 4, 0));

    g.setColour (juce::Colour (0xff0d1019));
    g.fillRoundedRectangle (panel, 14.0f);

    g.setColour (juce::Colour (0xff2d3448));
    g.drawRoundedRectangle (panel, 14.0f, 1.0f);

    g.setColour (juce::Colour (0xbfffffff));
    g.setFont (kelvora::boldFont (12.0f));
    g.drawText ("MIXER", 0, 0, w, juce::jmin (h, 20), juce::Justification::centred, true);
}

void MixerSection::resized() {}
