#pragma once

#include "engine/deck/DeckPlayer.h"
#include "engine/stretch/WarpEngine.h"

#include "common/TestSignals.h"

#include <functional>

/** Generated lanes and a small transport for rendering decks block by block. */
namespace DeckTestSupport
{

/** A record holding @p buffer at @p sampleRate with a hand-made analysis. */
inline LoadedAudio::Ptr makeLane (juce::AudioBuffer<float> buffer, double sampleRate, TrackAnalysis analysis = {})
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->buffer = std::move (buffer);
    audio->sampleRate = sampleRate;
    audio->name = "generated.wav";
    audio->analysis = std::move (analysis);
    return audio;
}

/** A stereo sine lane. */
inline LoadedAudio::Ptr sineLane (double frequency, double sampleRate, double seconds, float amplitude = 0.5f)
{
    return makeLane (TestSignals::sine (2, (int) std::lround (seconds * sampleRate), frequency, sampleRate, amplitude),
                     sampleRate);
}

/** A stereo lane that holds @p first for its first half and @p second after. */
inline LoadedAudio::Ptr twoToneLane (double first, double second, double sampleRate, double seconds, float amplitude = 0.5f)
{
    const auto total = (int) std::lround (seconds * sampleRate);
    auto buffer = TestSignals::sine (2, total, first, sampleRate, amplitude);
    const auto tail = TestSignals::sine (2, total - total / 2, second, sampleRate, amplitude);

    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, total / 2, tail, c, 0, tail.getNumSamples());

    return makeLane (std::move (buffer), sampleRate);
}

/** What a deck is asked to do, block after block. */
struct Request
{
    double masterBpm = 120.0;
    float sourceBpm = 120.0f;
    float semitones = 0.0f;
    bool keyLock = false;
    bool beatSync = false;
    bool playing = true;
    BeatSyncEngine::SyncMode mode = BeatSyncEngine::SyncMode::strict;
};

/** One deck, its lanes and a running transport (ppq advances with every
    rendered block at the master tempo). */
struct DeckRig
{
    DeckRig (double deviceRate, int blockSize, int channels, bool prepareDeck = true)
        : rate (deviceRate), block (blockSize), output (channels, blockSize)
    {
        if (prepareDeck)
            deck.prepare (deviceRate, blockSize, channels);
    }

    /** The block's plan from the current transport, numbers only (as the audio thread makes it). */
    WarpEngine::Plan plan() const
    {
        const auto& fullMix = lanes[0];
        static const TrackAnalysis none;
        const auto& analysis = fullMix != nullptr ? fullMix->analysis : none;
        const auto grid = BeatSyncEngine::makeGridView (analysis, request.sourceBpm, 0.0f, 0.0f,
                                                        BeatSyncEngine::TempoInterpretation::normal, request.mode);
        const TransportSync::Snapshot snapshot { request.masterBpm, request.playing, ppq };
        const auto trackRate = fullMix != nullptr ? fullMix->sampleRate : rate;
        const auto length = fullMix != nullptr ? (double) fullMix->buffer.getNumSamples() : 0.0;
        return engine.makePlan (snapshot, grid, trackRate, length, request.semitones, request.keyLock,
                                request.beatSync);
    }

    /** Publishes the lanes the test set into the deck, as the message
        thread would (each changed lane on its own). */
    void publishLanes()
    {
        for (int lane = 0; lane < DeckPlayer::numLanes; ++lane)
            if (deck.loadSlot (lane) != lanes[(size_t) lane])
                deck.storeSlot (lane, lanes[(size_t) lane]);
    }

    /** Renders one block of @p n samples (the block size by default) into output. */
    const juce::AudioBuffer<float>& render (int n = -1)
    {
        n = n < 0 ? block : n;
        output.setSize (output.getNumChannels(), n, false, false, true);
        output.clear();
        publishLanes();
        deck.servicePendingCue();
        const auto set = deck.readLanes();
        deck.renderBlock (plan(), set.get(), controls, play, output, n);

        if (request.playing)
            ppq += (double) n / rate * request.masterBpm / 60.0;

        return output;
    }

    /** Renders @p blocks blocks and returns them joined, one channel. */
    juce::AudioBuffer<float> renderJoined (int blocks, int channel = 0,
                                           const std::function<void (int)>& beforeBlock = {})
    {
        juce::AudioBuffer<float> joined (1, blocks * block);

        for (int b = 0; b < blocks; ++b)
        {
            if (beforeBlock)
                beforeBlock (b);

            render();
            joined.copyFrom (0, b * block, output, channel, 0, block);
        }

        return joined;
    }

    double rate;
    int block;
    WarpEngine engine;
    DeckPlayer deck;
    DeckPlayer::Lanes lanes;
    DeckPlayer::Controls controls;
    Request request;
    bool play = true; ///< the deck's "Play" switch
    double ppq = 0.0;
    juce::AudioBuffer<float> output;
};
} // namespace DeckTestSupport
