#pragma once

/*  The sweep's child: runs a batch of plug-ins one after the other through
    deck A's effect chain of one playing engine, and tells its parent how
    each went in the lines SweepProtocol.h describes.
*/

#include "SweepEngine.h"

#include <juce_core/juce_core.h>

namespace PluginSweep
{
/** One plug-in through the whole sweep in @p engine: loaded, run through
    every block length and a change of rate, replaced, its state saved and
    restored, and cleared. Prints a STEP line as each step begins.
    @returns the result line (RAN, REFUSED or FAILED, then the tag, a tab
    and the detail), without the marker */
juce::String sweepOne (SweepEngine& engine, const juce::String& format, const juce::String& identifier);

/** The child's whole run: an engine whose deck A plays, and every plug-in
    of @p tags ("FORMAT|IDENTIFIER") swept in it in turn.
    @returns the child's exit status (0) */
int runChild (const juce::StringArray& tags);
} // namespace PluginSweep
