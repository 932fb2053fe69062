// Cost of Kelvora Arp's processBlock, reported as processing time over audio
// duration ("realtime_ratio"), for a light and the heaviest load across
// block sizes.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;

void setPlain (KelvoraArpAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// heavy = 0: three held notes, 1/16, Up. heavy = 1: all 128 notes held over
// four octaves in Chord Pulse at 1/32 with humanizing, input thru on and a
// controller in every block.
void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    const bool heavy = state.range (1) != 0;

    KelvoraArpAudioProcessor p;
    p.prepareToPlay (sampleRate, blockSize);

    if (heavy)
    {
        setPlain (p, "pattern", 6);
        setPlain (p, "octaves", 4);
        setPlain (p, "rate", 5);
        setPlain (p, "humanize", 20);
        setPlain (p, "inputThru", 1);
    }

    juce::AudioBuffer<float> audio (0, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (65536);

    for (int note = 0; note < (heavy ? 128 : 3); ++note)
        midi.addEvent (juce::MidiMessage::noteOn (1, heavy ? note : 60 + 4 * note, (juce::uint8) 100), 0);

    p.processBlock (audio, midi);

    double seconds = 0.0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        midi.clear();

        if (heavy)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), blockSize / 2);

        const auto start = std::chrono::steady_clock::now();
        p.processBlock (audio, midi);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        samples += blockSize;
        benchmark::DoNotOptimize (midi.getNumEvents());
    }

    state.counters["realtime_ratio"] = seconds / ((double) samples / sampleRate);
}
} // namespace

BENCHMARK (processBlock)->ArgsProduct ({ { 1, 64, 512, 4096 }, { 0, 1 } });
