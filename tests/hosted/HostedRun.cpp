/*
 * Drives a hosted plug-in instance block by block and inspects what comes back. prepare attaches
 * the play head, prepares the instance and sizes one shared audio buffer and MIDI buffer, so it
 * must come before processBlock. Each block fills that buffer, lets the instance process it in
 * place, checks it, records output MIDI and optionally audio at absolute positions, then advances
 * position and the play head's time together. render only splits a span into blocks and routes
 * events into them.
 */
#include "hosted/HostedRun.h"

#include "common/AllocationCounter.h"
#include "hosted/HostedCheckSupport.h"

#include <cmath>

namespace kelvora::hosted
{
namespace
{
// Caps the list so a run failing on every block still gives a readable message.
constexpr int maxProblemsKept = 20;
} // namespace

HostedRun::HostedRun (juce::AudioPluginInstance& i, ProductShape s)
    : instance (i), shape (std::move (s))
{
}

HostedRun::~HostedRun()
{
    // The play head is a member of this run while the instance outlives it, so the instance must
    // not keep the pointer.
    instance.setPlayHead (nullptr);
}

void HostedRun::prepare (double sampleRate, int maxBlockSize)
{
    playHead.sampleRate = sampleRate;
    instance.setPlayHead (attachPlayHead ? &playHead : nullptr);
    instance.prepareToPlay (sampleRate, maxBlockSize);

    // One buffer carries input and output in place, so it takes the larger channel count; a
    // product with no buses gets zero channels.
    const int channels = juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    buffer.setSize (channels, juce::jmax (1, maxBlockSize));
    midi.ensureSize (4096);

    // Only a changed channel count empties the capture; preparing again with the same layout keeps
    // appending.
    if (captureAudio && audioOut.getNumChannels() != instance.getTotalNumOutputChannels())
        audioOut.setSize (instance.getTotalNumOutputChannels(), 0);
}

void HostedRun::release()
{
    instance.releaseResources();
}

void HostedRun::processBlock (int numSamples, const juce::MidiBuffer& input, bool useStimulus)
{
    const int channels = buffer.getNumChannels();
    buffer.setSize (channels, numSamples, false, true, true);
    buffer.clear();

    midi.clear();
    midi.addEvents (input, 0, -1, 0);

    if (useStimulus)
    {
        if (shape.stimulus != nullptr)
        {
            shape.stimulus (buffer, midi, position, random);
        }
        else
        {
            const auto sampleRate = playHead.sampleRate;
            // Phase is counted in cycles: at 48 kHz it grows by 110 / 48000, about 0.0023 per
            // sample, and wraps into [0, 1) so the sine runs on across blocks.
            const auto increment = 110.0 / sampleRate;

            for (int sample = 0; sample < numSamples; ++sample)
            {
                const auto value = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * sineCyclePosition));
                sineCyclePosition = std::fmod (sineCyclePosition + increment, 1.0);

                for (int channel = 0; channel < instance.getTotalNumInputChannels(); ++channel)
                    buffer.setSample (channel, sample, value);
            }

            if (shape.acceptsMidi && numSamples > 0 && random.nextFloat() < 0.35f)
            {
                // Now and then stamped one past the block's end, as careless
                // hosts do: the plug-in must keep its own output inside.
                const int at = random.nextFloat() < 0.05f ? numSamples : random.nextInt (numSamples);

                // With no note held this always presses and with four held it always releases, so
                // the index below never comes from an empty list.
                if (stimulusNotes.size() < 4 && (stimulusNotes.empty() || random.nextBool()))
                {
                    const int note = 36 + random.nextInt (48);
                    stimulusNotes.push_back (note);
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), at);
                }
                else
                {
                    const auto index = (size_t) random.nextInt ((int) stimulusNotes.size());
                    midi.addEvent (juce::MidiMessage::noteOff (1, stimulusNotes[index]), at);
                    stimulusNotes.erase (stimulusNotes.begin() + (std::ptrdiff_t) index);
                }
            }
        }
    }

    {
        // Only the instance's own call is counted, not the stimulus or the checks around it.
        AllocationCounter::Scope counting;
        instance.processBlock (buffer, midi);
        processAllocations += counting.count();
    }

    checkBlock (buffer, midi, numSamples);

    // midi now holds the instance's output; adding position before it advances gives absolute
    // times.
    for (const auto event : midi)
        midiOut.push_back ({ position + event.samplePosition, event.getMessage() });

    if (captureAudio)
    {
        const int outputs = instance.getTotalNumOutputChannels();
        const int start = audioOut.getNumSamples();
        audioOut.setSize (outputs, start + numSamples, true, true, false);

        for (int channel = 0; channel < outputs; ++channel)
            audioOut.copyFrom (channel, start, buffer, channel, 0, numSamples);
    }

    position += numSamples;
    playHead.timeInSamples = position;
}

void HostedRun::render (std::int64_t numSamples, int blockSize, const std::vector<TimedMessage>& input)
{
    const auto end = position + numSamples;
    const auto runStart = position;

    while (position < end)
    {
        // The last block takes the remainder: 36000 samples in blocks of 256 give 140 full blocks
        // and one of 160.
        const int n = (int) juce::jmin ((std::int64_t) blockSize, end - position);
        juce::MidiBuffer blockInput;

        for (const auto& event : input)
        {
            // Event positions count from where this call started, so each render call places its
            // events from its own start.
            const auto at = runStart + event.position;

            // The half-open range puts each event in exactly one block; events at or past the end
            // are never sent.
            if (at >= position && at < position + n)
                blockInput.addEvent (event.message, (int) (at - position));
        }

        processBlock (n, blockInput);
    }
}

void HostedRun::randomiseParameters (float fraction, bool withBypass)
{
    for (auto* parameter : detail::automatableParameters (instance, withBypass))
        if (fraction >= 1.0f || random.nextFloat() < fraction)
            parameter->setValue (random.nextFloat());
}

void HostedRun::checkBlock (const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& output, int numSamples)
{
    const auto report = [this, numSamples] (const juce::String& problem)
    {
        if (problems.size() < maxProblemsKept)
            problems.add (problem + " (block at " + juce::String (position) + ", " + juce::String (numSamples)
                          + " samples)");
    };

    for (int channel = 0; channel < instance.getTotalNumOutputChannels(); ++channel)
    {
        const auto* data = audio.getReadPointer (channel);

        for (int sample = 0; sample < numSamples; ++sample)
        {
            if (! std::isfinite (data[sample]))
            {
                report ("output not finite on channel " + juce::String (channel));
                // Stopping here keeps one report per channel per block.
                break;
            }

            if (std::abs (data[sample]) > shape.maxOutputLevel)
            {
                report ("output level " + juce::String (data[sample]) + " on channel " + juce::String (channel));
                break;
            }
        }
    }

    for (const auto event : output)
    {
        // Valid positions run from 0 to numSamples - 1, so an event stamped at numSamples counts
        // as outside.
        if (event.samplePosition < 0 || event.samplePosition >= numSamples)
            report ("MIDI event at " + juce::String (event.samplePosition) + " lies outside the block");

        if (event.numBytes < 1)
            report ("empty MIDI event");
    }
}
} // namespace kelvora::hosted
