// Cost of Pressala's block processing as a ratio to real time, over block
// sizes, with the detector on the main input and on a stereo sidechain.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;

void processBlock (benchmark::State& state, bool sidechain)
{
    const auto blockSize = (int) state.range (0);

    PressalaAudioProcessor processor;

    if (sidechain)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
    }

    processor.prepareToPlay (sampleRate, blockSize);

    // Fresh noise every block (the copy costs little next to the detector).
    juce::AudioBuffer<float> source (sidechain ? 4 : 2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < source.getNumChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> buffer (source.getNumChannels(), blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    // Seconds of audio per second of processing, inverted: processing time
    // over audio duration.
    state.counters["realtime_ratio"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate
                                                                           | benchmark::Counter::kInvert);
}

void mainInputDetector (benchmark::State& state) { processBlock (state, false); }
void sidechainDetector (benchmark::State& state) { processBlock (state, true); }
} // namespace

BENCHMARK (mainInputDetector)->RangeMultiplier (4)->Range (64, 4096);
BENCHMARK (sidechainDetector)->RangeMultiplier (4)->Range (64, 4096);
