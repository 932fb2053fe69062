#pragma once

/*  The validator's checks of a plug-in's saved state. Each prepares the
    plug-in itself and leaves it released. */

#include "hosted/ProductShape.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace kelvora::hosted
{
/** State round trips: a saved state, restored after every parameter was
    changed, brings every parameter back and saves to the same bytes; a
    state restored twice gives the same result; garbage state data is
    ignored without harm. */
testing::AssertionResult checkStateRoundTrip (juce::AudioPluginInstance&, const ProductShape&);

/** The strict validator's "Plugin state restoration" at its random seeds
    1, 3 and 5: every automatable parameter set to a random, unsnapped
    normalised value through the host, the state saved, other random values
    set, the state restored; every parameter must read back, through the
    host, exactly the normalised value it had when the state was saved (the
    validator allows 0.1). */
testing::AssertionResult checkStateRestoration (juce::AudioPluginInstance&, const ProductShape&);
} // namespace kelvora::hosted
