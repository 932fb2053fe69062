#pragma once

// The engine the engine benchmarks run: four decks of five generated lanes
// each, all playing 5 % faster than their tracks (126 against 120 BPM).

#include "engine/MainPluginProcessor.h"

#include <array>
#include <cmath>
#include <memory>

namespace EngineBenchRig
{
inline constexpr double deviceRate = 44100.0;
inline constexpr float masterBpm = 126.0f;
inline constexpr float trackBpm = 120.0f;
inline constexpr int numDecks = MainPluginProcessor::numDecks;
inline constexpr int numLanes = MainPluginProcessor::numLanes;

/** Ten seconds of a tone with a little noise, stereo. */
inline std::shared_ptr<LoadedAudio> generatedLane (double frequency, juce::Random& random)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->sampleRate = deviceRate;
    audio->analysis.bpm = trackBpm;
    audio->buffer.setSize (2, (int) deviceRate * 10);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio->buffer.getNumSamples(); ++i)
            audio->buffer.setSample (c, i, 0.15f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / deviceRate)
                                               + 0.02f * (random.nextFloat() - 0.5f));

    return audio;
}

/** Twenty lanes: five per deck, each deck in its own tones. */
inline const std::array<DeckPlayer::Lanes, numDecks>& decksOfLanes()
{
    static const auto lanes = []
    {
        std::array<DeckPlayer::Lanes, numDecks> result;
        juce::Random random (5);

        for (int d = 0; d < numDecks; ++d)
            for (int lane = 0; lane < numLanes; ++lane)
                result[(size_t) d][(size_t) lane] = generatedLane (55.0 * (lane + 1) * (1.0 + 0.1 * d), random);

        return result;
    }();

    return lanes;
}

inline void setPlain (MainPluginProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A prepared engine with every deck loaded and playing, its decks
    rendered in parallel (the default) or serially. */
struct EngineRun
{
    EngineRun (int blockSize, bool keyLock, bool parallelDecks = true) : buffer (2, blockSize)
    {
        processor.setParallelDeckRendering (parallelDecks);
        processor.prepareToPlay (deviceRate, blockSize);
        setPlain (processor, "masterBpm", masterBpm);

        for (int d = 0; d < numDecks; ++d)
        {
            const auto id = "deck" + EngineParameters::deckLetter (d);

            for (int lane = 0; lane < numLanes; ++lane)
                processor.publishDeckAudio (d, lane, decksOfLanes()[(size_t) d][(size_t) lane]);

            setPlain (processor, id + "Play", 1.0f);
            setPlain (processor, id + "Bpm", trackBpm);
            setPlain (processor, id + "KeyLock", keyLock ? 1.0f : 0.0f);
        }

        // The stretchers' start-up latency is not the steady cost.
        for (int b = 0; b < 64; ++b)
            renderBlock();
    }

    void renderBlock()
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }

    MainPluginProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

} // namespace EngineBenchRig
