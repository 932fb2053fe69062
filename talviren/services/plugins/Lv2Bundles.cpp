/*
 * Builds a temporary lilv world whose LV2 search path is just the given folders, loads the bundle
 * descriptions found there and collects each plug-in's URI; the unique_ptr deleters free the world
 * and the path node on every return.
 */
#include "services/plugins/Lv2Bundles.h"

#include <lilv/lilv.h>

#include <memory>

std::set<juce::String> Lv2Bundles::pluginUrisIn (const juce::FileSearchPath& folders)
{
    std::set<juce::String> uris;

    const std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);

    // A world that cannot be created yields an empty set.
    if (world == nullptr)
        return uris;

    juce::StringArray paths;

    for (int i = 0; i < folders.getNumPaths(); ++i)
        paths.add (folders[i].getFullPathName());

    const std::unique_ptr<LilvNode, decltype (&lilv_node_free)> path (
        lilv_new_string (world.get(), paths.joinIntoString (":").toRawUTF8()), &lilv_node_free);
    lilv_world_set_option (world.get(), LILV_OPTION_LV2_PATH, path.get());
    // Must follow setting the option, so loading searches only these folders.
    lilv_world_load_all (world.get());

    const auto* plugins = lilv_world_get_all_plugins (world.get());

    LILV_FOREACH (plugins, it, plugins)
        if (const auto* uri = lilv_plugin_get_uri (lilv_plugins_get (plugins, it)))
            uris.insert (juce::String::fromUTF8 (lilv_node_as_uri (uri)));

    return uris;
}
