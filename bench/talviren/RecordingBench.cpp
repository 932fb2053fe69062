// Recording a set. A simulated ten-minute set at 44.1 kHz in blocks of 128
// samples: four decks playing, the microphone on, the crossfader, faders
// and EQs moving, pads, cues and play toggles flowing as events, recorded
// as a take of six WAV files while the writer threads' disk is slowed at
// random. The set runs at twenty times real time, and so does the simulated
// disk: every latency below is in the set's own time.
//
// Reported: dropped blocks (0 at a realistic disk), whether every WAV holds
// exactly the take's length, the largest difference between the master
// file and the rendered output in 24-bit steps (at most 1), the events
// logged, and processBlock's cost while recording as a ratio to real time.
// A second case, a disk that stalls for longer than the FIFO holds, shows
// the dropped blocks replaced by silence with every file still aligned (its
// master file then differs from the output where the silence went).
//
// It also counts what keeps the take crash-safe (header updates every
// second and syncs every four of wall time, documents every ten seconds of
// the set's time), and reports how long the stop holds the message thread
// and how long the take then takes to finish.
//
// RecordingAudioThreadCost times what recording adds to each block on the
// audio thread: six streams handed to the take and the performance
// capture's comparison, as a ratio to the block's real time (blocks fed at
// twenty times real time, to a disk that forgets what it gets).
//
// RecordingPeriodicFlushCost times the writer thread's upkeep on the real
// disk: one header update per second of 24-bit stereo audio and one sync
// every four, as a ratio to the audio's real time. RecordingDocumentsCost
// times one writing of both documents on the real disk.

#include "engine/ports/EventLog.h"
#include "engine/MainPluginProcessor.h"
#include "engine/recording/PerformanceCapture.h"
#include "engine/recording/TakeFiles.h"
#include "services/MediaServices.h"
#include "services/recording/TakeDocuments.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <thread>

namespace
{
constexpr double deviceRate = 44100.0;
constexpr int blockSize = 128;
constexpr double setSeconds = 600.0;
constexpr double speedUp = 20.0;

using Clock = std::chrono::steady_clock;

double secondsOf (Clock::duration d)
{
    return std::chrono::duration<double> (d).count();
}

/** A disk as the writer threads meet it, in the set's time: a sustained
    throughput, and now and then a stall. */
struct DiskProfile
{
    const char* name;
    double bytesPerSecond;
    double stallChance;     ///< per write
    double shortestStall;   ///< seconds
    double longestStall;    ///< seconds
};

const DiskProfile disks[] = {
    // A laptop SSD on a busy day: 40 MB/s with stalls of up to a quarter second.
    { "realistic", 40.0e6, 1.0 / 200.0, 0.02, 0.25 },
    // A failing USB stick: 4 MB/s, and stalls longer than the FIFO's eight seconds.
    { "stalling", 4.0e6, 1.0 / 400.0, 2.0, 12.0 },
};

/** A file stream that takes as long as the profile's disk would, sped up like the set. */
class SlowDisk final : public CheckedFileStream
{
public:
    SlowDisk (const juce::File& target, const DiskProfile& p, unsigned seed)
        : CheckedFileStream (target, 32768), profile (p), random (seed)
    {
    }

    bool write (const void* data, size_t numBytes) override
    {
        auto seconds = (double) numBytes / profile.bytesPerSecond;

        if (std::uniform_real_distribution<double> (0.0, 1.0) (random) < profile.stallChance)
            seconds += std::uniform_real_distribution<double> (profile.shortestStall, profile.longestStall) (random);

        std::this_thread::sleep_for (std::chrono::duration<double> (seconds / speedUp));
        return CheckedFileStream::write (data, numBytes);
    }

private:
    const DiskProfile& profile;
    std::mt19937 random;
};

/** A file stream that forgets what it is given: for timing the audio
    thread without filling the disk. */
class DiscardingDisk final : public CheckedFileStream
{
public:
    explicit DiscardingDisk (const juce::File& target) : CheckedFileStream (target, 32768) {}
    bool write (const void*, size_t) override { return true; }
};

/** Ten seconds of a chord with a pulse on every beat, stereo. */
LoadedAudio::Ptr deckTrack (int deck)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->sampleRate = deviceRate;
    audio->path = "/music/deck-" + EngineParameters::deckLetter (deck) + ".wav";
    audio->name = juce::File (audio->path).getFileName();
    audio->analysis.bpm = 124.0f;
    audio->buffer.setSize (2, (int) deviceRate * 10);

    const auto root = 55.0 * (1.0 + 0.25 * deck);
    const auto beat = deviceRate * 60.0 / 124.0;

    for (int i = 0; i < audio->buffer.getNumSamples(); ++i)
    {
        const auto t = i / deviceRate;
        const auto pulse = std::fmod ((double) i, beat) < 400.0 ? 0.2 : 0.0;
        const auto v = 0.1 * std::sin (juce::MathConstants<double>::twoPi * root * t)
                       + 0.05 * std::sin (juce::MathConstants<double>::twoPi * root * 1.5 * t) + pulse;

        for (int c = 0; c < 2; ++c)
            audio->buffer.setSample (c, i, (float) v);
    }

    return audio;
}

void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** What one recorded set left, measured. */
struct SetResult
{
    double processSeconds = 0.0;
    int droppedBlocks = 0;
    bool saved = false;
    bool lengthsEqual = false;
    double masterErrorSteps = 1.0e9;
    int events = 0;
    double stopReturnMs = 0.0;
    double stopFinishMs = 0.0;
    int headerUpdates = 0;
    int syncs = 0;
    int documentWrites = 0;
};

SetResult recordSet (const DiskProfile& disk, double seconds)
{
    const auto numBlocks = (int) (seconds * deviceRate / blockSize);
    const auto folder = juce::File::createTempFile ("recording-bench");
    const auto master = folder.getChildFile ("set.wav");

    auto services = std::make_unique<MediaServices>();
    auto& take = services->getRecording();
    unsigned seed = 1;

    // Documents every ten seconds of the set's time.
    take.setDocumentInterval ((int) (MultitrackRecorder::documentIntervalMs / speedUp));

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
        take.recorderFor (s).setStreamFactory ([&disk, streamSeed = seed++] (const juce::File& file)
                                               { return std::make_unique<SlowDisk> (file, disk, streamSeed); });

    MainPluginProcessor processor (std::move (services));
    processor.prepareToPlay (deviceRate, blockSize);

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        processor.publishDeckAudio (d, 0, deckTrack (d));
        setPlain (processor, "deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
        setPlain (processor, "deck" + EngineParameters::deckLetter (d) + "Bpm", 124.0f);
    }

    processor.publishPadAudio (0, deckTrack (3));
    setPlain (processor, "masterBpm", 126.0f);
    setPlain (processor, "micMonitor", 1.0f);

    SetResult result;

    if (! processor.startRecording (master))
        return result;

    // The rendered output, kept to compare with the master file.
    std::vector<float> rendered ((size_t) numBlocks * blockSize * 2);
    std::atomic<int> blocksDone { 0 };
    Clock::duration processTime {};

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random noise (7);
        const auto start = Clock::now();

        for (int b = 0; b < numBlocks; ++b)
        {
            // The microphone: quiet noise.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.01f * (noise.nextFloat() - 0.5f));

            const auto before = Clock::now();
            processor.processBlock (buffer, midi);
            processTime += Clock::now() - before;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    rendered[((size_t) b * blockSize + (size_t) i) * 2 + (size_t) c] = buffer.getSample (c, i);

            blocksDone.store (b + 1, std::memory_order_release);

            // Paced like a device running at twenty times real time.
            const auto due = start + std::chrono::duration_cast<Clock::duration> (
                                         std::chrono::duration<double> ((b + 1) * blockSize / deviceRate / speedUp));

            if (Clock::now() < due)
                std::this_thread::sleep_until (due);
        }
    });

    // The message thread: the performer's gestures, twice a second of set time.
    auto* messages = juce::MessageManager::getInstance();
    int step = 0;

    while (blocksDone.load (std::memory_order_acquire) < numBlocks)
    {
        messages->runDispatchLoopUntil (5);
        const auto setTime = blocksDone.load() * (double) blockSize / deviceRate;

        for (; step * 0.5 < setTime; ++step)
        {
            const auto t = step * 0.5;
            setPlain (processor, "crossfader", 0.5f + 0.5f * (float) std::sin (t / 30.0 * juce::MathConstants<double>::twoPi));
            setPlain (processor, "deckAFader", 0.6f + 0.4f * (float) std::sin (t / 11.0));
            setPlain (processor, "deckBLow", -6.0f + 6.0f * (float) std::sin (t / 7.0));
            setPlain (processor, "deckCFilter", 0.3f * (float) std::sin (t / 13.0));

            if (step % 14 == 0)
                processor.triggerPad (0);

            if (step % 40 == 20)
                setPlain (processor, "deckDPlay", (step / 40) % 2 == 0 ? 0.0f : 1.0f);

            if (step % 90 == 45)
            {
                processor.decks[1].seekStart();

                if (auto* log = processor.getServices().eventLog())
                    log->logEvent (processor.status().timelineSamples(), "cue_jump", "Deck B", "cue", "start",
                                   "/music/deck-B.wav", {});
            }
        }
    }

    audioThread.join();

    // The stop as the console makes it: the message thread only closes the
    // take; the take recorder finishes it.
    const auto stopStart = Clock::now();
    processor.beginStopRecording();
    result.stopReturnMs = secondsOf (Clock::now() - stopStart) * 1000.0;

    std::optional<RecordingControl::Outcome> finished;

    while (! (finished = processor.takeRecordingOutcome()).has_value())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    result.stopFinishMs = secondsOf (Clock::now() - stopStart) * 1000.0;
    const auto& outcome = *finished;

    for (int s = 0; s < TakeRecorder::numStreams; ++s)
    {
        const auto report = take.recorderFor (s).getReport();
        result.headerUpdates += report.headerUpdates;
        result.syncs += report.syncs;
    }

    result.documentWrites = take.getDocumentWrites();

    result.processSeconds = secondsOf (processTime);
    result.droppedBlocks = outcome.totalDroppedBlocks();
    result.saved = outcome.savedEverything();

    const auto length = (juce::int64) numBlocks * blockSize;
    result.lengthsEqual = outcome.lengthSamples == length;
    juce::WavAudioFormat wav;

    for (const auto& file : TakeFiles::streams (master))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        result.lengthsEqual = result.lengthsEqual && reader != nullptr && reader->lengthInSamples == length;
    }

    // The master file against the rendered output, in 24-bit steps.
    if (std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (master.createInputStream().release(), true));
        reader != nullptr && reader->lengthInSamples == length)
    {
        juce::AudioBuffer<float> chunk (2, 65536);
        double worst = 0.0;

        for (juce::int64 start = 0; start < length; start += chunk.getNumSamples())
        {
            const auto n = (int) juce::jmin<juce::int64> (chunk.getNumSamples(), length - start);
            reader->read (&chunk, 0, n, start, true, true);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    worst = juce::jmax (worst, std::abs ((double) chunk.getSample (c, i)
                                                         - rendered[((size_t) (start + i)) * 2 + (size_t) c]));
        }

        result.masterErrorSteps = worst * 8388608.0;
    }

    result.events = juce::JSON::parse (outcome.eventsFile)["events"].size();
    folder.deleteRecursively();
    return result;
}

/** The counting log that stands for the performance recorder. */
struct NullLog final : EventLog
{
    bool isActive() const noexcept override { return true; }
    void logEvent (juce::int64, const juce::String&, const juce::String&, const juce::String&, const juce::String&,
                   const juce::String&, const juce::String&) override
    {
        ++events;
    }
    int events = 0;
};
} // namespace

/** The ten-minute set; argument: disk profile (0 realistic, 1 stalling). */
static void RecordingTenMinuteSet (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto& disk = disks[state.range (0)];
    SetResult result;

    for (auto _ : state)
        result = recordSet (disk, setSeconds);

    state.SetLabel (disk.name);
    state.counters["set_minutes"] = setSeconds / 60.0;
    state.counters["dropped_blocks"] = result.droppedBlocks;
    state.counters["saved"] = result.saved ? 1 : 0;
    state.counters["lengths_equal"] = result.lengthsEqual ? 1 : 0;

    if (state.range (0) == 0)
        state.counters["master_error_24bit_steps"] = result.masterErrorSteps;

    state.counters["events"] = result.events;
    state.counters["process_realtime_ratio"] = result.processSeconds / setSeconds;
    state.counters["stop_return_ms"] = result.stopReturnMs;
    state.counters["stop_finish_ms"] = result.stopFinishMs;
    state.counters["header_updates"] = result.headerUpdates;
    state.counters["syncs"] = result.syncs;
    state.counters["document_writes"] = result.documentWrites;
}
BENCHMARK (RecordingTenMinuteSet)->ArgName ("disk")->DenseRange (0, 1)->Iterations (1)->Unit (benchmark::kSecond);

/** What recording adds to one block on the audio thread: six streams
    handed over and the capture's comparison, with a parameter moving past
    its threshold every block. */
static void RecordingAudioThreadCost (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("recording-cost");
    MainPluginProcessor processor;
    MultitrackRecorder take;
    PerformanceCapture capture (processor.engineParameters, processor.decks);
    NullLog log;

    take.prepare (deviceRate, 2, 2);
    take.setStreamFactory ([] (const juce::File& file) { return std::make_unique<DiscardingDisk> (file); });

    if (! take.start (TakeFiles::streams (folder.getChildFile ("cost.wav"))))
        state.SkipWithError ("could not start the take");

    capture.initialise (log);

    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    auto* crossfader = processor.parameters.getRawParameterValue ("crossfader");
    juce::int64 sample = 0;
    Clock::duration spent {};
    int blocks = 0;
    const auto start = Clock::now();

    for (auto _ : state)
    {
        // Fed at twenty times real time, a pace the writer threads keep up
        // with, so every block is copied rather than dropped.
        std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (
                                                   std::chrono::duration<double> (blocks * blockSize / deviceRate / 20.0)));

        crossfader->store ((blocks % 2) == 0 ? 0.2f : 0.8f);

        const auto before = Clock::now();
        capture.blockStarting (sample, { 124.0, true, 0.0 }, BlockParameters::read (processor.engineParameters));

        for (int s = 0; s < TakeRecorder::numStreams; ++s)
            take.captureBlock (s, block, blockSize);

        spent += Clock::now() - before;
        sample += blockSize;

        // The message thread's share, outside the timing.
        if (++blocks % 64 == 0)
            capture.flush();
    }

    capture.finish();
    const auto report = take.stop (sample);
    folder.deleteRecursively();

    int dropped = 0;

    for (auto d : report.droppedBlocks)
        dropped += d;

    state.counters["realtime_ratio"] = secondsOf (spent) / ((double) blocks * blockSize / deviceRate);
    state.counters["dropped_blocks"] = dropped;
    state.counters["events"] = log.events;
}
BENCHMARK (RecordingAudioThreadCost)->Iterations (20000);

/** The writer thread's upkeep on the real disk: each iteration writes one
    second of 24-bit stereo audio (not timed), then rewrites the header, and
    every fourth also syncs the file, as the writer thread does. */
static void RecordingPeriodicFlushCost (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("recording-upkeep");
    folder.createDirectory();

    auto* stream = new CheckedFileStream (folder.getChildFile ("upkeep.wav"), MasterRecorder::streamBufferBytes);
    std::unique_ptr<juce::AudioFormatWriter> writer (MasterRecorder::createWavWriter (stream, deviceRate, 2));

    juce::AudioBuffer<float> second (2, (int) deviceRate);
    juce::Random noise (11);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < second.getNumSamples(); ++i)
            second.setSample (c, i, 0.1f * (noise.nextFloat() - 0.5f));

    Clock::duration headerTime {}, syncTime {};
    int seconds = 0, syncs = 0;

    for (auto _ : state)
    {
        writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());

        auto before = Clock::now();
        writer->flush();
        headerTime += Clock::now() - before;

        if (++seconds % (MasterRecorder::syncIntervalMs / MasterRecorder::headerIntervalMs) == 0)
        {
            before = Clock::now();
            stream->sync();
            syncTime += Clock::now() - before;
            ++syncs;
        }
    }

    writer.reset();
    folder.deleteRecursively();

    state.counters["header_update_us"] = secondsOf (headerTime) * 1.0e6 / seconds;
    state.counters["sync_ms"] = syncs > 0 ? secondsOf (syncTime) * 1000.0 / syncs : 0.0;
    state.counters["realtime_ratio"] = secondsOf (headerTime + syncTime) / seconds;
}
BENCHMARK (RecordingPeriodicFlushCost)->Iterations (60);

/** Writing a take's two documents, as the keeper thread does every ten
    seconds and at the stop, for a timeline of the given number of events
    (a ten-minute set logs about 5000). Each is written whole to a temporary
    file, synced and renamed over the last one. */
static void RecordingDocumentsCost (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("recording-documents");
    folder.createDirectory();

    TakeDocuments::Take take;
    take.files = TakeFiles::streams (folder.getChildFile ("set.wav"));
    take.eventsFile = folder.getChildFile ("set-events.json");
    take.arrangementFile = folder.getChildFile ("set-arrangement.json");
    take.sampleRate = deviceRate;

    static const char* const parameters[] = { "crossfader", "fader", "eq_low", "filter", "bpm", "play" };
    std::vector<PerformanceEvent> events;

    for (int e = 0; e < (int) state.range (0); ++e)
    {
        const juce::int64 sample = (juce::int64) e * 4410;
        events.push_back ({ sample, (double) sample / deviceRate, e % 7 == 0 ? "play_start" : "parameter_change",
                            EngineParameters::deckName (e % 4), parameters[e % 6],
                            juce::String (0.001 * e, 4), {}, {} });
    }

    const auto length = events.empty() ? (juce::int64) 0 : events.back().sample;
    bool written = true;

    for (auto _ : state)
    {
        const auto result = TakeDocuments::write (take, events, length);
        written = written && result.events.wasOk() && result.arrangement.wasOk();
    }

    state.counters["written"] = written ? 1 : 0;
    state.counters["event_log_kB"] = (double) take.eventsFile.getSize() / 1024.0;
    folder.deleteRecursively();
}
BENCHMARK (RecordingDocumentsCost)->ArgName ("events")->Arg (1000)->Arg (5000)->Arg (50000)->Unit (benchmark::kMillisecond);
