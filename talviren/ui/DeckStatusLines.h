#pragma once

#include "ui/StemStatusMonitor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Writes each deck's two status lines on every console tick: the deck
    status line (key, warp, playback) and the stems line. The deck's load
    notice (a failed load and why, a file cut short) leads the status line
    while it lasts.

    Each label's tooltip holds the line's whole text; the label shows as
    much of it as it holds: the deck status line leaves parts out (the
    playback status the warp summary already gives first, then the least
    telling parts), the stems line ends in an ellipsis. The stem statuses
    come from a StemStatusMonitor, so a tick never waits for the disk.
    Message thread only. */
class DeckStatusLines
{
public:
    DeckStatusLines (MainPluginProcessor& processor, StemProvider& stemProvider);

    /** Rewrites deck 0..3's status line and stems line. A label whose whole
        text is unchanged is left alone. */
    void refresh (int deck, juce::Label& statusLabel, juce::Label& stemsLabel);

private:
    /** Sets the whole text as tooltip and what fits as text, unless the
        whole text is what the label already has. */
    static void show (juce::Label& label, const juce::String& whole, const std::function<juce::String()>& fitted);

    MainPluginProcessor& processor;
    StemStatusMonitor stemStatus;

    JUCE_DECLARE_NON_COPYABLE (DeckStatusLines)
};
