#pragma once

#include "SweepCandidates.h"

namespace PluginSweep
{
/** How the sweep of one plug-in ended, as the parent records it. */
struct Result
{
    Candidate candidate;
    juce::String outcome; ///< "ran", "refused", "failed", "crashed" or "hung"
    juce::String detail;  ///< the child's detail, or how the child ended
};
} // namespace PluginSweep
