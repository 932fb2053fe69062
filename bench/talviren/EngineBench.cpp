// Cost of the whole engine's processBlock with four decks of five lanes
// each, all playing 5 % faster than their tracks, as a ratio to real time
// (0.05 = 5 % of the audio's own duration, that is of one core), with key
// lock on and off, at 44.1 kHz in blocks of 512 and 128 samples. Next to
// the key-lock case, four bare Rubber Band stretchers doing the same
// stretch show how much of the cost is the library's own. The decks render
// one after another on the calling thread here, so each figure is the work
// of one core; DeckRenderingBench times the callback with the decks
// rendered in parallel.

#include "EngineBenchRig.h"

#include "engine/stretch/TimePitchEngine.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
using namespace EngineBenchRig;

/** Four Rubber Band stretchers with the decks' options, each fed a
    premixed deck and drained one block at a time, the way a deck does. */
struct BareStretchers
{
    explicit BareStretchers (int blockSize)
        : block (blockSize), capacity (std::max (8 * blockSize, blockSize + 8192)), in (2, capacity), out (2, blockSize)
    {
        for (int d = 0; d < numDecks; ++d)
        {
            auto& premix = sources[(size_t) d];
            premix.setSize (2, (int) deviceRate * 10);
            premix.clear();

            for (const auto& lane : decksOfLanes()[(size_t) d])
                for (int c = 0; c < 2; ++c)
                    premix.addFrom (c, 0, lane->buffer, c, 0, premix.getNumSamples());

            auto& stretcher = stretchers[(size_t) d];
            stretcher = TimePitchEngine::createStretcher (deviceRate, 2, TimePitchEngine::deckOptions);
            stretcher->setMaxProcessSize ((size_t) capacity);
            stretcher->setTimeRatio (trackBpm / masterBpm);
        }

        for (int b = 0; b < 64; ++b)
            renderBlock();
    }

    void renderBlock()
    {
        for (int d = 0; d < numDecks; ++d)
        {
            auto& stretcher = *stretchers[(size_t) d];
            const auto& source = sources[(size_t) d];
            auto& readPos = readPositions[(size_t) d];
            auto available = stretcher.available();

            for (int pass = 0; pass < 8 && available < block; ++pass)
            {
                const auto required = (int) stretcher.getSamplesRequired();
                const auto m = juce::jlimit (1, capacity, required > 0 ? required : block);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < m; ++i)
                        in.setSample (c, i, source.getSample (c, (readPos + i) % source.getNumSamples()));

                readPos = (readPos + m) % source.getNumSamples();
                stretcher.process (in.getArrayOfReadPointers(), (size_t) m, false);
                available = stretcher.available();
            }

            if (available > 0)
                stretcher.retrieve (out.getArrayOfWritePointers(), (size_t) std::min (available, block));
        }
    }

    int block;
    int capacity;
    std::array<juce::AudioBuffer<float>, numDecks> sources;
    std::array<std::unique_ptr<RubberBand::RubberBandStretcher>, numDecks> stretchers;
    std::array<int, numDecks> readPositions {};
    juce::AudioBuffer<float> in, out;
};

using Clock = std::chrono::steady_clock;

double secondsOf (Clock::duration d)
{
    return std::chrono::duration<double> (d).count();
}
} // namespace

/** The whole engine; arguments: block size, key lock (0 or 1). */
static void EngineProcessBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the parameter tree runs a timer
    const auto block = (int) state.range (0);
    EngineRun run (block, state.range (1) != 0, false);
    const auto start = Clock::now();

    for (auto _ : state)
    {
        run.renderBlock();
        benchmark::DoNotOptimize (run.buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double) state.iterations() * block / deviceRate;
    state.counters["realtime_ratio"] = secondsOf (Clock::now() - start) / audioSeconds;
}
BENCHMARK (EngineProcessBlock)->ArgNames ({ "block", "keylock" })->ArgsProduct ({ { 512, 128 }, { 1, 0 } });

/** Key lock on, with what a performer does now and then, so that the
    fades and crossfades are in the measurement: every 64 blocks deck A is
    stopped (it fades out) and started again (it primes its stretcher and
    fades in), deck B is cued (a standby stretcher takes over with a
    crossfade), and pad 1 is retriggered every 16 blocks (its old voice
    fades out under the new one); with transitions 0 the same run without
    them, for comparison. Reports the mean cost and the costliest
    block of a cycle of 64 (the median over the cycles), both as ratios to
    the duration of the audio they render. */
static void EngineWithTransitions (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto block = (int) state.range (0);
    const auto transitions = state.range (1) != 0;
    EngineRun run (block, true, false);
    run.processor.publishPadAudio (0, decksOfLanes()[0][1]);

    int blocks = 0;
    Clock::duration total {}, costliest {};
    std::vector<double> costliestPerCycle;

    for (auto _ : state)
    {
        const auto phase = blocks % 64;

        if (phase == 0 && blocks > 0)
        {
            costliestPerCycle.push_back (secondsOf (costliest));
            costliest = {};
        }

        if (transitions)
        {
            if (phase == 0)
                setPlain (run.processor, "deckAPlay", 0.0f);
            else if (phase == 8)
                setPlain (run.processor, "deckAPlay", 1.0f);
            else if (phase == 32)
                run.processor.decks[1].seekStart();

            if (blocks % 16 == 0)
                run.processor.triggerPad (0);
        }

        const auto t0 = Clock::now();
        run.renderBlock();
        const auto took = Clock::now() - t0;
        total += took;
        costliest = std::max (costliest, took);
        benchmark::DoNotOptimize (run.buffer.getReadPointer (0));
        ++blocks;
    }

    // The costliest block of each cycle of 64, its median over the cycles:
    // what the transitions cost, without the odd block the system delays.
    const auto blockSeconds = block / deviceRate;
    std::sort (costliestPerCycle.begin(), costliestPerCycle.end());
    state.counters["realtime_ratio"] = secondsOf (total) / (blocks * blockSeconds);
    state.counters["costliest_block_ratio"] = costliestPerCycle.empty() ? 0.0 : costliestPerCycle[costliestPerCycle.size() / 2] / blockSeconds;
}
BENCHMARK (EngineWithTransitions)->ArgNames ({ "block", "transitions" })->ArgsProduct ({ { 512, 128 }, { 1, 0 } })->Iterations (2048);

/** Key lock on, the engine and four bare stretchers timed side by side:
    Rubber Band's share of the engine's cost. */
static void EngineKeyLockAgainstBareRubberBand (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto block = (int) state.range (0);
    EngineRun run (block, true, false);
    BareStretchers bare (block);
    Clock::duration engineTime {}, bareTime {};

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        run.renderBlock();
        const auto t1 = Clock::now();
        bare.renderBlock();
        const auto t2 = Clock::now();
        engineTime += t1 - t0;
        bareTime += t2 - t1;
        benchmark::DoNotOptimize (run.buffer.getReadPointer (0));
        benchmark::DoNotOptimize (bare.out.getReadPointer (0));
    }

    const auto audioSeconds = (double) state.iterations() * block / deviceRate;
    state.counters["engine_ratio"] = secondsOf (engineTime) / audioSeconds;
    state.counters["rubberband_ratio"] = secondsOf (bareTime) / audioSeconds;
    state.counters["rubberband_share"] = secondsOf (bareTime) / secondsOf (engineTime);
}
BENCHMARK (EngineKeyLockAgainstBareRubberBand)->ArgName ("block")->Arg (512)->Arg (128)->Iterations (1000);
