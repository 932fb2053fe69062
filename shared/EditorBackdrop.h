#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora
{
/** The backdrop every small product's editor shares: a near-black window,
    one rounded panel filled with a diagonal two-colour gradient and outlined
    in the product's accent colour. */
struct EditorBackdrop
{
    juce::Colour background;   ///< the window behind the panel
    juce::Colour panelTop;     ///< gradient colour at the panel's top-left corner
    juce::Colour panelBottom;  ///< gradient colour at the panel's bottom-right corner
    juce::Colour outline;      ///< the panel's outline (the product's accent)
    int inset = 14;            ///< panel distance from the editor's edges, in pixels
    float cornerSize = 18.0f;  ///< panel corner radius, in pixels
    float outlineThickness = 1.5f;

    /** Paints the backdrop over an editor of the given bounds; the panel
        never gets a negative size. */
    void paint (juce::Graphics& g, juce::Rectangle<int> editorBounds) const;
};
} // namespace kelvora
