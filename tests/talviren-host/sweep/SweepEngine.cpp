/*
 * Wraps the application's processor for the sweep child: it prepares it, renders variable-length
 * blocks and checks them for non-finite samples, and loads plug-ins into deck A's chain through
 * the host graph. pumpUntil runs the message loop, so asynchronous loads and plug-in releases can
 * finish on this thread. host is taken from the processor's services, so it lives as long as
 * processor. chainLevel goes through the chain directly, bypassing the rest of the processor.
 */
#include "SweepEngine.h"

#include "services/MediaServices.h"
#include "ui/TalvirenApplication.h"

#include <cmath>

namespace PluginSweep
{
namespace
{
// The lengths ascend and include odd and non-power-of-two sizes. renderLengths skips any longer
// than its limit, so a limit of 512 runs the first eleven.
const int blockLengths[] = { 1, 2, 3, 5, 16, 31, 64, 100, 128, 257, 512, 1000, 1024, 2048 };
} // namespace

bool pumpUntil (const std::function<bool()>& done, int limitMs)
{
    // done is checked before each 5 ms slice of the message loop, so a condition already true
    // returns at once. waited counts slices rather than measured time.
    for (int waited = 0; ! done(); waited += 5)
    {
        if (waited > limitMs)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

SweepEngine::SweepEngine()
    : processor (createTalvirenProcessor()),
      host (dynamic_cast<MediaServices&> (processor->getServices()).getHostGraph())
{
}

void SweepEngine::prepare (double rate, int block)
{
    sampleRate = rate;
    processor->prepareToPlay (rate, block);
    // The scratch buffer gets at least two channels, and as many as the processor's larger bus
    // count.
    buffer.setSize (juce::jmax (2, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
}

bool SweepEngine::render (int n)
{
    // A view onto the first n samples of the shared buffer. It is cleared first, so only what the
    // processor writes is checked.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    block.clear();
    processor->processBlock (block, midi);

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                return false;

    return true;
}

float SweepEngine::chainLevel (double seconds)
{
    const auto rate = sampleRate;
    juce::AudioBuffer<float> block (2, 512);
    double sum = 0.0;
    int64_t count = 0;
    int64_t t = 0;

    // The tone's phase runs on through t across blocks. For example, 0.5 s at 48 kHz is 24000
    // samples: 46 blocks of 512 and one of 448.
    for (auto left = (int) (seconds * rate); left > 0; left -= block.getNumSamples())
    {
        const auto n = juce::jmin (block.getNumSamples(), left);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                view.setSample (c, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * (double) (t + i) / rate));

        t += n;
        juce::MidiBuffer none;
        host.processChain (HostGraph::deckA, view, none);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                sum += (double) view.getSample (c, i) * view.getSample (c, i);

        count += 2 * n;
    }

    // The result is the RMS over both channels. count is at least 1 so a zero-length request does
    // not divide by zero, and silence bottoms out at -200 dB.
    return juce::Decibels::gainToDecibels ((float) std::sqrt (sum / (double) juce::jmax ((int64_t) 1, count)), -200.0f);
}

bool SweepEngine::renderLengths (int longest, int rounds)
{
    for (int round = 0; round < rounds; ++round)
        for (const auto n : blockLengths)
            if (n <= longest && ! render (n))
                return false;

    return true;
}

SweepEngine::Loaded SweepEngine::load (const juce::PluginDescription& description)
{
    Loaded outcome;
    bool called = false;
    // The callback fills locals of this call, and the message loop is pumped until it has run.
    // Without an answer within pumpUntil's limit, the load reports failure.
    host.loadPluginToChainAsync (HostGraph::deckA, description, [&] (bool ok, const juce::String& message)
    {
        called = true;
        outcome = { ok, message };
    });

    if (! pumpUntil ([&] { return called; }))
        outcome = { false, "no answer to the load" };

    return outcome;
}

juce::AudioProcessor* SweepEngine::hosted() const
{
    auto& nodes = host.chains[(size_t) HostGraph::deckA].pluginNodes;
    // Only the first node of deck A's chain is returned.
    return nodes.isEmpty() ? nullptr : nodes.getFirst()->getProcessor();
}
} // namespace PluginSweep
