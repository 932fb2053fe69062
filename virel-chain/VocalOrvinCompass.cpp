/*
 * Paints the compass panel: a rounded frame, a halo and two rings, a title, and five coloured
 * nodes whose sizes follow the processor's meters. Every layout value comes from the current
 * component size, and each paint reads the meters afresh with acquire loads, so the compass keeps
 * no state between repaints. drawNode turns a meter value into a disc through nodeRadius and
 * writes its label under it.
 */
#include "VocalOrvinCompass.h"

#include "VirelChainProcessor.h"

#include "shared/LabelHelpers.h"

VocalOrvinCompass::VocalOrvinCompass (VirelChainAudioProcessor& p)
    : processor (&p)
{
}

VocalOrvinCompass::~VocalOrvinCompass() = default;

float VocalOrvinCompass::nodeRadius (float value) noexcept
{
    // Linear between the ends: a value of 0.5 gives 8 + 8 = 16 pixels, and anything above 1 gives
    // 24.
    return value < 0.0f ? 8.0f : 8.0f + 16.0f * std::min (value, 1.0f);
}

void VocalOrvinCompass::paint (juce::Graphics& g)
{
    // An 8-pixel margin on each side; the max stops a component smaller than 16 pixels from
    // getting a negative size.
    const auto w = (float) std::max (getWidth() - 16, 0);
    const auto h = (float) std::max (getHeight() - 16, 0);
    const juce::Rectangle<float> panel (8.0f, 8.0f, w, h);

    g.setColour (juce::Colour (0xff11131f));
    g.fillRoundedRectangle (panel, 18.0f);
    g.setColour (juce::Colour (0xb2d8b45a));
    g.drawRoundedRectangle (panel, 18.0f, 1.4f);

    const auto cx = 0.5f * w + 8.0f;
    const auto cy = 0.5f * h + 8.0f;
    // The ring scales with the smaller side: a 300 x 200 panel gives a radius of 56, a halo of
    // diameter 173.6 and an outer ring at 81.2.
    const auto radius = 0.28f * std::min (w, h);

    g.setColour (juce::Colour (0x1fd8b45a));
    g.fillEllipse (cx - 1.55f * radius, cy - 1.55f * radius, 3.1f * radius, 3.1f * radius);

    g.setColour (juce::Colour (0x8cd8b45a));
    g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, 1.5f);
    g.drawEllipse (cx - 1.45f * radius, cy - 1.45f * radius, 2.9f * radius, 2.9f * radius, 1.0f);

    g.setFont (kelvora::boldFont (22.0f));
    g.setColour (juce::Colours::white);
    g.drawText ("Vocal Orvin Compass", juce::Rectangle<float> (8.0f, 8.0f, w, std::min (h, 30.0f)),
                juce::Justification::centred, true);

    const auto& m = processor->meters;
    const auto read = [] (const std::atomic<float>& meter) { return meter.load (std::memory_order_acquire); };

    // The first four nodes sit on the ring at top, right, bottom and left. Width's offset of 0.72
    // radius on both axes puts it about 1.02 radius from the centre, just outside the ring on the
    // upper-right diagonal.
    drawNode (g, { cx, cy - radius }, read (m.tuneLevel), juce::Colour (0xff7dd3fc), "Tune*");
    drawNode (g, { cx + radius, cy }, read (m.controlReduction), juce::Colour (0xff62f5c8), "Control");
    drawNode (g, { cx, cy + radius }, read (m.finishActivity), juce::Colour (0xfffacc15), "Finish");
    // This node is labelled Smooth but shows the De-Ess activity, because the processor feeds the
    // Smooth amount to the de-esser.
    drawNode (g, { cx - radius, cy }, read (m.deEssActivity), juce::Colour (0xfff472b6), "Smooth");
    drawNode (g, { cx + 0.72f * radius, cy - 0.72f * radius }, read (m.widthActivity), juce::Colour (0xffa78bfa), "Width");

    g.setColour (juce::Colours::lightgrey.withAlpha ((juce::uint8) 0xbf));
    g.setFont (kelvora::plainFont (11.0f));
    g.drawText ("* Tune is a disabled placeholder in Lite",
                getLocalBounds().reduced (12).removeFromBottom (18),
                juce::Justification::centred, true);
}

void VocalOrvinCompass::drawNode (juce::Graphics& g, juce::Point<float> centre, float value,
                                  juce::Colour colour, const juce::String& label)
{
    const auto r = nodeRadius (value);

    g.setColour (colour.withAlpha ((juce::uint8) 0x33));
    // The halo's diameter is 3.6 r, so it reaches 1.8 times the disc radius around the disc.
    g.fillEllipse (juce::Rectangle<float> (3.6f * r, 3.6f * r).withCentre (centre));

    g.setColour (colour);
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xeb));
    g.setFont (kelvora::boldFont (12.0f));
    // The label box is 96 pixels wide, centred on the node and placed 2 pixels below the disc, so
    // it moves down as the disc grows.
    g.drawText (label,
                juce::Rectangle<int> ((int) centre.x - 48, (int) centre.y + (int) r + 2, 96, 18),
                juce::Justification::centred, true);
}
