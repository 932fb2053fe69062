// The audio callback with the four decks rendered one after another on the
// audio thread (serial) against rendered by the deck render workers beside
// it (parallel): four key-locked decks of five lanes, at 44.1 kHz in blocks
// of 64, 128 and 512 samples.
//
// Each run times 10,000 callbacks of each kind, interleaved in chunks of
// 250 so that both meet the same load on the machine. Wall times per
// callback are given as ratios to the block's duration (1.0 = the whole
// time the device allows): median, 99th percentile and worst; cpu is the
// CPU time of all the process's threads (the workers' included) as a ratio
// to the audio's duration, so it holds what the hand-offs cost. The
// *_vs_serial counters divide parallel by serial.
//
// EnginePrepare times prepareToPlay (the decks' stretchers made and warmed
// up: serially, or warmed up on the workers).

#include "EngineBenchRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace
{
using namespace EngineBenchRig;
using Clock = std::chrono::steady_clock;

double processCpuSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

/** Callback times of one engine and the CPU time spent while it ran. */
struct Timings
{
    std::vector<double> seconds;
    double cpuSeconds = 0.0;

    void renderChunk (EngineRun& run, int blocks)
    {
        const auto cpuBefore = processCpuSeconds();

        for (int b = 0; b < blocks; ++b)
        {
            const auto t0 = Clock::now();
            run.renderBlock();
            seconds.push_back (std::chrono::duration<double> (Clock::now() - t0).count());
            benchmark::DoNotOptimize (run.buffer.getReadPointer (0));
        }

        cpuSeconds += processCpuSeconds() - cpuBefore;
    }

    /** The share @p q (0..1) of the sorted times. */
    double quantile (double q) const
    {
        auto sorted = seconds;
        std::sort (sorted.begin(), sorted.end());
        return sorted[(size_t) std::min ((double) sorted.size() - 1.0, q * (double) sorted.size())];
    }

    double worst() const { return *std::max_element (seconds.begin(), seconds.end()); }
};
} // namespace

/** Serial against parallel; argument: block size. */
static void EngineDeckRendering (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the parameter tree runs a timer
    const auto block = (int) state.range (0);
    constexpr int blocksEach = 10000;
    constexpr int chunk = 250;

    EngineRun serialRun (block, true, false);
    EngineRun parallelRun (block, true, true);

    // Past the stretchers' start-up, into their steady work.
    for (int b = 0; b < 400; ++b)
    {
        serialRun.renderBlock();
        parallelRun.renderBlock();
    }

    Timings serial, parallel;
    serial.seconds.reserve (blocksEach);
    parallel.seconds.reserve (blocksEach);

    for (auto _ : state)
    {
        for (int done = 0; done < blocksEach; done += chunk)
        {
            serial.renderChunk (serialRun, chunk);
            parallel.renderChunk (parallelRun, chunk);
        }
    }

    const auto blockSeconds = block / deviceRate;
    const auto audioSeconds = blocksEach * blockSeconds;
    auto& c = state.counters;
    c["serial_median"] = serial.quantile (0.5) / blockSeconds;
    c["serial_p99"] = serial.quantile (0.99) / blockSeconds;
    c["serial_worst"] = serial.worst() / blockSeconds;
    c["serial_cpu"] = serial.cpuSeconds / audioSeconds;
    c["parallel_median"] = parallel.quantile (0.5) / blockSeconds;
    c["parallel_p99"] = parallel.quantile (0.99) / blockSeconds;
    c["parallel_worst"] = parallel.worst() / blockSeconds;
    c["parallel_cpu"] = parallel.cpuSeconds / audioSeconds;
    c["median_vs_serial"] = parallel.quantile (0.5) / serial.quantile (0.5);
    c["p99_vs_serial"] = parallel.quantile (0.99) / serial.quantile (0.99);
    c["worst_vs_serial"] = parallel.worst() / serial.worst();
    c["cpu_vs_serial"] = parallel.cpuSeconds / serial.cpuSeconds;

    auto& pool = parallelRun.processor.deckRenderPool();
    state.SetLabel ((juce::String (pool.getNumWorkers()) + " workers, " + pool.describeScheduling()).toStdString());
}
BENCHMARK (EngineDeckRendering)->ArgName ("block")->Arg (64)->Arg (128)->Arg (512)->Iterations (1)->Unit (benchmark::kMillisecond);

/** prepareToPlay with every deck loaded; argument: parallel (0 or 1). */
static void EnginePrepare (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    EngineRun run (512, true, state.range (0) != 0);
    double total = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        run.processor.prepareToPlay (deviceRate, 512);
        total += std::chrono::duration<double> (Clock::now() - t0).count();
    }

    state.counters["prepare_ms"] = 1000.0 * total / (double) state.iterations();
}
BENCHMARK (EnginePrepare)->ArgName ("parallel")->Arg (0)->Arg (1)->Iterations (20)->Unit (benchmark::kMillisecond);
