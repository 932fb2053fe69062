// A deck's stems through the real stem provider and outside separators:
// stems arriving into a deck and the stem mix switching once they have
// loaded, a new full mix dropping the old track's stems and ending its
// separation, restores, and shutdown during a separation.

#include "talviren/support/StemTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "engine/ports/EventLog.h"
#include "services/stems/StemProvider.h"

#include <gtest/gtest.h>

using namespace TalvirenTest;
using StemTest::Separators;

namespace
{
struct Event
{
    juce::String type, deck, parameter, value, path, details;
};

struct EventList final : EventLog
{
    bool isActive() const noexcept override { return true; }

    void logEvent (juce::int64, const juce::String& type, const juce::String& deck, const juce::String& parameter,
                   const juce::String& value, const juce::String& path, const juce::String& details) override
    {
        events.push_back ({ type, deck, parameter, value, path, details });
    }

    std::vector<Event> ofType (const juce::String& type) const
    {
        std::vector<Event> found;

        for (const auto& e : events)
            if (e.type == type)
                found.push_back (e);

        return found;
    }

    std::vector<Event> events;
};

/** The stem provider (with a given separator) and an event list. */
struct StemServices final : EngineServices
{
    explicit StemServices (const juce::String& command) : provider (options (command)) {}

    EventLog* eventLog() noexcept override { return &log; }
    StemSource* stemSource() noexcept override { return &provider; }

    static StemProvider::Options options (const juce::String& command)
    {
        StemProvider::Options o;
        o.separatorCommand = command;
        o.separatorTimeoutMs = 20000;
        o.separatorPriority = GroupedChildProcess::Priority::normal; // never starved by a busy machine
        return o;
    }

    EventList log;
    StemProvider provider;
};

/** Counts the stems deck @p deck holds whenever its full-mix gain changes. */
struct GainWatch final : juce::AudioProcessorValueTreeState::Listener
{
    GainWatch (MainPluginProcessor& p, int deckToWatch)
        : processor (p), deck (deckToWatch),
          id ("deck" + EngineParameters::deckLetter (deck) + "StemFullGain")
    {
        processor.parameters.addParameterListener (id, this);
    }

    ~GainWatch() override { processor.parameters.removeParameterListener (id, this); }

    void parameterChanged (const juce::String&, float) override
    {
        int loaded = 0;

        for (int lane = 1; lane < 5; ++lane)
            loaded += processor.decks[(size_t) deck].loadSlot (lane) != nullptr ? 1 : 0;

        stemsLoadedAtChange.push_back (loaded);
    }

    MainPluginProcessor& processor;
    const int deck;
    const juce::String id;
    std::vector<int> stemsLoadedAtChange;
};

const juce::String bullet = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\xa2 "));

struct DeckStems : ::testing::Test
{
    ScratchFolder scratch;
    Separators separators { scratch.file ("separators") };
    juce::File mix = scratch.file ("mix.wav");
    juce::File other = scratch.file ("other mix.wav");
    StemServices* services = nullptr;
    std::unique_ptr<MainPluginProcessor> processor;

    void SetUp() override
    {
        StemTest::writeToneWav (mix, 4410);
        StemTest::writeToneWav (other, 6615);
    }

    void TearDown() override
    {
        processor.reset();
        juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelvora").deleteRecursively();
    }

    MainPluginProcessor& make (const juce::String& command)
    {
        auto owned = std::make_unique<StemServices> (command);
        services = owned.get();
        processor = std::make_unique<MainPluginProcessor> (std::move (owned));
        return *processor;
    }

    juce::File cacheOf (const juce::File& source) const { return services->provider.inspectCache (source).cacheDirectory; }

    void fillCache (const juce::File& source) const
    {
        for (int lane = 1; lane < 5; ++lane)
            StemTest::writeToneWav (cacheOf (source).getChildFile (StemProvider::laneCacheName (lane)));
    }

    juce::String lanePath (int deck, int lane) const
    {
        const auto audio = processor->decks[(size_t) deck].loadSlot (lane);
        return audio != nullptr ? audio->path : juce::String();
    }

    bool stemsLoadedFrom (int deck, const juce::File& cache) const
    {
        for (int lane = 1; lane < 5; ++lane)
            if (lanePath (deck, lane) != cache.getChildFile (StemProvider::laneCacheName (lane)).getFullPathName())
                return false;

        return true;
    }

    bool noStems (int deck) const
    {
        for (int lane = 1; lane < 5; ++lane)
            if (lanePath (deck, lane).isNotEmpty() || stateText (*processor, MainPluginProcessor::deckStemPathProperty (deck, lane)).isNotEmpty())
                return false;

        return true;
    }
};
} // namespace

TEST_F (DeckStems, SeparatedStemsArriveAndTheStemMixSwitchesOnceTheyHaveLoaded)
{
    auto& p = make (Separators::command (separators.fourStems, separators.fixture.getFullPathName()));

    // The full mix plays on at 0 dB while the separator runs and the stems
    // load: the gain moves only once all four stems are in their lanes.
    GainWatch watch (p, 0);
    p.loadDeckStemFileAsync (0, 0, mix);

    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (0, cacheOf (mix)) && plain (p, "deckAStemFullGain") < -59.0f; }));
    EXPECT_EQ (watch.stemsLoadedAtChange, std::vector<int> { 4 });
    EXPECT_EQ (lanePath (0, 0), mix.getFullPathName());

    for (const auto* id : { "Drums", "Bass", "Music", "Vocals" })
        EXPECT_NEAR (plain (p, juce::String ("deckAStem") + id + "Gain"), 0.0f, 1.0e-3f) << id;

    const auto stemEvent = services->log.ofType ("stem_cache").front();
    EXPECT_EQ (stemEvent.deck, "Deck A");
    EXPECT_EQ (stemEvent.parameter, "offline_cache");
    EXPECT_EQ (stemEvent.value, "ready");
    EXPECT_EQ (stemEvent.path, cacheOf (mix).getFullPathName());
    EXPECT_EQ (stemEvent.details, "Offline separator generated cached stems." + bullet + "Cached offline stems ready.");
    EXPECT_EQ (stateText (p, "deckAStemMusicFile"), cacheOf (mix).getChildFile ("music.wav").getFullPathName());

    // AI Split asks again and finds the cache complete.
    p.requestDeckAiStemsAsync (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! services->log.ofType ("ai_stem_split").empty(); }));
    const auto split = services->log.ofType ("ai_stem_split").front();
    EXPECT_EQ (split.parameter, "premium_offline_cache");
    EXPECT_EQ (split.value, "ready");
    EXPECT_EQ (split.details, "Cached offline stems ready.");
}

TEST_F (DeckStems, StemsArrivingWhileTheDeckPlaysLeaveItsLevelAsItWas)
{
    // Four stems that add up to the full mix, in the cache already: the
    // deck plays the full mix while they load one after another and then
    // switches to them, and through all of it its level holds.
    auto& p = make ({});
    constexpr double rate = 22050.0;
    StemTest::writeToneWav (mix, (int) rate * 4, rate, 0.25f);

    for (int lane = 1; lane < 5; ++lane)
        StemTest::writeToneWav (cacheOf (mix).getChildFile (StemProvider::laneCacheName (lane)), (int) rate * 4, rate, 0.0625f);

    constexpr int block = 256;
    p.prepareToPlay (44100.0, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> levels;
    auto switched = false;

    const auto render = [&]
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        levels.push_back (buffer.getMagnitude (0, 0, block));
    };

    GainWatch watch (p, 0);
    setPlain (p, "deckAPlay", 1.0f);
    p.loadDeckStemFileAsync (0, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { render(); return lanePath (0, 0) == mix.getFullPathName(); }));

    // Past the deck's fade-in, then through the stems' loads and the switch.
    for (int b = 0; b < 20; ++b)
        render();

    levels.clear();
    ASSERT_TRUE (pumpUntil ([&]
    {
        render();
        switched = switched || plain (p, "deckAStemFullGain") < -59.0f;
        return switched && levels.size() > 400;
    }));
    p.releaseResources();

    ASSERT_EQ (watch.stemsLoadedAtChange, std::vector<int> { 4 });
    // Within 0.1 dB of the full mix alone, before anything arrived.
    const auto expected = levels.front();
    ASSERT_GT (expected, 0.1f);
    const auto [quietest, loudest] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_NEAR (juce::Decibels::gainToDecibels (*loudest / expected), 0.0f, 0.1f);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (*quietest / expected), 0.0f, 0.1f);
}

TEST_F (DeckStems, ANewFullMixDropsTheOldTracksStemsAndIsHeardWhole)
{
    // No separator: the second track's stems stay pending.
    auto& p = make ({});
    fillCache (mix);

    p.loadDeckStemFileAsync (2, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (2, cacheOf (mix)) && plain (p, "deckCStemFullGain") < -59.0f; }));

    p.loadDeckStemFileAsync (2, 0, other);
    ASSERT_TRUE (pumpUntil ([&] { return services->log.ofType ("stem_cache").size() == 2; }));
    settleLoads (p);

    EXPECT_EQ (lanePath (2, 0), other.getFullPathName());
    EXPECT_TRUE (noStems (2));
    EXPECT_NEAR (plain (p, "deckCStemFullGain"), 0.0f, 1.0e-3f);

    const auto pending = services->log.ofType ("stem_cache").back();
    EXPECT_EQ (pending.value, "pending");
    EXPECT_EQ (pending.path, cacheOf (other).getFullPathName());
    EXPECT_TRUE (pending.details.startsWith ("No offline separator command configured."));

    // Back to the first track: its cached stems return and the mix switches.
    p.loadDeckStemFileAsync (2, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (2, cacheOf (mix)) && plain (p, "deckCStemFullGain") < -59.0f; }));
}

TEST_F (DeckStems, AStemChosenAfterTheNewFullMixStays)
{
    auto& p = make ({});
    fillCache (mix);

    p.loadDeckStemFileAsync (1, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (1, cacheOf (mix)) && plain (p, "deckBStemFullGain") < -59.0f; }));

    // The performer loads a new track and their own drums for it at once.
    const auto drums = scratch.file ("my drums.wav");
    StemTest::writeToneWav (drums, 1000);
    p.loadDeckStemFileAsync (1, 0, other);
    p.loadDeckStemFileAsync (1, 1, drums);

    ASSERT_TRUE (pumpUntil ([&] { return lanePath (1, 0) == other.getFullPathName() && lanePath (1, 1) == drums.getFullPathName(); }));
    settleLoads (p);

    EXPECT_EQ (lanePath (1, 1), drums.getFullPathName());
    EXPECT_EQ (stateText (p, "deckBStemDrumsFile"), drums.getFullPathName());

    for (int lane = 2; lane < 5; ++lane)
        EXPECT_TRUE (lanePath (1, lane).isEmpty()) << lane;

    EXPECT_NEAR (plain (p, "deckBStemFullGain"), 0.0f, 1.0e-3f);
}

TEST_F (DeckStems, ANewTrackEndsTheOldTracksSeparationUnlessAnotherDeckPlaysIt)
{
    // Every separation hangs and appends its own and its child's process ids.
    const auto pidFile = scratch.file ("hang.pids");
    auto& p = make (Separators::command (separators.hangs, pidFile.getFullPathName()));

    // Decks A and B play the same track: one separation serves both.
    p.loadDeckStemFileAsync (0, 0, mix);
    p.loadDeckStemFileAsync (1, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return lanePath (1, 0) == mix.getFullPathName() && StemTest::readPids (pidFile).size() == 2; }));
    const auto mixRun = StemTest::readPids (pidFile);
    const auto mixWork = SeparatorRunner::workFolderFor (cacheOf (mix));

    // Deck A moves on; deck B still wants the first track's stems.
    p.loadDeckStemFileAsync (0, 0, other);
    ASSERT_TRUE (pumpUntil ([&] { return StemTest::readPids (pidFile).size() == 4; }));
    pumpFor (300);

    for (const auto pid : mixRun)
        EXPECT_TRUE (StemTest::processIsAlive (pid)) << "deck B's separation was stopped";

    EXPECT_TRUE (services->provider.getStatus (mix).jobRunning);

    // Deck B moves on as well: nobody wants them now, and its separator and
    // the process it started end at once.
    p.loadDeckStemFileAsync (1, 0, other);
    ASSERT_TRUE (pumpUntil ([&] { return lanePath (1, 0) == other.getFullPathName(); }));
    EXPECT_TRUE (StemTest::allEnded (mixRun));
    EXPECT_TRUE (pumpUntil ([&] { return ! mixWork.exists(); }));
    EXPECT_FALSE (services->provider.getStatus (mix).jobRunning);

    // The second track's separation goes on for both decks; the cancelled
    // one never answers.
    const auto otherRun = StemTest::readPids (pidFile);
    ASSERT_EQ (otherRun.size(), 4);
    EXPECT_TRUE (StemTest::processIsAlive (otherRun[2]) && StemTest::processIsAlive (otherRun[3]));
    pumpFor (100);
    EXPECT_TRUE (services->log.ofType ("stem_cache").empty());

    processor.reset();
    EXPECT_TRUE (StemTest::allEnded (otherRun));
}

TEST_F (DeckStems, LoadingTheSameTrackAgainKeepsItsSeparationGoing)
{
    const auto go = scratch.file ("go");
    const auto counter = scratch.file ("runs.txt");
    const auto script = StemTest::writeScript (scratch.file ("count-then-go.sh"),
                                               "echo run >> \"" + counter.getFullPathName() + "\"\n"
                                               "exec \"" + separators.waitsForGo.getFullPathName() + "\" \"$@\"");
    auto& p = make (Separators::command (script, go.getFullPathName()));

    p.loadDeckStemFileAsync (2, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return services->provider.getStatus (mix).jobRunning; }));

    // The performer loads the same file again while it is being separated.
    p.loadDeckStemFileAsync (2, 0, mix);
    settleLoads (p);
    go.create();

    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (2, cacheOf (mix)) && plain (p, "deckCStemFullGain") < -59.0f; }));
    EXPECT_EQ (juce::StringArray::fromLines (counter.loadFileAsString().trim()).size(), 1) << "separated once";
    pumpFor (100);
    EXPECT_EQ (services->log.ofType ("stem_cache").size(), 1u) << "answered once, for the track now playing";
}

TEST_F (DeckStems, ARestoredDeckKeepsItsSavedStemsAndAsksForItsOwn)
{
    juce::MemoryBlock saved;

    {
        auto& p = make ({});
        fillCache (mix);
        p.loadDeckStemFileAsync (0, 0, mix);
        ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (0, cacheOf (mix)) && plain (p, "deckAStemFullGain") < -59.0f; }));
        p.getStateInformation (saved);
    }

    auto& p = make ({});
    p.setStateInformation (saved.getData(), (int) saved.getSize());

    ASSERT_TRUE (pumpUntil ([&] { return ! services->log.ofType ("stem_cache").empty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return stemsLoadedFrom (0, cacheOf (mix)); }));
    settleLoads (p);

    EXPECT_EQ (services->log.ofType ("stem_cache").front().value, "ready");
    EXPECT_TRUE (stemsLoadedFrom (0, cacheOf (mix)));
    EXPECT_NEAR (plain (p, "deckAStemFullGain"), -60.0f, 1.0e-3f);
    EXPECT_EQ (stateText (p, "deckAStemVocalsFile"), cacheOf (mix).getChildFile ("vocals.wav").getFullPathName());
}

TEST_F (DeckStems, ShutdownDuringASeparationLeavesNoProcessBehind)
{
    const auto pidFile = scratch.file ("hang.pids");
    auto& p = make (Separators::command (separators.hangs, pidFile.getFullPathName()));

    p.loadDeckStemFileAsync (0, 0, mix);
    ASSERT_TRUE (pumpUntil ([&] { return StemTest::readPids (pidFile).size() == 2; }));
    const auto work = SeparatorRunner::workFolderFor (cacheOf (mix));

    processor.reset();

    EXPECT_TRUE (StemTest::allEnded (StemTest::readPids (pidFile)));
    EXPECT_FALSE (work.exists());

    // The job's last result, posted as it ended, finds no processor.
    pumpFor (100);
}
