#pragma once

#include "SweepResult.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace PluginSweep
{
/** Prints the table of outcomes per package of @p candidates and a line per
    result (grouped by outcome), then the time since @p startedMs (from
    juce::Time::getMillisecondCounter).
    @returns the program's exit status: 0 when every candidate has a result
    and none failed, crashed or hung, else 1 */
int printReport (const std::vector<Candidate>& candidates, const std::map<juce::String, Result>& results, juce::uint32 startedMs);
} // namespace PluginSweep
