// The processor's services: owned through their ports, destroyed right
// after the load jobs and before the decks; the console made by the
// injected factory; the application built by its composition root.

#include "talviren/support/TalvirenTestSupport.h"

#include "common/TestSignals.h"
#include "engine/ports/EffectChains.h"
#include "engine/ports/EventLog.h"
#include "engine/ports/StemSource.h"
#include "engine/ports/TakeRecorder.h"

#include "services/MediaServices.h"
#include "ui/TalvirenApplication.h"

#include <gtest/gtest.h>

using namespace TalvirenTest;

namespace
{
/** Services whose destruction reports what the processor still held then. */
struct WatchedServices final : EngineServices
{
    // Keeps the callback that the destructor runs, so the test can read the processor's state at
    // the exact moment the processor destroys its services.
    explicit WatchedServices (std::function<void()> onDestroyed) : destroyed (std::move (onDestroyed)) {}
    // Calls the stored callback unconditionally; an empty std::function would throw
    // std::bad_function_call here, so one must always be supplied.
    ~WatchedServices() override { destroyed(); }

    std::function<void()> destroyed;
};

// One recorded logEvent call, with fields in the same order as logEvent's parameters so tests can
// check each argument by name.
struct Event
{
    juce::int64 sample;
    juce::String type, deck, parameter, value, path, details;
};

// Reports itself active and appends every event in call order, so events.back() is always the most
// recent one.
struct FakeLog final : EventLog
{
    bool isActive() const noexcept override { return true; }

    void logEvent (juce::int64 sample, const juce::String& type, const juce::String& deck, const juce::String& parameter,
                   const juce::String& value, const juce::String& path, const juce::String& details) override
    {
        events.push_back ({ sample, type, deck, parameter, value, path, details });
    }

    std::vector<Event> events;
};

struct FakeChains final : EffectChains
{
    void prepare (double rate, int block, int channels) override { prepared = { rate, block, channels }; }

    // Counts the calls per chain index and keeps the last block length; with 256 announced, a
    // 600-sample block arrives as 256, 256 and 88, so lastSamples ends at 88.
    void processChain (int chain, juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) noexcept override
    {
        ++calls[(size_t) chain];
        lastSamples[(size_t) chain] = buffer.getNumSamples();
    }

    // Answers false for every chain index.
    bool keepOnAudioThread (int) noexcept override { return false; }

    // The processor's host status is expected to start with this text followed by "; audio thread:
    // ".
    juce::String getStatusLine() const override { return "fake host"; }

    std::tuple<double, int, int> prepared {};
    // Indexed by chain; in the tests, index 4 is the microphone chain, which runs only while a
    // take records.
    std::array<int, numChains> calls {};
    std::array<int, numChains> lastSamples {};
};

struct FakeStems final : StemSource
{
    // Records each request and keeps its completion for the test to fire later; the ticket is the
    // count after the push, so the first request gets 1, the second 2, and none gets 0.
    Ticket requestStems (const juce::File& source, Completion onDone) override
    {
        sources.push_back (source);
        completions.push_back (std::move (onDone));
        return (Ticket) completions.size();
    }

    // Only records the ticket; stored completions stay callable.
    void withdrawRequest (Ticket ticket) override { withdrawn.push_back (ticket); }

    std::vector<juce::File> sources;
    std::vector<Completion> completions;
    std::vector<Ticket> withdrawn;
};

struct FakeRecorder final : TakeRecorder
{
    // Records the announced format; after prepareToPlay (48000, 256) the test expects (48000, 2,
    // 2).
    void prepare (double rate, int outputs, int mics) override { prepared = { rate, outputs, mics }; }
    // Accepts any file set without opening anything.
    bool start (const Files&) override { return true; }
    // Derived only from the recording flag, which the test sets directly to start or end a take.
    TakeState::State takeState() const noexcept override
    {
        return recording.load() ? TakeState::State::recording : TakeState::State::idle;
    }

    // Per stream, counts blocks, sums samples and notes the channel count; the stream index is not
    // bounds-checked and must be below numStreams.
    void captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept override
    {
        ++blocks[(size_t) stream];
        samples[(size_t) stream] += numSamples;
        channels[(size_t) stream] = block.getNumChannels();
    }

    // Ends the take by clearing the flag; the sample position is ignored.
    void beginStop (juce::int64) override { recording = false; }
    std::optional<Report> finishStop (bool) override { return std::nullopt; }

    // Atomic because the test thread writes it while takeState, which is noexcept, may read it
    // during processing.
    std::atomic<bool> recording { false };
    std::tuple<double, int, int> prepared {};
    std::array<int, numStreams> blocks {}, samples {}, channels {};
};

// Holds one of each fake by value and hands out their addresses, so every port pointer is valid
// exactly as long as this object.
struct FakeServices final : EngineServices
{
    EventLog* eventLog() noexcept override { return &log; }
    EffectChains* effectChains() noexcept override { return &chains; }
    StemSource* stemSource() noexcept override { return &stems; }
    TakeRecorder* takeRecorder() noexcept override { return &recorder; }

    FakeLog log;
    FakeChains chains;
    FakeStems stems;
    FakeRecorder recorder;
};

/** A processor with fake services, and a handle on them. */
struct ServicedProcessor
{
    ServicedProcessor()
    {
        // The raw pointer is taken before ownership moves into the processor; it stays valid only
        // while the processor lives.
        auto owned = std::make_unique<FakeServices>();
        services = owned.get();
        processor = std::make_unique<MainPluginProcessor> (std::move (owned));
    }

    // Refills the same stereo buffer before each block because processBlock writes its output into
    // that buffer.
    void render (int blocks, int blockSize)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            TestSignals::fillSine (buffer, 220.0, 44100.0, 0.1f);
            processor->processBlock (buffer, midi);
        }
    }

    // Non-owning; null until the constructor has run.
    FakeServices* services = nullptr;
    std::unique_ptr<MainPluginProcessor> processor;
};
} // namespace

TEST (TalvirenServices, AProcessorWithoutServicesRunsWithEveryPortAbsent)
{
    // A processor built with no arguments has no services, so every port returns null.
    MainPluginProcessor p;
    auto& services = p.getServices();
    EXPECT_EQ (services.eventLog(), nullptr);
    EXPECT_EQ (services.effectChains(), nullptr);
    EXPECT_EQ (services.stemSource(), nullptr);
    EXPECT_EQ (services.takeRecorder(), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    // With no injected factory, createEditor falls back to a generic editor.
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
}

TEST (TalvirenServices, TheEditorComesFromTheInjectedFactory)
{
    MainPluginProcessor* seen = nullptr;
    // The factory receives the processor it serves and returns a raw editor that the caller then
    // owns, as the unique_ptr below shows.
    MainPluginProcessor p ({}, [&seen] (MainPluginProcessor& processor) -> juce::AudioProcessorEditor*
    {
        seen = &processor;
        return new juce::GenericAudioProcessorEditor (processor);
    });

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_EQ (seen, &p);
    EXPECT_EQ (editor->getAudioProcessor(), &p);
}

TEST (TalvirenServices, ServicesGoAfterTheLoadJobsAndBeforeTheDecks)
{
    ScratchFolder scratch;
    ReaderLog log;
    // Starts at -1 so a destructor that never ran is told apart from one that saw zero jobs.
    int jobsLeft = -1;
    bool deckStillHeldAudio = false;
    MainPluginProcessor* processor = nullptr;

    auto services = std::make_unique<WatchedServices> ([&]
    {
        // Dereferences processor, which is set just after construction and stays valid until
        // p.reset() runs the destructor chain.
        jobsLeft = processor->loadPool.getNumJobs();
        deckStillHeldAudio = processor->decks[0].loadSlot (0) != nullptr;
    });

    auto p = std::make_unique<MainPluginProcessor> (std::move (services));
    processor = p.get();

    // Deck 0 slot 0 is given audio so that the destruction callback can check whether the decks
    // still exist when the services go.
    auto audio = std::make_shared<LoadedAudio>();
    audio->buffer.setSize (2, 64);
    audio->buffer.clear();
    p->publishDeckAudio (0, 0, audio);

    // A decode that would run for seconds.
    const auto slow = scriptedFile (*p, scratch, "long.slow", 44100 * 600, 20, log);
    p->loadDeckStemFileAsync (1, 0, slow);
    // Waits until the decoder has actually read, so a load job is truly in flight at destruction.
    ASSERT_TRUE (pumpUntil ([&] { return log.reads.load() > 0; }));

    // Destruction must drain the load jobs (0 left) before the services go, while the deck still
    // holds its audio.
    p.reset();
    EXPECT_EQ (jobsLeft, 0);
    EXPECT_TRUE (deckStillHeldAudio);
}

TEST (TalvirenServices, TheApplicationBuildsItsProcessorWithMediaServices)
{
    // The composition root wires in MediaServices, unlike the bare constructor above, which leaves
    // every port null.
    auto p = createTalvirenProcessor();
    ASSERT_NE (p, nullptr);
    EXPECT_NE (dynamic_cast<MediaServices*> (&p->getServices()), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), p.get());
}

TEST (TalvirenServices, TheAudioPathRunsEveryChainAndHandsTheTakeEveryStream)
{
    ServicedProcessor s;
    auto& p = *s.processor;
    auto& chains = s.services->chains;
    auto& recorder = s.services->recorder;

    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (chains.prepared, std::make_tuple (48000.0, 256, 2));
    EXPECT_EQ (recorder.prepared, std::make_tuple (48000.0, 2, 2));
    EXPECT_TRUE (p.getPluginHostStatus().startsWith ("fake host; audio thread: ")) << p.getPluginHostStatus();

    // Not recording, microphone monitor off: every deck chain and the master
    // chain run every block; the microphone chain and the take get nothing.
    s.render (10, 256);
    // Chain 4, the microphone chain, stays at 0; the other five run once per block.
    const std::array<int, 6> idle { 10, 10, 10, 10, 0, 10 };
    EXPECT_EQ (chains.calls, idle);
    EXPECT_EQ (recorder.blocks, (std::array<int, 6> {}));
    // The timeline counts only while a take records.
    EXPECT_EQ (p.status().timelineSamples(), 0);

    // Recording: the microphone is copied through its chain, all six
    // streams get every block, and the timeline advances.
    recorder.recording = true;
    s.render (5, 256);
    EXPECT_EQ (chains.calls, (std::array<int, 6> { 15, 15, 15, 15, 5, 15 }));
    EXPECT_EQ (recorder.blocks, (std::array<int, 6> { 5, 5, 5, 5, 5, 5 }));
    // 5 blocks of 256 give 1280 samples for a single stream.
    EXPECT_EQ (recorder.samples[TakeRecorder::deckC], 5 * 256);
    EXPECT_EQ (p.status().timelineSamples(), 5 * 256);

    // A longer block than announced is rendered in slices: each slice
    // passes the chains and the take.
    s.render (1, 600);
    // 600 samples in slices of at most 256 make three slices (256, 256, 88): 5 + 3 blocks, the
    // last 88 long, and a timeline of 1280 + 600 = 1880.
    EXPECT_EQ (recorder.blocks[TakeRecorder::master], 5 + 3);
    EXPECT_EQ (chains.lastSamples[EffectChains::masterBus], 600 - 2 * 256);
    EXPECT_EQ (p.status().timelineSamples(), 5 * 256 + 600);
}

TEST (TalvirenServices, LoadsLogTheirEventsAndAskForStemsThatThenLoad)
{
    ScratchFolder scratch;
    ServicedProcessor s;
    auto& p = *s.processor;
    auto& events = s.services->log.events;
    auto& stems = s.services->stems;

    auto tone = [&] (const juce::String& name, double frequency)
    {
        auto file = scratch.file (name);
        EXPECT_TRUE (TestSignals::writeAudioFile (file, TestSignals::sine (2, 22050, frequency, 44100.0, 0.2f), 44100.0));
        return file;
    };

    // Deck 1 holds no full mix yet, so no stem request is made.
    p.requestDeckAiStemsAsync (1); // nothing loaded: nothing asked
    EXPECT_TRUE (stems.sources.empty());

    const auto full = tone ("mix.wav", 220.0);
    p.loadDeckStemFileAsync (1, 0, full);
    ASSERT_TRUE (settleLoads (p));

    // Loading the full mix (slot 0) raises exactly one stem request, for that same file.
    ASSERT_EQ (stems.sources.size(), 1u);
    EXPECT_EQ (stems.sources[0], full);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].type, "track_loaded");
    // Deck index 1 is logged as "Deck B".
    EXPECT_EQ (events[0].deck, "Deck B");
    EXPECT_EQ (events[0].parameter, "Full");
    EXPECT_EQ (events[0].value, "mix.wav");
    EXPECT_EQ (events[0].path, full.getFullPathName());
    EXPECT_EQ (events[0].details, "Audio loaded into Full mix");

    // The stems arrive, all four ready.
    StemSource::Stems result;
    result.source = full;
    result.cacheFolder = scratch.folder.getChildFile ("cache");
    result.allCoreStemsReady = true;
    result.message = "All four stems are cached.";
    const char* names[] = { "drums.wav", "bass.wav", "music.wav", "vocals.wav" };

    // Lanes 1 to 4 get tones at 110, 220, 330 and 440 Hz; lane 0 remains the full mix.
    for (int lane = 1; lane < 5; ++lane)
        result.lanes[(size_t) lane] = { tone (names[lane - 1], 110.0 * lane), true };

    // Fires the stored completion as the stem source would, which logs stem_cache at once and
    // queues the four lane loads.
    stems.completions[0] (result);
    EXPECT_EQ (events.back().type, "stem_cache");
    EXPECT_EQ (events.back().parameter, "offline_cache");
    EXPECT_EQ (events.back().value, "ready");
    EXPECT_EQ (events.back().path, result.cacheFolder.getFullPathName());
    EXPECT_EQ (events.back().details, result.message);

    // The deck keeps its full mix until the four lanes have loaded, then
    // switches to the stem mix.
    EXPECT_NEAR (plain (p, "deckBStemFullGain"), 0.0f, 1.0e-3f);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_NEAR (plain (p, "deckBStemFullGain"), -60.0f, 1.0e-3f);
    EXPECT_NEAR (plain (p, "deckBStemVocalsGain"), 0.0f, 1.0e-3f);

    for (int lane = 1; lane < 5; ++lane)
    {
        ASSERT_NE (p.decks[1].loadSlot (lane), nullptr) << lane;
        EXPECT_EQ (p.decks[1].loadSlot (lane)->name, names[lane - 1]);
    }

    // One full-mix load, one stem_cache event, and four lane loads make six.
    EXPECT_EQ (events.size(), 6u); // four more "track_loaded"
    EXPECT_EQ (stems.sources.size(), 1u); // stem lanes ask for nothing

    // AI Split asks again; a partial result logs its own event.
    p.requestDeckAiStemsAsync (1);
    ASSERT_EQ (stems.completions.size(), 2u);
    StemSource::Stems partial;
    partial.source = full;
    partial.message = "No separator configured.";
    // The partial result leaves allCoreStemsReady at its default, and it is logged as
    // ai_stem_split rather than stem_cache.
    stems.completions[1] (partial);
    EXPECT_EQ (events.back().type, "ai_stem_split");
    EXPECT_EQ (events.back().parameter, "premium_offline_cache");
    EXPECT_EQ (events.back().value, "failed_or_pending");

    // A pad trigger outside the bank still logs, with an empty path.
    p.triggerPad (8);
    EXPECT_EQ (events.back().type, "pad_trigger");
    EXPECT_EQ (events.back().parameter, "pad");
    // Pad index 8 is logged as "9", one-based, even though it lies outside the bank.
    EXPECT_EQ (events.back().value, "9");
    EXPECT_TRUE (events.back().path.isEmpty());
}

TEST (TalvirenServices, AStemResultArrivingAfterTheProcessorIsGoneDoesNothing)
{
    ScratchFolder scratch;
    StemSource::Completion late;

    {
        ServicedProcessor s;
        const auto full = scratch.file ("mix.wav");
        ASSERT_TRUE (TestSignals::writeAudioFile (full, TestSignals::sine (2, 4410, 220.0, 44100.0, 0.2f), 44100.0));
        s.processor->loadDeckStemFileAsync (0, 0, full);
        ASSERT_TRUE (settleLoads (*s.processor));
        ASSERT_EQ (s.services->stems.completions.size(), 1u);
        // Copies the completion out of the fakes, which are destroyed with the processor at the
        // end of this scope.
        late = s.services->stems.completions[0];
    }

    StemSource::Stems result;
    result.allCoreStemsReady = true;
    // Passes as long as invoking the completion after the processor is gone neither crashes nor
    // touches freed state.
    late (result); // nothing to touch, nothing touched
}
