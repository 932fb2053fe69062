// Cost of the vocal chain per block at 48 kHz stereo, reported as
// "realtime_ratio": processing time divided by the audio's own duration.

#include "VirelChainProcessor.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int numChannels = 2;
constexpr int numSourceBlocks = 32;

void chainBlock (benchmark::State& state)
{
    // The parameter tree starts a timer, which needs JUCE's message manager.
    // It lives as long as the run, not until exit: torn down among the other
    // static objects it would delete JUCE's singletons after they are gone.
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto blockSize = (int) state.range (0);

    VirelChainAudioProcessor processor;
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Noise at a vocal-like level, varied from block to block.
    juce::Random random (7);
    juce::AudioBuffer<float> source (numChannels, blockSize * numSourceBlocks);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));

    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    int next = 0;
    double processingSeconds = 0.0;

    for (auto _ : state)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, source, ch, next * blockSize, blockSize);

        next = (next + 1) % numSourceBlocks;

        // Only the chain is timed, not the refill of the buffer.
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        processingSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Processing time over the audio's duration: 0.01 means 1 % of real time.
    const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime_ratio"] = processingSeconds / audioSeconds;
}
} // namespace

BENCHMARK (chainBlock)->Name ("VirelChain/48kHzStereo/block")->Arg (64)->Arg (512);
