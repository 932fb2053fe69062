/*
 * Prints the sweep's outcome as a per-package count table with a total row, then one line per
 * result grouped by outcome, then the elapsed time. It returns the exit status: 1 if anything
 * failed, crashed or hung, or if a candidate got no result; otherwise 0.
 */
#include "SweepReport.h"

#include <algorithm>
#include <cstdio>

namespace PluginSweep
{
int printReport (const std::vector<Candidate>& candidates, const std::map<juce::String, Result>& results, juce::uint32 startedMs)
{
    // The table, per package.
    std::vector<juce::String> packages;

    // Packages appear in the order of their first candidate, which follows the order of the
    // requested packages.
    for (const auto& c : candidates)
        if (std::find (packages.begin(), packages.end(), c.package) == packages.end())
            packages.push_back (c.package);

    const char* const outcomes[] = { "ran", "refused", "failed", "crashed", "hung" };
    std::printf ("\n%-28s %7s %7s %7s %7s %7s %7s\n", "package", "swept", "ran", "refused", "failed", "crashed", "hung");
    std::map<juce::String, int> totals;

    for (const auto& package : packages)
    {
        std::map<juce::String, int> counts;
        int swept = 0;

        for (const auto& [tag, result] : results)
            if (result.candidate.package == package)
            {
                // A result counts toward the package of its candidate, and swept counts results,
                // not candidates.
                ++counts[result.outcome];
                ++swept;
            }

        std::printf ("%-28s %7d", package.toRawUTF8(), swept);
        totals["swept"] += swept;

        for (const auto* outcome : outcomes)
        {
            // Looking up an outcome that never occurred inserts a zero, so every column prints a
            // number.
            std::printf (" %7d", counts[outcome]);
            totals[outcome] += counts[outcome];
        }

        std::printf ("\n");
    }

    std::printf ("%-28s %7d", "all", totals["swept"]);

    for (const auto* outcome : outcomes)
        std::printf (" %7d", totals[outcome]);

    std::printf ("\n\n");

    // Lines are grouped in the table's outcome order, and within an outcome in tag order, because
    // results is a map keyed by tag.
    for (const auto* outcome : { "ran", "refused", "failed", "crashed", "hung" })
        for (const auto& [tag, result] : results)
            if (result.outcome == outcome)
                std::printf ("%-8s %s [%s] %s: %s\n", outcome, result.candidate.name.toRawUTF8(), result.candidate.package.toRawUTF8(),
                             result.candidate.identifier.toRawUTF8(), result.detail.toRawUTF8());

    std::printf ("\nSwept %d plug-ins in %.1f s.\n", (int) results.size(),
                 (juce::Time::getMillisecondCounter() - startedMs) / 1000.0);

    // The difference in sizes counts candidates left without any result as bad.
    const auto bad = totals["failed"] + totals["crashed"] + totals["hung"] + (int) (candidates.size() - results.size());
    return bad == 0 ? 0 : 1;
}
} // namespace PluginSweep
