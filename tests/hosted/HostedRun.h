#pragma once

#include "hosted/ProductShape.h"
#include "hosted/TestPlayHead.h"
#include "hosted/TimedMessage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvora::hosted
{
/** Runs a hosted instance block by block, feeding input and collecting
    output, and checks every block as a strict host would: audio finite and
    within the product's level, MIDI events inside the block. */
class HostedRun
{
public:
    HostedRun (juce::AudioPluginInstance& instance, ProductShape shape);
    ~HostedRun();

    /** prepareToPlay on the instance; the output buffers are sized for
        @p maxBlockSize. The play head's rate follows. */
    void prepare (double sampleRate, int maxBlockSize);

    /** releaseResources on the instance. */
    void release();

    /** Processes one block of @p numSamples (at most the prepared size) with
        the given input events (positions relative to the block). When
        @p useStimulus is true the product's stimulus adds audio and MIDI;
        the built-in one plays a 110 Hz sine at half scale into every input
        channel and, for a MIDI product, presses and releases up to four
        channel-1 notes at random positions (now and then one stamped one
        past the end of the block). */
    void processBlock (int numSamples, const juce::MidiBuffer& input = {}, bool useStimulus = false);

    /** Processes @p numSamples in blocks of @p blockSize, placing each input
        event (absolute position) into the block that contains it. */
    void render (std::int64_t numSamples, int blockSize, const std::vector<TimedMessage>& input = {});

    /** Sets every automatable parameter of the instance (or, with
        @p fraction below 1, that share of them) to a random normalised
        value; the host's bypass is included when @p withBypass is true. */
    void randomiseParameters (float fraction = 1.0f, bool withBypass = true);

    TestPlayHead playHead;
    bool attachPlayHead = true;          ///< false: the instance gets no play head at all
    juce::Random random { 0x4b656c76 };
    bool captureAudio = false;           ///< append every output block to audioOut
    std::int64_t position = 0;           ///< absolute sample position of the next block
    std::vector<TimedMessage> midiOut;   ///< every output event with its absolute position
    juce::AudioBuffer<float> audioOut;   ///< output audio (main output channels) when captured
    juce::StringArray problems;          ///< what the block checks found

    /** Heap allocations (operator new and the malloc family) made on the
        calling thread inside the instance's processBlock since the run
        started: the plug-in's and JUCE's VST3 wrapper and host code's alike.
        Reset it after a warm-up to judge steady-state processing. */
    std::size_t processAllocations = 0;

private:
    void checkBlock (const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi, int numSamples);

    juce::AudioPluginInstance& instance;
    ProductShape shape;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double sineCyclePosition = 0.0;
    std::vector<int> stimulusNotes;
};
} // namespace kelvora::hosted
