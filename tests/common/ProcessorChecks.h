#pragma once

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

/** Checks every product's processor tests share. */
namespace ProcessorChecks
{
/** A bus layout from input and output channel sets (an empty vector: no bus). */
juce::AudioProcessor::BusesLayout layout (std::vector<juce::AudioChannelSet> ins,
                                          std::vector<juce::AudioChannelSet> outs);

/** What a product reports about its tail and MIDI use. */
struct Traits
{
    double tailLengthSeconds;
    bool acceptsMidi;
    bool producesMidi;
    bool isMidiEffect;
};

/** The suite's common overrides: one unnamed program that cannot be changed
    or renamed, an editor, and the product's tail and MIDI traits. */
testing::AssertionResult hasSuiteOverrides (juce::AudioProcessor& processor, Traits expected);

/** Renders @p signal in place through @p processor in blocks of
    @p blockSize samples (the last may be shorter), calling @p turn just
    before block @p turnAt: a knob turned while the audio runs. */
void renderTurningAt (juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize, int turnAt,
                      const std::function<void()>& turn);
} // namespace ProcessorChecks
