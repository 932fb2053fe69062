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

/** Every installed LV2 plug-in of the swept Debian packages (their effects,
    and the generators and MIDI plug-ins a chain must refuse), found through
    the LV2 library JUCE's host uses; ordered by package in table order, then
    by identifier. */
std::vector<Candidate> lv2Plugins();
} // namespace PluginSweep
