#pragma once

/*  The validator's checks of processing: parameters changed while the host
    processes, rates and block sizes, prepare and release, no play head.
    Each prepares the plug-in itself and leaves it released. */

#include "hosted/ProductShape.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace kelvora::hosted
{
/** Every parameter set to random values between blocks of random sizes, and
    from a second thread while the host processes. */
testing::AssertionResult checkRandomParametersWhileProcessing (juce::AudioPluginInstance&, const ProductShape&);

/** Sample rates 22050..192000 Hz crossed with block sizes 1..4096, with
    shorter blocks than prepared mixed in. */
testing::AssertionResult checkSampleRatesAndBlockSizes (juce::AudioPluginInstance&, const ProductShape&);

/** Prepare and release repeated, with changing rates and sizes, including
    a prepare without a release in between. */
testing::AssertionResult checkRepeatedPrepareRelease (juce::AudioPluginInstance&, const ProductShape&);

/** Processing when the host gives no play head at all. */
testing::AssertionResult checkProcessingWithoutPlayHead (juce::AudioPluginInstance&, const ProductShape&);
} // namespace kelvora::hosted
