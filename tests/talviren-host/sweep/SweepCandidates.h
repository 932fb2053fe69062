#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace PluginSweep
{
/** A plug-in to sweep, as the parent lists it. */
struct Candidate
{
    juce::String package;    ///< the Debian package that installed it, or "suite VST3"
    juce::String format;     ///< "LV2" or "VST3"
    juce::String identifier; ///< the LV2 URI or the VST3 bundle's path
    juce::String name;       ///< the plug-in's own name (may be empty)
};

/** The Debian packages swept when none are named: those the suite installs. */
juce::StringArray defaultLv2Packages();

/** Every installed LV2 plug-in of the Debian @p packages (their effects, and
    the generators and MIDI plug-ins a chain must refuse), found through the
    LV2 library JUCE's host uses; ordered by package in the order given, then
    by identifier. A named package that is not installed adds nothing. */
std::vector<Candidate> lv2Plugins (const juce::StringArray& packages);
} // namespace PluginSweep
