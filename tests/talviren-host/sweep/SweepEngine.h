#pragma once

#include "engine/MainPluginProcessor.h"
#include "services/plugins/HostGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace PluginSweep
{
/** The rate a child's engine plays at, in Hz. */
constexpr double sweepRate = 48000.0;

/** The longest block a child's engine is prepared for, in samples. */
constexpr int sweepBlock = 2048;

/** Runs the message loop until @p done answers true.
    @returns false when @p limitMs milliseconds passed first */
bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000);

/** A child's engine: Kelvora Talviren's processor, rendered block by block
    the way the audio thread does, with its host graph at hand to load and
    clear deck A's effect chain. */
struct SweepEngine
{
    std::unique_ptr<MainPluginProcessor> processor;
    HostGraph& host;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double sampleRate = sweepRate;

    SweepEngine();

    /** Prepares the processor for @p rate Hz and blocks of up to @p block samples. */
    void prepare (double rate, int block);

    /** Renders one block of @p n samples; false when the output holds a
        sample that is not a number. */
    bool render (int n);

    /** The RMS level, in decibels, of @p seconds of a 330 Hz tone at
        -10.5 dBFS run through deck A's chain: what of a deck comes out of it. */
    float chainLevel (double seconds);

    /** Renders every block length up to @p longest, @p rounds times. */
    bool renderLengths (int longest, int rounds = 1);

    /** What a load into deck A's chain answered. */
    struct Loaded
    {
        bool ok = false;
        juce::String message;
    };

    /** Loads @p description into deck A's chain, waiting for the answer. */
    Loaded load (const juce::PluginDescription& description);

    /** The plug-in in deck A's chain, or nullptr when it is empty. */
    juce::AudioProcessor* hosted() const;
};
} // namespace PluginSweep
