#pragma once

/*  What the sweep's parent and its children agree on. A child prints one
    line per event on its standard output, each beginning with the marker:

        @@sweep BEGIN FORMAT|IDENTIFIER       a plug-in's sweep begins
        @@sweep STEP <step>                   the step under way
        @@sweep RAN FORMAT|IDENTIFIER<TAB>detail
        @@sweep REFUSED FORMAT|IDENTIFIER<TAB>the chain's reason
        @@sweep FAILED FORMAT|IDENTIFIER<TAB>what went wrong

    Anything else a child (or a plug-in inside it) prints is not a marker
    line and is ignored. A plug-in is named by its tag, its format and its
    identifier joined by "|"; children are started as
    `talviren_plugin_sweep --run TAG...`.
*/

#include <juce_core/juce_core.h>

namespace PluginSweep
{
/** The start of every line a child prints for its parent. */
inline const juce::String marker ("@@sweep ");
} // namespace PluginSweep
