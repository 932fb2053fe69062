// The chains inside the application's engine: the processor built by the
// composition root, a real plug-in in a deck chain heard through
// processBlock, and the host status line the console shows.

#include "HostTestSupport.h"

#include "common/AllocationCounter.h"
#include "services/MediaServices.h"
#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "ui/TalvirenApplication.h"

#include <thread>

using namespace HostTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** Renders @p numSamples of the processor's output (no input) in device blocks. */
juce::AudioBuffer<float> render (MainPluginProcessor& processor, int numSamples)
{
    const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> joined (2, numSamples), buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();
        processor.processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            joined.copyFrom (c, start, buffer, c, 0, n);
    }

    return joined;
}
} // namespace

TEST (EngineChains, ADeckHeardThroughAnEffectInItsChain)
{
    auto processor = createTalvirenProcessor();
    auto& host = hostOf (*processor);
    HOST_TEST_REQUIRE_LV2 (host)
    processor->prepareToPlay (rate, blockSize);

    // Deck A plays the same 1 kHz tone on both channels.
    processor->publishDeckAudio (0, 0, DeckTestSupport::sineLane (1000.0, rate, 4.0, 0.1f));
    TalvirenTest::setPlain (*processor, "deckAPlay", 1.0f);

    // A mono amplifier at -20 dB in Deck A's chain, heard on both channels.
    ASSERT_TRUE (load (host, HostGraph::deckA, *describe (host, "LV2", amplifierUri)).ok);
    ASSERT_TRUE (setParameter (*hosted (host, HostGraph::deckA), "Amps gain (dB)", -20.0f, -70.0f, 70.0f));
    const auto output = render (*processor, 24000);

    // Preparing again drops the effect: the deck is heard dry.
    processor->prepareToPlay (rate, blockSize);
    const auto dry = render (*processor, 24000);

    for (int c = 0; c < 2; ++c)
    {
        const auto dryLevel = toneAmplitude (dry, c, 1000.0, rate, 12000, 12000);
        ASSERT_GT (dryLevel, 0.01) << "deck A is not heard";
        EXPECT_NEAR (gainDb (toneAmplitude (output, c, 1000.0, rate, 12000, 12000), dryLevel), -20.0, 0.3) << c;
    }
}

TEST (EngineChains, ProcessBlockWithAnEffectInEveryChainAllocatesNothing)
{
    auto processor = createTalvirenProcessor();
    auto& host = hostOf (*processor);
    HOST_TEST_REQUIRE_LV2 (host)
    processor->prepareToPlay (rate, blockSize);

    for (int d = 0; d < 4; ++d)
    {
        processor->publishDeckAudio (d, 0, DeckTestSupport::sineLane (220.0 * (d + 1), rate, 4.0, 0.1f));
        TalvirenTest::setPlain (*processor, "deck" + EngineParameters::deckLetter (d) + "Play", 1.0f);
    }

    const auto amplifier = *describe (host, "LV2", amplifierUri);

    for (int chain = 0; chain < HostGraph::numChains; ++chain)
        ASSERT_TRUE (load (host, chain, amplifier).ok);

    render (*processor, 4 * blockSize); // the decks' first blocks set up their stretch

    const auto channels = juce::jmax (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;

    std::thread audio ([&]
    {
        AllocationCounter::Scope scope;

        for (const int n : { blockSize, 100, blockSize, 1, blockSize })
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
            block.clear();
            processor->processBlock (block, midi);
        }

        allocations = scope.count();
    });
    audio.join();

    EXPECT_EQ (allocations, 0u);
}

TEST (EngineChains, HostStatusLineCountsWhatTheChainsHold)
{
    auto processor = createTalvirenProcessor();
    auto& host = hostOf (*processor);
    processor->prepareToPlay (rate, blockSize);

    // The chains' part; the threads' scheduling follows it.
    const auto chainsPart = [&processor]
    {
        const auto line = processor->getPluginHostStatus();
        EXPECT_TRUE (line.contains ("; audio thread: ")) << line;
        return line.upToFirstOccurrenceOf ("; audio thread: ", false, false);
    };

    EXPECT_EQ (chainsPart(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 0; loaded chain plugins: 0");

    const auto brumora = describe (host, "VST3", brumoraBundle);
    ASSERT_TRUE (brumora.has_value());
    host.knownPlugins.addType (*brumora);
    ASSERT_TRUE (load (host, HostGraph::masterBus, *brumora).ok);
    ASSERT_TRUE (load (host, HostGraph::deckC, *brumora).ok);

    EXPECT_EQ (chainsPart(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 1; loaded chain plugins: 2");

    processor->prepareToPlay (44100.0, 256);
    EXPECT_EQ (chainsPart(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 1; loaded chain plugins: 0");
}
