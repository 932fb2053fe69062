// The audio thread's worst block while an outside stem separator starts and
// runs. Four decks of five lanes each (about 1 GB of decoded audio, as a
// performer's session holds) play through the real engine on a thread paced
// like a device callback: every 256 samples at 44.1 kHz it wakes at its
// block's start time and renders the block. Per block the time from the
// block's start to the end of its rendering is taken as a ratio to the
// block's duration (1.0 = the block missed its deadline).
//
// During each measured window a separator is started at the window's start
// and keeps every core busy until the window ends; it is then killed:
//   quiet       no separator (the reference)
//   spawnIdle   the application's way: SeparatorRunner (posix_spawn,
//               SCHED_IDLE, own process group)
//   forkNormal  the former way, for comparison: fork() of this process and
//               exec, the program inheriting the caller's scheduling
//   spawnNice   posix_spawn at nice +10 instead of SCHED_IDLE, for comparison
// Each runs with the audio thread at SCHED_FIFO (when the system grants it)
// and at SCHED_OTHER (a desktop without real-time rights).
//
// Counters: worst_ratio (the worst block), p999_ratio and mean_ratio, as
// ratios to real time; worst_render_ratio is the worst rendering alone,
// without the wake-up; audio_fifo is 1 when the audio thread ran at
// SCHED_FIFO.

#include "engine/ports/EngineServices.h"
#include "engine/MainPluginProcessor.h"
#include "services/io/GroupedChildProcess.h"
#include "services/stems/SeparatorRunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr double deviceRate = 44100.0;
constexpr int blockSize = 256;
constexpr int numDecks = MainPluginProcessor::numDecks;
constexpr int numLanes = MainPluginProcessor::numLanes;
constexpr double trackSeconds = 150.0;
constexpr double windowSeconds = 4.0;

enum class Separator
{
    quiet,
    spawnIdle,
    forkNormal,
    spawnNice
};

/** A stereo lane: a tone copied from one period, so a gigabyte fills fast. */
LoadedAudio::Ptr makeLane (double frequency)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->sampleRate = deviceRate;
    audio->analysis.bpm = 120.0f;
    const auto length = (int) (deviceRate * trackSeconds);
    audio->buffer.setSize (2, length);

    const auto period = juce::jmax (2, (int) std::lround (deviceRate / frequency));
    std::vector<float> cycle ((size_t) period);

    for (int i = 0; i < period; ++i)
        cycle[(size_t) i] = 0.15f * (float) std::sin (juce::MathConstants<double>::twoPi * i / period);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = audio->buffer.getWritePointer (c);

        for (int i = 0; i < length; i += period)
            std::copy_n (cycle.data(), std::min (period, length - i), out + i);
    }

    return audio;
}

void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The engine with every deck loaded and playing, built once. */
struct Session
{
    Session()
    {
        processor.prepareToPlay (deviceRate, blockSize);
        setPlain (processor, "masterBpm", 126.0f);

        for (int d = 0; d < numDecks; ++d)
        {
            const auto id = "deck" + EngineParameters::deckLetter (d);

            for (int lane = 0; lane < numLanes; ++lane)
                processor.publishDeckAudio (d, lane, makeLane (55.0 * (lane + 1) * (1.0 + 0.1 * d)));

            setPlain (processor, id + "Play", 1.0f);
            setPlain (processor, id + "Bpm", 120.0f);
        }
    }

    MainPluginProcessor processor { std::make_unique<EngineServices>() };
};

Session& session()
{
    static Session s;
    return s;
}

/** A separator that keeps every core busy until it is killed. */
juce::File busySeparator()
{
    static const auto script = []
    {
        auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelvora-busy-separator.sh");
        // Each loop also ends by itself after a few tens of seconds of
        // work, so nothing is left spinning should a run be interrupted.
        file.replaceWithText ("#!/bin/sh\n"
                              "n=$(nproc)\n"
                              "i=0\n"
                              "while [ $i -lt $n ]; do\n"
                              "    (j=0; while [ $j -lt 100000000 ]; do j=$((j + 1)); done) &\n"
                              "    i=$((i + 1))\n"
                              "done\n"
                              "wait\n",
                              false, false, "\n");
        file.setExecutePermission (true);
        return file;
    }();

    return script;
}

/** The former start: fork() of this whole process, then exec; the program
    inherits the calling thread's scheduling. */
pid_t forkSeparator (const juce::File& script)
{
    const auto path = script.getFullPathName().toStdString();
    const auto child = ::fork();

    if (child == 0)
    {
        ::setpgid (0, 0);
        ::execl (path.c_str(), path.c_str(), (char*) nullptr);
        ::_exit (127);
    }

    if (child > 0)
        ::setpgid (child, child);

    return child;
}

/** Block ratios of one window, measured on a paced audio thread: from the
    block's start time to the end of its rendering, and of the rendering
    alone (without the wake-up). */
struct Window
{
    std::vector<double> ratios, renderRatios;
    bool fifo = false;
};

Window playWindow (bool wantFifo, const std::function<void()>& atStart)
{
    Window window;
    auto& engine = session().processor;
    const auto numBlocks = (int) (windowSeconds * deviceRate / blockSize);
    window.ratios.reserve ((size_t) numBlocks);
    window.renderRatios.reserve ((size_t) numBlocks);

    std::thread audio ([&]
    {
        if (wantFifo)
        {
            sched_param realtime {};
            realtime.sched_priority = 70;
            window.fifo = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &realtime) == 0;
        }

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto periodNs = (long long) std::llround (1.0e9 * blockSize / deviceRate);

        // Warm up the caches and the stretchers first.
        for (int b = 0; b < 32; ++b)
        {
            buffer.clear();
            engine.processBlock (buffer, midi);
        }

        timespec start {};
        ::clock_gettime (CLOCK_MONOTONIC, &start);
        const auto startNs = (long long) start.tv_sec * 1000000000LL + start.tv_nsec;
        auto toSpec = [] (long long ns) { return timespec { (time_t) (ns / 1000000000LL), (long) (ns % 1000000000LL) }; };

        atStart();

        for (int b = 0; b < numBlocks; ++b)
        {
            const auto due = startNs + periodNs * (b + 1);
            const auto dueSpec = toSpec (due);
            ::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &dueSpec, nullptr);

            timespec woke {};
            ::clock_gettime (CLOCK_MONOTONIC, &woke);

            buffer.clear();
            engine.processBlock (buffer, midi);

            timespec done {};
            ::clock_gettime (CLOCK_MONOTONIC, &done);
            const auto wokeNs = (long long) woke.tv_sec * 1000000000LL + woke.tv_nsec;
            const auto doneNs = (long long) done.tv_sec * 1000000000LL + done.tv_nsec;
            window.ratios.push_back ((double) (doneNs - due) / (double) periodNs);
            window.renderRatios.push_back ((double) (doneNs - wokeNs) / (double) periodNs);
        }
    });

    audio.join();
    return window;
}

void reportWindows (benchmark::State& state, std::vector<double> ratios, std::vector<double> renderRatios, bool fifo)
{
    std::sort (ratios.begin(), ratios.end());
    std::sort (renderRatios.begin(), renderRatios.end());
    double sum = 0.0;

    for (const auto r : ratios)
        sum += r;

    state.counters["worst_ratio"] = ratios.empty() ? 0.0 : ratios.back();
    state.counters["p999_ratio"] = ratios.empty() ? 0.0 : ratios[(size_t) ((double) (ratios.size() - 1) * 0.999)];
    state.counters["mean_ratio"] = ratios.empty() ? 0.0 : sum / (double) ratios.size();
    state.counters["worst_render_ratio"] = renderRatios.empty() ? 0.0 : renderRatios.back();
    state.counters["audio_fifo"] = fifo ? 1.0 : 0.0;
}
} // namespace

/** Arguments: separator (0 quiet, 1 spawnIdle, 2 forkNormal, 3 spawnNice),
    audio thread at SCHED_FIFO (1) or SCHED_OTHER (0). */
static void AudioWorstBlockWhileASeparatorRuns (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the parameter tree runs a timer
    const auto separator = (Separator) state.range (0);
    const auto wantFifo = state.range (1) != 0;
    session();

    std::vector<double> all, allRender;
    bool fifo = false;

    for (auto _ : state)
    {
        std::atomic<bool> stop { false };
        std::thread runner;
        pid_t forked = -1;

        const auto window = playWindow (wantFifo, [&]
        {
            // The separator starts from a thread of its own, as the stem
            // pool's worker starts it.
            if (separator == Separator::spawnIdle)
            {
                runner = std::thread ([&stop]
                {
                    SeparatorRunner::Options options;
                    options.shouldExit = [&stop] { return stop.load(); };
                    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kelvora-bench-cache");
                    juce::String message;
                    SeparatorRunner::run (busySeparator().getFullPathName(), scratch.getChildFile ("mix.wav"),
                                          scratch.getChildFile ("f00d"), message, options);
                });
            }
            else if (separator == Separator::forkNormal)
            {
                runner = std::thread ([&forked] { forked = forkSeparator (busySeparator()); });
            }
            else if (separator == Separator::spawnNice)
            {
                runner = std::thread ([&stop]
                {
                    GroupedChildProcess::Options options;
                    options.priority = GroupedChildProcess::Priority::background;
                    GroupedChildProcess process (options);
                    process.start ({ busySeparator().getFullPathName() });

                    while (! stop.load() && ! process.hasEnded())
                        process.waitForOutput (20);
                });
            }
        });

        stop = true;

        if (runner.joinable())
            runner.join();

        if (forked > 0)
        {
            ::kill (-forked, SIGKILL);
            ::waitpid (forked, nullptr, 0);
        }

        all.insert (all.end(), window.ratios.begin(), window.ratios.end());
        allRender.insert (allRender.end(), window.renderRatios.begin(), window.renderRatios.end());
        fifo = window.fifo;
        state.SetIterationTime (windowSeconds);
    }

    reportWindows (state, std::move (all), std::move (allRender), fifo);
}
BENCHMARK (AudioWorstBlockWhileASeparatorRuns)
    ->ArgNames ({ "separator", "fifo" })
    // The former fork only with a time-sharing audio thread: here, with the
    // audio thread at SCHED_FIFO, it stalled that thread for as long as the
    // forked separator ran.
    ->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 3, 1 })
    ->Args ({ 0, 0 })->Args ({ 1, 0 })->Args ({ 3, 0 })->Args ({ 2, 0 })
    ->Iterations (3)
    ->UseManualTime()
    ->Unit (benchmark::kSecond);
