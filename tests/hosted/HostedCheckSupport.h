#pragma once

/*  What the hosted run and the validator's checks share: the parameters a
    host automates, and a run's problems as a check's result. */

#include "hosted/HostedRun.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace kelvora::hosted::detail
{
/** The parameters a host automates, the host's bypass among them when
    @p withBypass is true. JUCE's VST3 wrapper also lists 2080 hidden,
    non-automatable "MIDI CC" parameters that carry controllers; they are
    left out. */
juce::Array<juce::AudioProcessorParameter*> automatableParameters (juce::AudioPluginInstance& instance, bool withBypass);

/** Success when @p run found no problem, else a failure naming @p what and
    the problems. */
testing::AssertionResult runResult (const HostedRun& run, const juce::String& what);
} // namespace kelvora::hosted::detail
