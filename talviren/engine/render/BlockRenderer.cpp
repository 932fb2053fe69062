#include "engine/render/BlockRenderer.h"

#include "engine/ports/EffectChains.h"
#include "engine/ports/EngineServices.h"
#include "engine/deck/LiveKeyAnalysis.h"
#include "engine/pads/PadBank.h"
#include "engine/ports/TakeRecorder.h"
#include "engine/stretch/WarpEngine.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The lanes of a deck nothing was ever loaded into. */
const DeckPlayer::Lanes noLanes {};

/** The analysis of a deck without a full mix (built before any audio runs,
    so the audio thread never constructs one). */
const TrackAnalysis noAnalysis {};

// Release of the master limiter: the share of the distance to unity gain
// recovered per sample.
constexpr float limiterRelease = 0.002f;

// Hard clip after the limiter's gain.
constexpr float outputClip = 0.995f;

// Bound on what the limiter takes in: far beyond any mix, so only stray
// values (infinite or absurd) are touched.
constexpr float sampleLimit = 1.0e6f;

// Bound on a microphone sample: far beyond any input, so only stray values
// (not a number, infinite, absurd) are touched.
constexpr float inputLimit = 64.0f;

// MIDI one block may bring to the deck chains (the engine takes none; this
// is room to spare).
constexpr int deckMidiBytes = 2048;

/** Warms up every deck's stretchers, one task each. */
class StretcherWarmUp final : public DeckRenderPool::Job
{
public:
    explicit StretcherWarmUp (std::array<DeckPlayer, BlockRenderer::numDecks>& d) : decks (d) {}

    static constexpr int numTasks = BlockRenderer::numDecks * DeckPlayer::numStretchers;

    void runTask (int task) noexcept override
    {
        decks[(size_t) (task / DeckPlayer::numStretchers)].warmStretcher (task % DeckPlayer::numStretchers);
    }

private:
    std::array<DeckPlayer, BlockRenderer::numDecks>& decks;
};
} // namespace

BlockRenderer::BlockRenderer (const EngineParameters& parametersToRead,
                              std::array<DeckPlayer, numDecks>& decksToRender,
                              PadBank& padsToPlay,
                              WarpEngine& warp,
                              const LiveKeyAnalysis& liveKeyResults,
                              EngineServices& engineServices)
    : parameters (parametersToRead),
      decks (decksToRender),
      pads (padsToPlay),
      warpEngine (warp),
      liveKeys (liveKeyResults),
      services (engineServices)
{
}

void BlockRenderer::prepare (double newSampleRate, int samplesPerBlock, int numInputs, int numOutputs)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    masterLimiterGain = 1.0f;
    micGainNow = masterGainNow = -1.0f;

    const auto ch = juce::jmax (numOutputs, 1);
    const auto block = juce::jmax (samplesPerBlock, 1);

    // The workers run from here on. The stretchers are made one after
    // another and warmed up on all threads at once.
    pool.start (parallelDecks.load (std::memory_order_relaxed)
                    ? DeckRenderPool::workersFor (numDecks, DeckRenderPool::usableCores())
                    : 0);

    for (auto& deck : decks)
        deck.prepareUnwarmed (sampleRate, block, ch);

    StretcherWarmUp warmUp (decks);
    pool.run (warmUp, StretcherWarmUp::numTasks);

    pads.prepare (sampleRate);

    // The take's format takes effect at its next start.
    if (auto* recorder = services.takeRecorder())
        recorder->prepare (sampleRate, ch, juce::jmax (numInputs > 0 ? numInputs : numOutputs, 1));

    // Every buffer the audio thread fills is sized here; process only
    // narrows them, and renders a longer block in slices of this size.
    for (auto& buffer : deckBuffers)
        buffer.setSize (ch, block);

    for (auto& midi : deckMidi)
    {
        midi.clear();
        midi.ensureSize (deckMidiBytes);
    }

    preparedMicChannels = juce::jmax (numInputs, ch);
    micBuffer.setSize (preparedMicChannels, block);
    published.blockSize = block;
    published.channels = ch;

    warpEngine.prepare (sampleRate, block, ch);

    // Last: preparing the chains drops every hosted effect.
    if (auto* chains = services.effectChains())
        chains->prepare (sampleRate, block, ch);
}

void BlockRenderer::release()
{
    pool.stop();
}

BlockRenderer::MicRoute BlockRenderer::micRouteFor (bool monitorOn, bool recording, int numInputs) noexcept
{
    if (numInputs > 0)
        return monitorOn || recording ? MicRoute::copyInput : MicRoute::none;

    return recording ? MicRoute::silentCopy : MicRoute::none;
}

int BlockRenderer::keyShiftFor (int keyTarget, int key, float confidence) noexcept
{
    if (key < 0 || key > 11 || ! (confidence > 0.0f) || keyTarget < 1)
        return 0;

    const auto target = keyTarget - 1 <= 10 ? keyTarget - 1 : 11;
    auto shift = (target - key) % 12;

    if (shift >= 7)
        shift -= 12;

    if (shift <= -7)
        shift += 12;

    return shift;
}

std::pair<float, float> BlockRenderer::crossfadeGains (float position) noexcept
{
    const auto angle = juce::jlimit (0.0f, 1.0f, position) * 1.5707964f;
    return { std::cos (angle), std::sin (angle) };
}

bool BlockRenderer::isRecording() const noexcept
{
    const auto* recorder = services.takeRecorder();
    return recorder != nullptr && recorder->isRecording();
}

void BlockRenderer::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                             juce::AudioPlayHead* playHead, int numInputs, int numOutputs)
{
    juce::ScopedNoDenormals noDenormals;
    const auto preparedBlockSize = published.blockSize;

    if (preparedBlockSize < 1)
    {
        buffer.clear();
        return;
    }

    readHostPlayHead (playHead);

    // One answer for the whole block, all six streams, every slice and the
    // timeline; a stop waits for this block to end before it reads them.
    const RecordingGate::Block gateBlock (gate);
    const auto recording = gateBlock.records() && isRecording();
    const auto n = buffer.getNumSamples();

    if (n <= preparedBlockSize)
    {
        renderSlice (buffer, midi, 0, numInputs, numOutputs, recording);
        return;
    }

    // Longer than announced: slices of the prepared size, so that no work
    // buffer grows and the decks' stretchers are never asked for more than
    // they were sized for.
    const auto numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < n; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> slice (channels, numChannels, start, juce::jmin (preparedBlockSize, n - start));
        renderSlice (slice, midi, start, numInputs, numOutputs, recording);
    }
}

void BlockRenderer::readHostPlayHead (juce::AudioPlayHead* playHead) noexcept
{
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();

    if (! position.hasValue())
        return;

    auto& snapshot = published.hostSnapshot;

    // Values the host leaves out keep their previous ones.
    if (const auto bpm = position->getBpm())
        snapshot.bpm.store (*bpm, std::memory_order_relaxed);

    if (const auto ppq = position->getPpqPosition())
        snapshot.ppq.store (*ppq, std::memory_order_relaxed);

    snapshot.playing.store (position->getIsPlaying(), std::memory_order_relaxed);
}

TransportSync::Snapshot BlockRenderer::blockTransport (float masterBpm, bool anyDeckPlaying,
                                                       int hostPpqOffsetSamples) const noexcept
{
    auto snap = published.hostSnapshot.load();

    if (! snap.playing)
        return { (double) masterBpm, anyDeckPlaying, internalPpq };

    // A slice of a long host block starts later than the position the host
    // reported for the block.
    if (hostPpqOffsetSamples > 0 && snap.bpm > 0.0 && std::isfinite (snap.bpm))
        snap.ppq += (double) hostPpqOffsetSamples / sampleRate * snap.bpm / 60.0;

    return snap;
}

void BlockRenderer::renderSlice (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int hostPpqOffsetSamples,
                                 int numInputs, int numOutputs, bool recording)
{
    const auto n = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto outs = juce::jmin (numChannels, numOutputs);
    const auto ins = std::min ({ numChannels, numInputs, preparedMicChannels });
    auto* chains = services.effectChains();
    auto* recorder = recording ? services.takeRecorder() : nullptr;

    readBlockParameters();
    const auto& values = blockParameters;

    // The microphone copy: the input channels as they arrived.
    const auto micRoute = micRouteFor (values.micMonitor, recording, ins);

    if (micRoute == MicRoute::copyInput)
    {
        micBuffer.setSize (ins, n, false, false, true);

        for (int c = 0; c < ins; ++c)
            micBuffer.copyFrom (c, 0, buffer, c, 0, n);

        // A sample from outside that is not a number never reaches the
        // microphone's chain, its recording or the mix.
        kelvora::sanitiseChannels (micBuffer.getArrayOfWritePointers(), ins, n, inputLimit);
    }
    else if (micRoute == MicRoute::silentCopy)
    {
        // The microphone recording of a device without inputs gets silence.
        micBuffer.setSize (juce::jmin (preparedMicChannels, juce::jmax (numOutputs, 1)), n, false, false, true);
        micBuffer.clear();
    }

    buffer.clear();

    // The output channels: anything beyond them is an input the host never plays.
    juce::AudioBuffer<float> output (buffer.getArrayOfWritePointers(), outs, n);

    // Transport of the block.
    const auto masterBpm = juce::jlimit (40.0f, 240.0f, values.masterBpm);
    const auto snap = blockTransport (masterBpm, values.anyDeckPlaying(), hostPpqOffsetSamples);
    published.lastBlockTransport.store (snap);

    if (observer != nullptr)
        observer->blockStarting (published.timeline.load (std::memory_order_relaxed), snap, values);

    const auto [gainAC, gainBD] = crossfadeGains (values.crossfader);

    // Each deck renders into its own buffer, through its own chain and
    // recorder, touching nothing another deck touches: on the workers and
    // this thread at once, or here one after another.
    deckBlock = { snap, gainAC, gainBD, n, recording };
    copyMidiForDecks (midi);
    const auto parallel = rendersDecksInParallel();

    // Decks whose chains may not run beside each other stay on this thread.
    std::uint32_t onThisThread = 0;

    if (chains != nullptr)
        for (int d = 0; d < numDecks; ++d)
            if (chains->keepOnAudioThread (EffectChains::deckA + d))
                onThisThread |= 1u << d;

    if (parallel)
        pool.begin (*this, numDecks, onThisThread);
    else
        for (int d = 0; d < numDecks; ++d)
            runTask (d);

    // Meanwhile this thread's own share: the microphone's chain.
    if (micRoute == MicRoute::copyInput && chains != nullptr)
        chains->processChain (EffectChains::micVocal, micBuffer, midi);

    // Every deck not yet claimed renders here; then the mix, in deck order.
    if (parallel)
        pool.finish();

    // Every deck has rendered: its lanes are no longer read.
    for (auto& lanes : deckLanes)
        lanes.reset();

    for (const auto& deckBuffer : deckBuffers)
        for (int c = 0; c < juce::jmin (output.getNumChannels(), deckBuffer.getNumChannels()); ++c)
            output.addFrom (c, 0, deckBuffer, c, 0, n);

    if (micRoute == MicRoute::copyInput)
    {
        // Mixed whenever it exists: while a recording runs the microphone is
        // heard and recorded even with the monitor off. A change of its gain
        // glides across the block; it starts at its gain.
        const auto micGain = kelvora::decibelsToGain (values.micGainDb);
        const auto startGain = micGainNow >= 0.0f ? micGainNow : micGain;

        if (! micBuffer.hasBeenCleared())
            for (int c = 0; c < outs; ++c)
                output.addFromWithRamp (c, 0, micBuffer.getReadPointer (juce::jmin (c, micBuffer.getNumChannels() - 1)),
                                        n, startGain, micGain);

        micGainNow = micGain;
    }
    else
    {
        micGainNow = -1.0f;
    }

    pads.process (output, n, parameters.global.padGain);

    if (chains != nullptr)
        chains->processChain (EffectChains::masterBus, output, midi);

    // The master gain glides across the block from its last value.
    const auto masterGain = kelvora::decibelsToGain (values.masterDb);
    output.applyGainRamp (0, n, masterGainNow >= 0.0f ? masterGainNow : masterGain, masterGain);
    masterGainNow = masterGain;
    applyLimiter (output, n, kelvora::decibelsToGain (values.limiterCeilingDb));

    if (recorder != nullptr)
    {
        recorder->captureBlock (TakeRecorder::master, output, n);
        recorder->captureBlock (TakeRecorder::microphone, micRoute != MicRoute::none ? micBuffer : output, n);
        published.timeline.fetch_add (n, std::memory_order_relaxed);
    }

    published.transport.fetch_add (n, std::memory_order_relaxed);

    // Advanced at the tempo in force for this block, so a tempo change
    // changes the speed of the transport, never its position.
    internalPpq += (double) n / sampleRate * (double) masterBpm / 60.0;
}

void BlockRenderer::copyMidiForDecks (const juce::MidiBuffer& midi) noexcept
{
    // Within the memory prepare reserved, so nothing is allocated; the
    // engine takes no MIDI, so more than that never arrives.
    for (auto& deck : deckMidi)
    {
        deck.data.clearQuick();

        if (midi.data.size() <= deckMidiBytes)
            deck.data.addArray (midi.data);
    }
}

void BlockRenderer::runTask (int d) noexcept
{
    renderDeck (d, deckBlock.transport, (d % 2 == 0) ? deckBlock.gainAC : deckBlock.gainBD, deckMidi[(size_t) d],
                deckBlock.numSamples, deckBlock.recording);
}

void BlockRenderer::readBlockParameters() noexcept
{
    blockParameters.readGlobal (parameters.global);

    // The five lanes as one set, read once for the whole block (a lane
    // replaced meanwhile stays valid until every deck has rendered), with
    // the deck's parameters read between the hand-over checks: a new track
    // arrives with its own stem gains and Source BPM, in one block.
    for (size_t d = 0; d < (size_t) numDecks; ++d)
    {
        auto& values = blockParameters.decks[d];
        const auto& deckParameters = parameters.decks[d];

        deckLanes[d].reset();
        deckLanes[d].emplace (decks[d].getLanes(),
                              [&values, &deckParameters] (DeckPlayer::LaneSlots::Values& laneGainDb, float& sourceBpm) noexcept
                              {
                                  values = DeckBlockParameters::read (deckParameters);
                                  laneGainDb = values.stemGainDb;
                                  sourceBpm = values.sourceBpm;
                              });
    }
}

void BlockRenderer::renderDeck (int d, const TransportSync::Snapshot& snap, float crossfadeGain,
                                juce::MidiBuffer& midi, int numSamples, bool recording)
{
    auto& deck = decks[(size_t) d];
    const auto& p = blockParameters.decks[(size_t) d];

    deck.servicePendingCue();

    // The lanes and the stem gains and Source BPM that go with them, read
    // with the block's parameters.
    const auto& block = *deckLanes[(size_t) d];
    const auto& lanes = block.set() != nullptr ? block.set()->lanes : noLanes;
    const auto* fullMix = lanes[0].get();
    const auto& gridAnalysis = fullMix != nullptr ? fullMix->analysis : noAnalysis;

    const auto grid = BeatSyncEngine::makeGridView (gridAnalysis, block.getSourceBpm(), p.beatOffset, p.downbeat,
                                                    BeatSyncEngine::tempoInterpretationOf (p.tempoInterpretation),
                                                    BeatSyncEngine::syncModeOf (p.syncMode));

    const auto hostSync = snap.bpm > 1.0 && blockParameters.hostSync;

    int key = gridAnalysis.key;
    auto minor = gridAnalysis.minor;
    auto confidence = gridAnalysis.keyConfidence;
    liveKeys.validLiveKey (d, p.liveKey, key, minor, confidence);

    const auto shift = keyShiftFor (p.keyTarget, key, confidence);
    const auto trackRate = fullMix != nullptr ? fullMix->sampleRate : sampleRate;
    const auto trackLength = fullMix != nullptr ? (double) fullMix->buffer.getNumSamples() : 0.0;

    const auto plan = warpEngine.makePlan (snap, grid, trackRate, trackLength, (float) shift + p.pitch,
                                           p.keyLock, hostSync && blockParameters.beatSync);

    // What the console shows of the deck: numbers only, no text.
    published.deckPlans[(size_t) d].store (DeckPlanStatus::of (plan, grid.tempoInterpretation, p));

    auto& deckBuffer = deckBuffers[(size_t) d];
    deckBuffer.setSize (published.channels, numSamples, false, false, true);
    deckBuffer.clear();

    // Every block, Play on or off: the deck fades in and out itself, and a
    // playing deck renders faded out or not, so that it keeps time; its gain
    // glides to silence and back like any other.
    DeckPlayer::Controls controls;
    controls.laneGainDb = block.laneGainDb();
    controls.lowDb = p.lowDb;
    controls.midDb = p.midDb;
    controls.highDb = p.highDb;
    controls.filter = p.filter;
    controls.gain = crossfadeGain * juce::jlimit (0.0f, 1.0f, p.fader)
                    * kelvora::decibelsToGain (juce::jlimit (-60.0f, 6.0f, p.volumeDb));

    deck.renderBlock (plan, block.set(), controls, p.play, deckBuffer, numSamples);

    // The deck's chain and recorder take it every block, silent or not.
    if (auto* chains = services.effectChains())
        chains->processChain (EffectChains::deckA + d, deckBuffer, midi);

    if (recording)
        if (auto* recorder = services.takeRecorder())
            recorder->captureBlock (TakeRecorder::deckA + d, deckBuffer, numSamples);
}

void BlockRenderer::applyLimiter (juce::AudioBuffer<float>& output, int numSamples, float ceiling) noexcept
{
    // A gain that is not a number starts again from unity.
    auto gain = std::isfinite (masterLimiterGain) ? masterLimiterGain : 1.0f;
    const auto numChannels = output.getNumChannels();

    if (numChannels == 0)
    {
        for (int i = 0; i < numSamples; ++i)
            gain = gain <= 1.0f ? gain + (1.0f - gain) * limiterRelease : 1.0f;

        masterLimiterGain = gain;
        return;
    }

    // Rounding in the gain can leave a sample one step above the ceiling;
    // the clip keeps it at the ceiling.
    const auto clip = juce::jmin (ceiling, outputClip);
    auto* const* channels = output.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        auto peak = 0.0f;

        // A sample that is not a number (from an input, a plug-in) is
        // silence here and an infinite one is held at the limit: neither
        // reaches the output or the gain.
        for (int c = 0; c < numChannels; ++c)
        {
            channels[c][i] = kelvora::sanitiseSample (channels[c][i], sampleLimit);
            peak = juce::jmax (peak, std::abs (channels[c][i]));
        }

        const auto target = peak > ceiling ? ceiling / (peak + 1.0e-9f) : 1.0f;

        // Instant attack, one-pole release; the released gain never rises
        // above what this sample allows.
        gain = juce::jmin (gain + (1.0f - gain) * limiterRelease, target);

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] = juce::jlimit (-clip, clip, channels[c][i] * gain);
    }

    masterLimiterGain = gain;
}
