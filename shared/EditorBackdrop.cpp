/*
 * Paints the shared editor backdrop in three layers: a flat background, a rounded panel filled
 * with a gradient, then the panel's outline on top.
 */
#include "shared/EditorBackdrop.h"

namespace kelvora
{
void EditorBackdrop::paint (juce::Graphics& g, juce::Rectangle<int> editorBounds) const
{
    g.fillAll (background);

    // Width and height shrink by inset on each side and stop at 0, so a 20-pixel-wide editor with
    // an inset of 14 gets a zero-wide panel.
    const auto panel = juce::Rectangle<float> ((float) (editorBounds.getX() + inset),
                                               (float) (editorBounds.getY() + inset),
                                               (float) juce::jmax (editorBounds.getWidth() - 2 * inset, 0),
                                               (float) juce::jmax (editorBounds.getHeight() - 2 * inset, 0));

    g.setGradientFill (juce::ColourGradient (panelTop, panel.getTopLeft(), panelBottom, panel.getBottomRight(), false));
    g.fillRoundedRectangle (panel, cornerSize);

    g.setColour (outline);
    g.drawRoundedRectangle (panel, cornerSize, outlineThickness);
}
} // namespace kelvora
