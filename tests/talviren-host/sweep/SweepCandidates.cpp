/*
 * Finds the installed LV2 plug-ins that belong to a chosen list of Debian packages and turns each
 * into a sweep Candidate. The package list is first turned into a map from each package's LV2
 * bundle folders to the package, read from dpkg's per-package file lists. lilv then loads every
 * installed plug-in, and each plug-in whose bundle folder is in that map is kept. The result is
 * ordered by the package's position in the given list, then by identifier.
 */
#include "SweepCandidates.h"

#include <lilv/lilv.h>

#include <algorithm>
#include <map>

namespace PluginSweep
{
namespace
{
/** The LV2 bundle folders each package installed, from dpkg's file lists. */
std::map<juce::String, juce::String> bundlePackages (const juce::StringArray& packages)
{
    std::map<juce::String, juce::String> result;

    for (const auto& package : packages)
    {
        // A package's file list may sit under its plain name or under its amd64 multiarch name, so
        // both are tried and any that exist are read.
        for (const auto& suffix : { ".list", ":amd64.list" })
        {
            const juce::File list ("/var/lib/dpkg/info/" + package + suffix);

            if (! list.existsAsFile())
                continue;

            juce::StringArray lines;
            list.readLines (lines);

            // Only the bundle folders directly listed under /usr/lib/lv2 with a .lv2 ending count.
            // A trailing slash is added so the key can equal the path parsed from lilv's bundle
            // URI, a folder URI that ends in a slash. If two packages list the same folder, the
            // later package in the list wins.
            for (const auto& line : lines)
                if (line.startsWith ("/usr/lib/lv2/") && line.endsWith (".lv2"))
                    result[line + "/"] = package;
        }
    }

    return result;
}
} // namespace

juce::StringArray defaultLv2Packages()
{
    return { "swh-lv2", "mda-lv2", "fomp", "invada-studio-plugins-lv2", "zam-plugins", "x42-plugins" };
}

std::vector<Candidate> lv2Plugins (const juce::StringArray& names)
{
    const auto packages = bundlePackages (names);
    std::vector<Candidate> result;

    auto* world = lilv_world_new();
    lilv_world_load_all (world);

    const auto* plugins = lilv_world_get_all_plugins (world);

    LILV_FOREACH (plugins, it, plugins)
    {
        const auto* plugin = lilv_plugins_get (plugins, it);
        // The bundle URI is a file URI; lilv_file_uri_parse returns a newly allocated local path,
        // freed with lilv_free once it is copied into a juce::String.
        auto* bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        const auto bundle = juce::String::fromUTF8 (bundlePath);
        lilv_free (bundlePath);

        const auto package = packages.find (bundle);

        // Plug-ins from bundles that none of the named packages installed are skipped.
        if (package == packages.end())
            continue;

        // lilv_plugin_get_name returns a new node that this code owns and frees below; a missing
        // name leaves the Candidate's name empty.
        auto* name = lilv_plugin_get_name (plugin);
        result.push_back ({ package->second, "LV2", juce::String::fromUTF8 (lilv_node_as_uri (lilv_plugin_get_uri (plugin))),
                            name != nullptr ? juce::String::fromUTF8 (lilv_node_as_string (name)) : juce::String() });
        lilv_node_free (name);
    }

    lilv_world_free (world);

    // The stable sort ranks by each package's index in the caller's list, and breaks ties by
    // identifier.
    std::stable_sort (result.begin(), result.end(), [&] (const Candidate& a, const Candidate& b)
    {
        const auto rankA = names.indexOf (a.package), rankB = names.indexOf (b.package);
        return rankA != rankB ? rankA < rankB : a.identifier < b.identifier;
    });

    return result;
}
} // namespace PluginSweep
