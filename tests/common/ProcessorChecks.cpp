/*
 * Helpers shared by the processor tests: building a bus layout from channel-set lists, checking
 * the suite's fixed program, editor, tail and MIDI overrides, and rendering a signal in place
 * block by block with a change applied between two blocks.
 */
#include "common/ProcessorChecks.h"

namespace ProcessorChecks
{
// Buses are added in vector order, so index 0 of each list becomes the main bus.
juce::AudioProcessor::BusesLayout layout (std::vector<juce::AudioChannelSet> ins,
                                          std::vector<juce::AudioChannelSet> outs)
{
    juce::AudioProcessor::BusesLayout l;

    for (auto& s : ins)
        l.inputBuses.add (s);

    for (auto& s : outs)
        l.outputBuses.add (s);

    return l;
}

testing::AssertionResult hasSuiteOverrides (juce::AudioProcessor& p, Traits expected)
{
    // Every check runs and appends its message, so one failure reports all the wrong overrides at
    // once instead of only the first.
    auto failure = testing::AssertionFailure();
    bool ok = true;

    auto check = [&] (bool condition, const char* what)
    {
        if (! condition)
        {
            failure << what << "; ";
            ok = false;
        }
    };

    check (p.getNumPrograms() == 1, "getNumPrograms() != 1");
    check (p.getCurrentProgram() == 0, "getCurrentProgram() != 0");
    check (p.getProgramName (0).isEmpty(), "program name not empty");
    // Program 3 does not exist when there is one program; the processor must ignore the request
    // and stay on program 0.
    p.setCurrentProgram (3);
    check (p.getCurrentProgram() == 0, "setCurrentProgram changed the program");
    p.changeProgramName (0, "renamed");
    check (p.getProgramName (0).isEmpty(), "changeProgramName renamed the program");
    check (p.hasEditor(), "hasEditor() false");
    check (p.getTailLengthSeconds() == expected.tailLengthSeconds, "wrong tail length");
    check (p.acceptsMidi() == expected.acceptsMidi, "wrong acceptsMidi()");
    check (p.producesMidi() == expected.producesMidi, "wrong producesMidi()");
    check (p.isMidiEffect() == expected.isMidiEffect, "wrong isMidiEffect()");

    return ok ? testing::AssertionSuccess() : failure;
}

void renderTurningAt (juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize, int turnAt,
                      const std::function<void()>& turn)
{
    juce::MidiBuffer midi;

    // With 1000 samples and blockSize 256, blocks start at 0, 256, 512 and 768, and the last holds
    // 232 samples; a turnAt at or past the block count never calls turn.
    for (int start = 0, b = 0; start < signal.getNumSamples(); start += blockSize, ++b)
    {
        if (b == turnAt)
            turn();

        const auto n = juce::jmin (blockSize, signal.getNumSamples() - start);
        // The view points into signal's own channel data at the offset, so processBlock writes the
        // result straight into signal without a copy.
        juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        processor.processBlock (view, midi);
    }
}
} // namespace ProcessorChecks
