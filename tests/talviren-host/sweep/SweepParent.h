#pragma once

/*  The sweep's parent: lists the candidates, runs them in batches in
    children side by side, reads what each child says, blames the plug-in
    under way when a child crashes or stalls (the rest of its batch runs in
    a new child), and prints the tables.
*/

#include <juce_core/juce_core.h>

namespace PluginSweep
{
/** Runs the sweep the command line @p args asks for (without the program
    name: --jobs N, --batch N, --every K, --include TEXT, --only TEXT,
    --timeout S, --vst3 BUNDLE), starting children from the program @p self.
    @returns the program's exit status: 0 when nothing crashed, hung or
    failed, 1 when something did, 2 for an unknown argument */
int runParent (const juce::StringArray& args, const juce::File& self);
} // namespace PluginSweep
