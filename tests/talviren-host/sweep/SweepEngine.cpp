#include "SweepEngine.h"

#include "services/MediaServices.h"
#include "ui/TalvirenApplication.h"

#include <cmath>

namespace PluginSweep
{
namespace
{
const int blockLengths[] = { 1, 2, 3, 5, 16, 31, 64, 100, 128, 257, 512, 1000, 1024, 2048 };
} // namespace

bool pumpUntil (const std::function<bool()>& done, int limitMs)
{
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
    processor->prepareToPlay (rate, block);
    buffer.setSize (juce::jmax (2, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels()), block);
}

bool SweepEngine::render (int n)
{
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    block.clear();
    processor->processBlock (block, midi);

    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (block.getSample (c, i)))
                return false;

    return true;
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
    return nodes.isEmpty() ? nullptr : nodes.getFirst()->getProcessor();
}
} // namespace PluginSweep
