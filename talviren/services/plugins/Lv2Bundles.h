#pragma once

#include <juce_core/juce_core.h>

#include <set>

/** The LV2 plug-ins that lie in given folders.

    JUCE 7's LV2 format offers every plug-in installed in the default LV2
    folders as a scan candidate, whatever search path it is given (it names
    plug-ins by URI, not by file). A scan told to search particular folders
    keeps to the plug-ins this finds there. */
struct Lv2Bundles
{
    /** The URIs of the plug-ins described by the bundles in @p folders
        (searched as LV2 hosts search: each folder's *.lv2 bundles). Reads
        only the bundles' descriptions; loads no plug-in code. */
    static std::set<juce::String> pluginUrisIn (const juce::FileSearchPath& folders);
};
