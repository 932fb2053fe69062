#pragma once

/*  The validator's checks of what a plug-in declares (its buses, its
    editor, its binary's exports), and all its checks in turn. */

#include "hosted/ProcessingChecks.h"
#include "hosted/ProductShape.h"
#include "hosted/StateChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace kelvora::hosted
{
/** The instance's main buses and MIDI flags match the shape. */
testing::AssertionResult checkBusShape (juce::AudioPluginInstance&, const ProductShape&);

/** The editor opened on the desktop and closed again, several times; its
    size is checked when the shape gives one. */
testing::AssertionResult checkEditorOpenClose (juce::AudioPluginInstance&, const ProductShape&);

/** The bundle's Linux binary exports the three VST3 entry points
    (GetPluginFactory, ModuleEntry, ModuleExit) and none of the JUCE copy
    linked into it. */
testing::AssertionResult checkExportsOnlyEntryPoints (const juce::File& moduleBinary);

/** Every check of an instance in turn: the bus shape, the state checks,
    the processing checks and the editor (all but the exports, which need
    the module binary); stops at the first failure. */
testing::AssertionResult checkAllValidatorRules (juce::AudioPluginInstance&, const ProductShape&);
} // namespace kelvora::hosted
