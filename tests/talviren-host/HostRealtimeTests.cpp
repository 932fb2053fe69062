// The audio thread's side of the chains: no allocation, no waiting on a
// lock, and, while the message thread loads and clears, only the plug-in's
// path, the dry one or a crossfade between them.

#include "HostTestSupport.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include <atomic>
#include <optional>
#include <thread>

using namespace HostTest;

namespace
{
using HostRealtime = DataFolderTest;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Runs @p work on another thread, as the audio thread would, and waits for
    it (the limit only guards against a hang). */
bool runOnAudioThread (const std::function<void()>& work)
{
    juce::WaitableEvent finished;
    std::thread audio ([&] { work(); finished.signal(); });
    const bool done = finished.wait (30000);
    audio.join();
    return done;
}
} // namespace

TEST_F (HostRealtime, RunningChainsAllocatesNothingAtAnyBlockLength)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);

    // LV2 effects, whose JUCE hosting and processing allocate nothing, so any
    // allocation would be the chain's own. (A VST3 built with JUCE 7.0.5, such
    // as the suite's Brumora, allocates inside its own wrapper in every block.)
    if (const auto amplifier = describe (host, "LV2", amplifierUri))
    {
        ASSERT_TRUE (load (host, HostGraph::deckA, *amplifier).ok);
        ASSERT_TRUE (load (host, HostGraph::masterBus, *describe (host, "LV2", stereoToMidSideUri)).ok);
    }

    auto buffer = TestSignals::sine (2, 2 * blockSize + 37, 220.0, rate, 0.5f);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    std::size_t allocations = 0;
    ASSERT_TRUE (runOnAudioThread ([&]
    {
        AllocationCounter::Scope scope;

        // Full blocks, short ones, a single sample and one longer than the
        // prepared block size, on every chain (empty ones included).
        for (const int n : { blockSize, 64, 1, 333, blockSize, 2 * blockSize + 37, blockSize })
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

            for (int chain = 0; chain < HostGraph::numChains; ++chain)
                host.processChain (chain, block, midi);
        }

        allocations = scope.count();
    }));

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (TestSignals::allFinite (buffer));

    // A chain that changes crossfades, running both paths for a while.
    if (const auto inverter = describe (host, "LV2", inverterUri))
    {
        host.initialiseGraph (host.chains[HostGraph::masterBus]);
        ASSERT_TRUE (load (host, HostGraph::deckA, *inverter).ok);

        ASSERT_TRUE (runOnAudioThread ([&]
        {
            AllocationCounter::Scope scope;

            for (const int n : { 64, blockSize, 1, 333, blockSize })
            {
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);

                for (int chain = 0; chain < HostGraph::numChains; ++chain)
                    host.processChain (chain, block, midi);
            }

            allocations = scope.count();
        }));

        EXPECT_EQ (allocations, 0u) << "while switching";
    }
}

TEST_F (HostRealtime, BusyChainPlaysOnAndBusyPluginPassesItsBlockDryWithoutWaiting)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);
    ASSERT_TRUE (load (host, HostGraph::deckA, *describe (host, "VST3", brumoraBundle)).ok);

    const auto input = TestSignals::sine (2, blockSize, 220.0, rate, 0.5f);
    auto* plugin = hosted (host, HostGraph::deckA);
    ASSERT_NE (plugin, nullptr);

    const auto run = [&] (const juce::CriticalSection* held)
    {
        auto output = input;
        std::optional<juce::ScopedLock> hold;

        if (held != nullptr)
            hold.emplace (*held);

        EXPECT_TRUE (runOnAudioThread ([&]
        {
            juce::MidiBuffer midi;
            host.processChain (HostGraph::deckA, output, midi);
        })) << "the audio thread waited";

        return output;
    };

    const auto isDry = [&] (const juce::AudioBuffer<float>& output)
    {
        return std::equal (input.getReadPointer (0), input.getReadPointer (0) + blockSize, output.getReadPointer (0));
    };

    // The chain fades the plug-in in, then plays it.
    for (int b = 0; b < 4; ++b)
        run (nullptr);

    ASSERT_FALSE (isDry (run (nullptr)));

    // The message thread holds the chain's lock (a load or a clear): the
    // chain plays on through its plug-in.
    EXPECT_FALSE (isDry (run (&host.chains[HostGraph::deckA].lock)));

    // The plug-in's own callback lock (a state change inside its format):
    // that block cannot go through it and passes dry.
    EXPECT_TRUE (isDry (run (&plugin->getCallbackLock())));

    // Free again: the plug-in processes.
    run (nullptr);
    EXPECT_FALSE (isDry (run (nullptr)));
}

TEST_F (HostRealtime, LoadsAndClearsWhileAudioRunsCrossfadeBetweenWetAndDry)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 2);
    const auto inverter = *describe (host, "LV2", inverterUri);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, wet { 0 }, fading { 0 }, outside { 0 };

    std::thread audio ([&]
    {
        // The inverter is mono: the same noise on both channels is what it hears.
        auto input = TestSignals::noise (2, 128, 0.5f, 11);
        input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            auto block = input;
            host.processChain (HostGraph::deckA, block, midi);

            int inverted = 0;

            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto x = input.getSample (0, i);
                const auto y = block.getSample (0, i);
                inverted += y == -x;

                // Between the dry sample and the inverted one: y = x (1 - 2 a), a in 0..1.
                if (std::abs (y) > std::abs (x) * 1.0001f + 1.0e-6f)
                    ++outside;
                else if (y != x && y != -x)
                    ++fading;
            }

            if (inverted == block.getNumSamples())
                ++wet;

            ++blocks;
        }
    });

    for (int round = 0; round < 10; ++round)
    {
        ASSERT_TRUE (load (host, HostGraph::deckA, inverter).ok);
        const int before = blocks.load();
        pumpUntil ([&] { return blocks.load() > before + 5; });
        host.initialiseGraph (host.chains[HostGraph::deckA]);
    }

    stop = true;
    audio.join();

    EXPECT_GT (wet.load(), 0);
    EXPECT_GT (fading.load(), 0) << "no crossfade";
    EXPECT_EQ (outside.load(), 0) << "a sample was neither the plug-in's, the dry one nor between them";
}
