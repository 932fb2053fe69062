#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The test before a plug-in's first use, as the plug-in scanner program
    runs it in a process of its own (PluginScanProtocol): the plug-in is
    created, served every channel of its buses (ChainChannelMap), prepared at
    two sample rates with the chain's largest block, run through blocks of
    every kind of length from 1 sample to the largest, first of silence and
    then of a tone, reset, prepared again, run again, released and destroyed,
    the way a chain will run it. A crash or a hang in any of these ends or
    stalls this process, which is how the application learns of it. */
struct PluginTrialRun
{
    /** What the test came to, when the plug-in let it finish. */
    enum class Outcome
    {
        passed,
        nonNumbers,   ///< a block came back holding a value that is not a number
        notCreated    ///< the format could not create the plug-in (error text given)
    };

    /** The block lengths a run goes through for a largest block of
        @p maxBlock samples: 1 to 8, each power of two from 16 with its two
        neighbours, and the largest block and the one below it; ascending. */
    static juce::Array<int> blockLengths (int maxBlock);

    /** The second sample rate a plug-in is prepared at after @p sampleRate. */
    static double otherSampleRate (double sampleRate);

    /** Runs the test. Message thread of this process.
        @param error  set to the format's error text when it returns notCreated */
    static Outcome run (juce::AudioPluginFormat& format, const juce::PluginDescription& description,
                        double sampleRate, int maxBlock, int chainChannels, juce::String& error);
};
