// Costs as ratios to real time: "realtime_ratio" is the processing time of a
// block divided by the block's duration (0.01 = 1 % of one core; Google
// Benchmark prints it with SI prefixes, so "6.2m" means 0.0062).

#include "PluginProcessor.h"
#include "SubPitchDetector.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
/** A bass tone with three harmonics at 0.4 amplitude. */
void fillBassTone (float* data, int numSamples, double frequency, double sampleRate)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        data[i] = 0.4f * (float) (std::sin (t) + 0.5 * std::sin (2 * t) + 0.3 * std::sin (3 * t));
    }
}

/** Runs @p processBlock once per iteration and reports its time per block
    divided by the block's duration. */
template <typename Function>
void measureRealtimeRatio (benchmark::State& state, int blockSize, double sampleRate, Function&& processBlock)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration busy {};

    for (auto _ : state)
    {
        const auto start = Clock::now();
        processBlock();
        busy += Clock::now() - start;
    }

    const auto seconds = std::chrono::duration<double> (busy).count();
    state.counters["realtime_ratio"] = seconds / ((double) state.iterations() * blockSize / sampleRate);
}

void blockGrid (benchmark::internal::Benchmark* b)
{
    for (const auto rate : { 44100, 48000, 96000, 192000 })
        for (const auto block : { 64, 512, 4096, 16384 })
            b->Args ({ rate, block });
}
} // namespace

/** The detector alone on a tone it finds (worst case: the full lag range). */
static void BM_PitchDetector (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    std::vector<float> block ((size_t) blockSize);
    fillBassTone (block.data(), blockSize, 61.0, sampleRate);

    SubPitchDetector detector;
    detector.prepare (sampleRate);

    measureRealtimeRatio (state, blockSize, sampleRate, [&]
    {
        benchmark::DoNotOptimize (detector.detect (block.data(), blockSize));
    });
}
BENCHMARK (BM_PitchDetector)->Apply (blockGrid);

/** A whole stereo block through the processor, following the input's pitch. */
static void BM_ProcessorFollowPitch (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    BrumoraAudioProcessor processor;
    auto* tuning = processor.parameters.getParameter ("tuning");
    tuning->setValueNotifyingHost (tuning->convertTo0to1 (0.0f));
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fillBassTone (source.getWritePointer (0), blockSize, 61.0, sampleRate);
    source.copyFrom (1, 0, source, 0, 0, blockSize);
    juce::MidiBuffer midi;

    measureRealtimeRatio (state, blockSize, sampleRate, [&]
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    });
}
BENCHMARK (BM_ProcessorFollowPitch)->Apply (blockGrid);
