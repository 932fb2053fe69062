// The processor's services: owned through their ports, destroyed right
// after the load jobs and before the decks; the console made by the
// injected factory; the application built by its composition root.

#include "TalvirenTestSupport.h"

#include "services/MediaServices.h"
#include "ui/TalvirenApplication.h"

#include <gtest/gtest.h>

using namespace TalvirenTest;

namespace
{
/** Services whose destruction reports what the processor still held then. */
struct WatchedServices final : EngineServices
{
    explicit WatchedServices (std::function<void()> onDestroyed) : destroyed (std::move (onDestroyed)) {}
    ~WatchedServices() override { destroyed(); }

    std::function<void()> destroyed;
};
} // namespace

TEST (TalvirenServices, AProcessorWithoutServicesRunsWithEveryPortAbsent)
{
    MainPluginProcessor p;
    auto& services = p.getServices();
    EXPECT_EQ (services.eventLog(), nullptr);
    EXPECT_EQ (services.effectChains(), nullptr);
    EXPECT_EQ (services.stemSource(), nullptr);
    EXPECT_EQ (services.takeRecorder(), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
}

TEST (TalvirenServices, TheEditorComesFromTheInjectedFactory)
{
    MainPluginProcessor* seen = nullptr;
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
    int jobsLeft = -1;
    bool deckStillHeldAudio = false;
    MainPluginProcessor* processor = nullptr;

    auto services = std::make_unique<WatchedServices> ([&]
    {
        jobsLeft = processor->loadPool.getNumJobs();
        deckStillHeldAudio = processor->decks[0].loadSlot (0) != nullptr;
    });

    auto p = std::make_unique<MainPluginProcessor> (std::move (services));
    processor = p.get();

    auto audio = std::make_shared<DeckPlayer::LoadedAudio>();
    audio->buffer.setSize (2, 64);
    audio->buffer.clear();
    p->publishDeckAudio (0, 0, audio);

    // A decode that would run for seconds.
    const auto slow = scriptedFile (*p, scratch, "long.slow", 44100 * 600, 20, log);
    p->loadDeckStemFileAsync (1, 0, slow);
    ASSERT_TRUE (pumpUntil ([&] { return log.reads.load() > 0; }));

    p.reset();
    EXPECT_EQ (jobsLeft, 0);
    EXPECT_TRUE (deckStillHeldAudio);
}

TEST (TalvirenServices, TheApplicationBuildsItsProcessorWithMediaServices)
{
    auto p = createTalvirenProcessor();
    ASSERT_NE (p, nullptr);
    EXPECT_NE (dynamic_cast<MediaServices*> (&p->getServices()), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), p.get());
}
