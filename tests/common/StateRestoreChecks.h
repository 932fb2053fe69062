#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** State restoration checks every product's tests run on its processor. */
namespace StateRestoreChecks
{
using MakeProcessor = std::function<std::unique_ptr<juce::AudioProcessor>()>;

/** The sequence of the strict plug-in validator hosts use ("Plugin state
    restoration"), run on the processor's own parameters: every automatable
    parameter set to a random, unsnapped normalised value (seeds 1, 3, 5),
    the state saved, other random values set, the state restored. Every
    parameter must then read back exactly the normalised value it had when
    the state was saved (the validator allows 0.1). */
testing::AssertionResult restoresExactNormalisedValues (juce::AudioProcessor& processor);

/** A state whose root attributes JUCE's writer escapes to several times
    their size ('^' becomes "&#94;"): one of 215 KB that would save to more
    than the 1 MiB a reader accepts, and a smaller one that fits. The
    processor restores the state's parameters and the attributes that fit,
    and saves a state that a fresh processor accepts, with the same values. */
testing::AssertionResult savesStatesItAccepts (const MakeProcessor& make);
} // namespace StateRestoreChecks
