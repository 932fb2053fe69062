#include "services/plugins/ChainRender.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Room for the MIDI a hosted effect may emit in one block, reserved off the
    audio thread. */
constexpr int pluginMidiCapacityBytes = 2048;

/** Bound on what a plug-in may hand back: far beyond any signal, so only
    stray values (not a number, infinite, absurd) are touched. */
constexpr float pluginOutputLimit = 1000.0f;

/** Rising side of the crossfade at sample @p k of @p length; the falling
    side is one minus it, so a signal that is the same on both sides (a
    plug-in that changes little) passes unchanged. */
float riseAt (int k, int length) noexcept
{
    return (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 0.5) / length));
}
} // namespace

std::unique_ptr<ChainRender::Render> ChainRender::makeRender (juce::AudioProcessorGraph::Node::Ptr node, int blockSize,
                                                             int chainChannels)
{
    auto render = std::make_unique<Render>();
    render->node = node;
    render->plugin = node != nullptr ? node->getProcessor() : nullptr;

    if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (render->plugin))
        render->sharesHostState = instance->getPluginDescription().pluginFormatName == "LV2";

    sizeRender (*render, blockSize, chainChannels);
    return render;
}

void ChainRender::sizeRender (Render& render, int blockSize, int chainChannels)
{
    render.channels = render.plugin != nullptr ? ChainChannelMap (*render.plugin, chainChannels) : ChainChannelMap();
    render.work.setSize (render.channels.getNumPluginChannels(), juce::jmax (1, blockSize));
    render.work.clear();
    render.midi.clear();
    render.midi.ensureSize (pluginMidiCapacityBytes);
}

void ChainRender::setWanted (std::unique_ptr<Render> render)
{
    wanted = render.get();
    wantedChanges.fetch_add (1, std::memory_order_release);

    if (render != nullptr)
        renders.push_back (std::move (render));

    noteSharedHostState();
}

void ChainRender::noteSharedHostState() noexcept
{
    sharedHostState.store (std::any_of (renders.begin(), renders.end(), [] (const auto& r) { return r->sharesHostState; }),
                           std::memory_order_release);
}

int ChainRender::collectReleasable (std::vector<std::unique_ptr<Render>>& released)
{
    const auto* playing = heard.load();
    const auto* leaving = fadingFrom.load();
    int waiting = 0;

    for (auto it = renders.begin(); it != renders.end();)
    {
        const auto* render = it->get();

        if (render == wanted)
        {
            ++it;
        }
        else if (render == playing || render == leaving)
        {
            ++waiting;
            ++it;
        }
        else
        {
            released.push_back (std::move (*it));
            it = renders.erase (it);
        }
    }

    noteSharedHostState();
    return waiting;
}

void ChainRender::stop (std::vector<std::unique_ptr<Render>>& released)
{
    wanted = nullptr;
    heard = nullptr;
    fadingFrom = nullptr;
    fadeLeft = 0;

    for (auto& render : renders)
        released.push_back (std::move (render));

    renders.clear();
    noteSharedHostState();
}

void ChainRender::release (std::vector<std::unique_ptr<Render>>& released)
{
    for (auto& render : released)
        if (render->plugin != nullptr)
            render->plugin->releaseResources();

    released.clear();
}

void ChainRender::prepare (int fadeSamples) noexcept
{
    fadeLength = juce::jmax (1, fadeSamples);
    fadeLeft = 0;
    fadingFrom = nullptr;
}

//==============================================================================
void ChainRender::takeWanted (const juce::CriticalSection& lock) noexcept
{
    // One change at a time: a fade under way ends first. Without a change
    // the lock is not even tried.
    const auto changes = wantedChanges.load (std::memory_order_acquire);

    if (fadeLeft > 0 || changes == changesTaken)
        return;

    const juce::ScopedTryLock chainLock (lock);

    // Being loaded, cleared or prepared: the chain plays on what it played.
    if (! chainLock.isLocked())
        return;

    // Not on the audio thread this block: a plug-in that shares host state
    // waits for a block that runs the chain there.
    if (wanted != nullptr && wanted->sharesHostState && ! mayTakeSharedHostState)
        return;

    changesTaken = changes;
    auto* playing = heard.load (std::memory_order_relaxed);

    if (wanted == playing)
        return;

    fadingFrom.store (playing);
    heard.store (wanted);
    fadeLeft = fadeLength;
}

bool ChainRender::run (Render& render, const juce::AudioBuffer<float>& input, int start, int n, int channels) noexcept
{
    auto* plugin = render.plugin;

    // The plug-in's own callback lock is how JUCE's formats keep state
    // changes away from processing; it is only tried, too.
    const juce::ScopedTryLock pluginLock (plugin->getCallbackLock());

    if (! pluginLock.isLocked() || plugin->isSuspended())
        return false;

    // Every channel of the plug-in's buses has a buffer: the chain's audio
    // where its main input takes it, silence elsewhere.
    juce::AudioBuffer<float> block (render.work.getArrayOfWritePointers(), render.channels.getNumPluginChannels(), n);
    render.channels.fillInputs (input, channels, start, n, block);

    render.midi.clear();
    plugin->processBlock (block, render.midi);
    render.midi.clear();

    // Nothing the plug-in hands back that is not a number goes further.
    kelvora::sanitiseChannels (block.getArrayOfWritePointers(), juce::jmin (block.getNumChannels(), render.channels.getNumPluginOutputs()),
                               n, pluginOutputLimit);
    return true;
}

void ChainRender::process (const juce::CriticalSection& lock, juce::AudioBuffer<float>& buffer, int channels, int blockSize) noexcept
{
    takeWanted (lock);

    auto* next = heard.load (std::memory_order_relaxed);
    auto* previous = fadingFrom.load (std::memory_order_relaxed);

    if (next == nullptr && fadeLeft == 0)
        return; // dry

    const int total = buffer.getNumSamples();
    auto* const* io = buffer.getArrayOfWritePointers();

    // Channels a plug-in puts out nothing for keep their own audio.
    const auto sideOf = [io] (const Render* render, bool ran, int c, int i, int start)
    {
        return ran && render->channels.takesOutput (c) ? render->channels.outputFor (render->work, c, i) : io[c][start + i];
    };

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        const auto wet = next != nullptr && run (*next, buffer, start, n, channels);
        const auto wasWet = previous != nullptr && fadeLeft > 0 && run (*previous, buffer, start, n, channels);

        if (next != nullptr && ! wet && fadeLeft == 0)
        {
            // The plug-in is busy with itself: this slice passes dry, and the
            // chain fades back in from dry once it runs again.
            fadingFrom.store (nullptr);
            previous = nullptr;
            fadeLeft = fadeLength;
            continue;
        }

        if (fadeLeft == 0)
        {
            next->channels.writeOutputs (next->work, io, channels, start, n);
            continue;
        }

        for (int i = 0; i < n; ++i)
        {
            const auto rise = fadeLeft > 0 ? riseAt (fadeLength - fadeLeft--, fadeLength) : 1.0f;

            for (int c = 0; c < channels; ++c)
            {
                const auto to = sideOf (next, wet, c, i, start);
                const auto from = sideOf (previous, wasWet, c, i, start);
                io[c][start + i] = from + (to - from) * rise;
            }
        }

        if (fadeLeft == 0)
        {
            // Done with what it faded out from: the message thread may release it.
            fadingFrom.store (nullptr);
            previous = nullptr;
        }
    }
}
