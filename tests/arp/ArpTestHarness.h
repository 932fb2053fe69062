#pragma once

// Drives KelvoraArpAudioProcessor the way a host does: a play head with a
// settable tempo, blocks of any size, input events at absolute positions,
// and every output event collected with its absolute sample position.

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

namespace arptest
{
/** An output event reduced to what the schedules compare. */
struct Note
{
    std::int64_t position = 0;
    bool on = false;
    int note = 0;
    int velocity = 0;
    int channel = 1;

    bool operator== (const Note& o) const
    {
        return position == o.position && on == o.on && note == o.note && velocity == o.velocity && channel == o.channel;
    }
};

inline std::ostream& operator<< (std::ostream& os, const Note& n)
{
    return os << (n.on ? "on " : "off ") << n.note << " v" << n.velocity << " ch" << n.channel << " @" << n.position;
}

inline Note on (std::int64_t at, int note, int velocity) { return { at, true, note, velocity, 1 }; }
inline Note off (std::int64_t at, int note) { return { at, false, note, 0, 1 }; }

/** A MIDI message at an absolute sample position. */
struct Timed
{
    std::int64_t position = 0;
    juce::MidiMessage message;
};

inline Timed noteOn (std::int64_t at, int note, int velocity, int channel = 1)
{
    return { at, juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity) };
}

inline Timed noteOff (std::int64_t at, int note, int channel = 1)
{
    return { at, juce::MidiMessage::noteOff (channel, note) };
}

class PlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;

        if (bpm.has_value())
            info.setBpm (*bpm);

        return info;
    }
};

class Harness
{
public:
    explicit Harness (double sampleRate = 48000.0, std::optional<double> bpm = 120.0)
    {
        playHead.bpm = bpm;
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (sampleRate, 512);
        midi.ensureSize (65536);
    }

    ~Harness() { processor.setPlayHead (nullptr); }

    /** Sets a parameter from its plain value (an index for a choice). */
    void set (const juce::String& id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Processes one block; input positions are relative to the block and
        may lie outside it. */
    void block (int numSamples, const std::vector<std::pair<int, juce::MidiMessage>>& input = {})
    {
        juce::AudioBuffer<float> audio (0, numSamples);
        midi.clear();

        for (const auto& [at, message] : input)
            midi.addEvent (message, at);

        processor.processBlock (audio, midi);
        collect (numSamples);
    }

    /** Renders @p numSamples in blocks following @p blockSizes (cycled);
        input positions count from the start of this render. */
    void render (std::int64_t numSamples, std::vector<int> blockSizes, const std::vector<Timed>& input = {})
    {
        const auto start = position;
        size_t nextSize = 0;

        while (position < start + numSamples)
        {
            const int n = (int) std::min<std::int64_t> (blockSizes[nextSize++ % blockSizes.size()], start + numSamples - position);
            std::vector<std::pair<int, juce::MidiMessage>> blockInput;

            for (const auto& event : input)
                if (start + event.position >= position && start + event.position < position + n)
                    blockInput.push_back ({ (int) (start + event.position - position), event.message });

            block (n, blockInput);
        }
    }

    void render (std::int64_t numSamples, int blockSize, const std::vector<Timed>& input = {})
    {
        render (numSamples, std::vector<int> { blockSize }, input);
    }

    /** The note-ons and note-offs of the output so far. */
    std::vector<Note> notes() const
    {
        std::vector<Note> result;

        for (const auto& e : output)
        {
            const auto& m = e.message;

            if (m.isNoteOn())
                result.push_back ({ e.position, true, m.getNoteNumber(), m.getVelocity(), m.getChannel() });
            else if (m.isNoteOff())
                result.push_back ({ e.position, false, m.getNoteNumber(), 0, m.getChannel() });
        }

        return result;
    }

    /** The note numbers of the output's note-ons, in order. */
    std::vector<int> onsets() const { return ofNoteOns (&Note::note); }

    /** The velocities of the output's note-ons, in order. */
    std::vector<int> velocities() const { return ofNoteOns (&Note::velocity); }

    KelvoraArpAudioProcessor processor;
    PlayHead playHead;
    juce::MidiBuffer midi;
    std::vector<Timed> output;
    std::int64_t position = 0;
    bool eventOutsideBlock = false;

private:
    std::vector<int> ofNoteOns (int Note::*field) const
    {
        std::vector<int> result;

        for (const auto& n : notes())
            if (n.on)
                result.push_back (n.*field);

        return result;
    }

    void collect (int numSamples)
    {
        for (const auto event : midi)
        {
            if (event.samplePosition < 0 || event.samplePosition >= numSamples)
                eventOutsideBlock = true;

            output.push_back ({ position + event.samplePosition, event.getMessage() });
        }

        position += numSamples;
    }
};
} // namespace arptest
