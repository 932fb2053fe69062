// The engine's deck render workers: started by prepareToPlay (on a machine
// with two cores or more), ended by releaseResources and by destruction,
// never doubled by a second preparation; none while serial rendering is
// chosen, in the engine or through the application's environment variable.

#include "talviren/support/EngineRig.h"
#include "talviren/support/WorkerChecks.h"

#include "ui/TalvirenApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace EngineRig;

namespace
{
using WorkerChecks::threadCount;
using WorkerChecks::threadsNamed;
using WorkerChecks::waitUntil;

int workers()
{
    return threadsNamed (DeckRenderPool::threadNamePrefix);
}

/** Four decks playing, A and C key-locked. */
void playFourDecks (MainPluginProcessor& p)
{
    for (int d = 0; d < 4; ++d)
    {
        const auto id = "deck" + EngineParameters::deckLetter (d);
        p.publishDeckAudio (d, 0, DeckTestSupport::sineLane (200.0 + 50.0 * d, 44100.0, 2.0, 0.2f));
        TalvirenTest::setPlain (p, id + "Play", 1.0f);
        TalvirenTest::setPlain (p, id + "KeyLock", d % 2 == 0 ? 1.0f : 0.0f);
        TalvirenTest::setPlain (p, id + "Pitch", 1.0f);
    }
}

void renderBlocks (MainPluginProcessor& p, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
}

/** Sets an environment variable for the scope's life. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const char* value) : name (n) { ::setenv (name, value, 1); }
    ~ScopedEnvironment() { ::unsetenv (name); }
    const char* name;
};
} // namespace

TEST (TalvirenParallelDecks, WorkersComeWithPrepareAndGoWithReleaseAndDestruction)
{
    const auto expected = DeckRenderPool::workersFor (MainPluginProcessor::numDecks, DeckRenderPool::usableCores());

    // Threads JUCE starts once per process (its timer thread) are there
    // before the count.
    {
        MainPluginProcessor first;
        first.prepareToPlay (44100.0, 64);
    }

    ASSERT_TRUE (waitUntil ([] { return workers() == 0; }));
    const auto before = threadCount();

    {
        MainPluginProcessor p;
        EXPECT_EQ (workers(), 0); // construction starts none
        EXPECT_FALSE (p.isRenderingDecksInParallel());

        p.prepareToPlay (44100.0, 256);
        EXPECT_TRUE (waitUntil ([&] { return workers() == expected; })) << workers() << " of " << expected;
        EXPECT_EQ (p.deckRenderPool().getNumWorkers(), expected);
        EXPECT_EQ (p.isRenderingDecksInParallel(), expected > 0);
        playFourDecks (p);
        renderBlocks (p, 20, 256);

        // A second preparation keeps them; it does not start more.
        p.prepareToPlay (48000.0, 128);
        EXPECT_EQ (p.deckRenderPool().getNumWorkers(), expected);
        EXPECT_EQ (workers(), expected);
        renderBlocks (p, 20, 128);

        // Released: no worker, the decks render on the audio thread.
        p.releaseResources();
        EXPECT_TRUE (waitUntil ([] { return workers() == 0; }));
        EXPECT_FALSE (p.isRenderingDecksInParallel());
        renderBlocks (p, 5, 128);

        p.prepareToPlay (44100.0, 256);
        EXPECT_TRUE (waitUntil ([&] { return workers() == expected; }));
        renderBlocks (p, 20, 256);
    } // destroyed while its workers run

    EXPECT_TRUE (waitUntil ([&] { return workers() == 0 && threadCount() <= before + WorkerChecks::runtimeThreads; }))
        << threadCount() << " threads, " << before << " before";
}

TEST (TalvirenParallelDecks, SerialRenderingStartsNoWorkers)
{
    {
        MainPluginProcessor p;
        p.setParallelDeckRendering (false);
        p.prepareToPlay (44100.0, 256);
        EXPECT_EQ (p.deckRenderPool().getNumWorkers(), 0);
        EXPECT_FALSE (p.isRenderingDecksInParallel());
    }

    // The application's processor, as the environment asks.
    {
        const ScopedEnvironment serial (deckRenderingVariable, "serial");
        auto p = createTalvirenProcessor();
        p->prepareToPlay (44100.0, 256);
        EXPECT_EQ (p->deckRenderPool().getNumWorkers(), 0);
        EXPECT_FALSE (p->isRenderingDecksInParallel());
    }

    {
        const ScopedEnvironment parallel (deckRenderingVariable, "parallel");
        auto p = createTalvirenProcessor();
        p->prepareToPlay (44100.0, 256);
        EXPECT_EQ (p->isRenderingDecksInParallel(), DeckRenderPool::usableCores() >= 2);
    }
}
