// Cost of one console timer tick on the message thread, with four analysed
// decks loaded, as a ratio to the tick's own 125 ms period (0.01 = 1 % of
// the message thread's time): with every text unchanged since the last tick
// (the usual case), with every deck's text changing (each label's shortened
// form measured again), and with all four decks due for live key analysis
// (at most once per deck every 950 ms), whose results the tick writes and
// whose analyses it hands to a background thread.

#include "ui/MainPluginEditor.h"
#include "ui/TalvirenApplication.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace
{
constexpr double rate = 44100.0;
constexpr double tickSeconds = MainPluginEditor::timerIntervalMs / 1000.0;

using Clock = std::chrono::steady_clock;

/** Keeps the benchmark's files (settings, caches, generated songs) out of the user's home. */
struct ScratchHome
{
    ScratchHome()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("talviren-tick-bench", {}, false);
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHome() { folder.deleteRecursively(); }

    juce::File folder;
};

/** Thirty seconds of a chord with a pulse, written to @p file and published
    to @p deck with an analysis like the analyzer's. */
void loadDeck (MainPluginProcessor& processor, int deck, const juce::File& file)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->sampleRate = rate;
    audio->path = file.getFullPathName();
    audio->name = file.getFileName();
    audio->buffer.setSize (2, (int) (rate * 30.0));

    for (int i = 0; i < audio->buffer.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto pulse = std::fmod (t, 0.5) < 0.05 ? 0.3 : 0.0;
        const auto v = (float) (0.1 * (std::sin (juce::MathConstants<double>::twoPi * 220.0 * (1 + deck * 0.125) * t)
                                       + std::sin (juce::MathConstants<double>::twoPi * 277.2 * t)
                                       + std::sin (juce::MathConstants<double>::twoPi * 329.6 * t))
                                + pulse);
        audio->buffer.setSample (0, i, v);
        audio->buffer.setSample (1, i, v);
    }

    auto& a = audio->analysis;
    a.sampleRate = rate;
    a.durationSeconds = 30.0;
    a.bpm = 120.0f;
    a.key = 9;
    a.minor = true;
    a.keyConfidence = 0.7f;

    for (int b = 0; b < 60; ++b)
        a.beats.push_back (b * rate * 0.5);

    a.onsets = a.beats;

    juce::WavAudioFormat wav;
    file.deleteFile();

    if (auto stream = file.createOutputStream())
        if (std::unique_ptr<juce::AudioFormatWriter> writer { wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0) })
        {
            stream.release();
            writer->writeFromAudioSampleBuffer (audio->buffer, 0, 4410);
        }

    processor.publishDeckAudio (deck, 0, audio);
}

void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** The application's processor and console with four loaded decks, key
    targets, key lock and beat sync on. */
struct ConsoleRun
{
    ConsoleRun()
    {
        setPlain (*processor, "hostSync", 1.0f);
        setPlain (*processor, "beatSync", 1.0f);

        for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
        {
            const auto id = "deck" + EngineParameters::deckLetter (d);
            loadDeck (*processor, d, home.folder.getChildFile ("song-" + juce::String (d) + ".wav"));
            setPlain (*processor, id + "KeyTarget", (float) (1 + d * 3));
            setPlain (*processor, id + "KeyLock", 1.0f);
        }

        // Let the stem statuses arrive and the panels open their files.
        for (int i = 0; i < 20; ++i)
        {
            dynamic_cast<MainPluginEditor&> (*console).timerCallback();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
    }

    ~ConsoleRun() { console.reset(); }

    ScratchHome home;
    std::unique_ptr<MainPluginProcessor> processor { createTalvirenProcessor() };
    std::unique_ptr<juce::AudioProcessorEditor> console { processor->createEditor() };
};

MainPluginEditor& editorOf (ConsoleRun& run)
{
    return *dynamic_cast<MainPluginEditor*> (run.console.get());
}

/** CPU time the calling thread has used, in seconds: unlike the wall clock,
    it leaves out the time other processes of a busy machine take. */
double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

void reportRatio (benchmark::State& state, Clock::duration elapsed)
{
    const auto seconds = std::chrono::duration<double> (elapsed).count();
    state.counters["tick_ms"] = 1000.0 * seconds / (double) state.iterations();
    state.counters["period_ratio"] = seconds / ((double) state.iterations() * tickSeconds);
}
} // namespace

/** One tick; argument 0: texts unchanged, 1: every deck's pitch moves each tick. */
static void ConsoleTick (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ConsoleRun run;
    auto& editor = editorOf (run);
    const bool changing = state.range (0) != 0;
    int tick = 0;
    Clock::duration ticking {};

    for (auto _ : state)
    {
        if (changing)
        {
            state.PauseTiming();

            for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
                setPlain (*run.processor, "deck" + EngineParameters::deckLetter (d) + "Pitch", (tick % 2 == 0) ? 0.5f : -0.5f);

            ++tick;
            state.ResumeTiming();
        }

        const auto start = Clock::now();
        editor.timerCallback();
        ticking += Clock::now() - start;
    }

    reportRatio (state, ticking);
}
BENCHMARK (ConsoleTick)->ArgName ("changing")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** Ticks at which all four decks fall due for live key analysis, each after
    the four analyses the tick before asked for have finished: the tick writes
    four results and asks for four analyses, the most live key work one tick
    does. The analyses themselves run on a background thread. Reports the
    mean and the worst tick, in ms and as ratios to the tick period, on the
    wall clock and (the worst) in the message thread's own CPU time, which a
    busy machine's other processes leave out. */
static void ConsoleTickLiveKeyDue (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ConsoleRun run;
    auto& editor = editorOf (run);
    auto& liveKeys = run.processor->liveKeyAnalysis;

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        setPlain (*run.processor, "deck" + EngineParameters::deckLetter (d) + "LiveKey", 1.0f);
        run.processor->decks[(size_t) d].lastPosition = (5.0 + 5.0 * d) * rate;
    }

    Clock::duration ticking {}, worst {};
    double worstCpu = 0.0;

    for (auto _ : state)
    {
        state.PauseTiming();

        while (liveKeys.numAnalysesUnderWay() > 0)
            juce::Thread::sleep (1);

        for (auto& last : run.processor->liveKeyAnalysis.lastLiveKeyMs)
            last = 0;

        state.ResumeTiming();

        const auto cpuStart = threadCpuSeconds();
        const auto start = Clock::now();
        editor.timerCallback();
        const auto took = Clock::now() - start;
        ticking += took;
        worst = std::max (worst, took);
        worstCpu = std::max (worstCpu, threadCpuSeconds() - cpuStart);
    }

    reportRatio (state, ticking);
    const auto worstSeconds = std::chrono::duration<double> (worst).count();
    state.counters["worst_tick_ms"] = 1000.0 * worstSeconds;
    state.counters["worst_period_ratio"] = worstSeconds / tickSeconds;
    state.counters["worst_cpu_ms"] = 1000.0 * worstCpu;
    state.counters["worst_cpu_period_ratio"] = worstCpu / tickSeconds;
}
BENCHMARK (ConsoleTickLiveKeyDue)->Iterations (40)->Unit (benchmark::kMillisecond);
