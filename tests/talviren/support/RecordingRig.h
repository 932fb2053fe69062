#pragma once

// The application's processor with its media services (the recorders, the
// event log), as the application builds it, prepared for recording tests: blocks rendered on demand,
// the take's events and files at hand.

#include "talviren/support/RecordingTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "engine/MainPluginProcessor.h"
#include "services/MediaServices.h"

#include <gtest/gtest.h>

namespace RecordingTest
{
/** A full-mix record of @p seconds of a quiet tone, named @p path. */
inline LoadedAudio::Ptr trackAt (const juce::String& path, double seconds = 4.0, double rate = 44100.0)
{
    auto audio = std::make_shared<LoadedAudio>();
    audio->sampleRate = rate;
    audio->path = path;
    audio->name = juce::File (path).getFileName();
    audio->buffer.setSize (2, (int) (seconds * rate));

    for (int i = 0; i < audio->buffer.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio->buffer.setSample (c, i, 0.2f * (float) std::sin (0.05 * i + c));

    return audio;
}

struct RecordingRig
{
    static constexpr double rate = 44100.0;
    static constexpr int blockSize = 128;

    RecordingRig()
        : processor (std::make_unique<MainPluginProcessor> (std::make_unique<MediaServices>())),
          media (dynamic_cast<MediaServices&> (processor->getServices())),
          buffer (2, blockSize)
    {
        processor->prepareToPlay (rate, blockSize);
    }

    /** Renders @p blocks blocks with a quiet ramp on the microphone; returns
        the output of every block, channel by channel, appended to @p rendered. */
    void render (int blocks, juce::AudioBuffer<float>* rendered = nullptr)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.001f * (float) ((i + c) % 7));

            processor->processBlock (buffer, midi);

            if (rendered != nullptr)
            {
                const auto at = rendered->getNumSamples();
                rendered->setSize (2, at + blockSize, true);

                for (int c = 0; c < 2; ++c)
                    rendered->copyFrom (c, at, buffer, c, 0, blockSize);
            }
        }
    }

    void set (const juce::String& id, float value) { TalvirenTest::setPlain (*processor, id, value); }

    /** The current or last take's events, as the performance recorder holds them. */
    std::vector<PerformanceEvent> events() const { return media.getRecording().performanceRecorder.getEvents(); }

    TalvirenTest::ScratchFolder scratch; // outlives the processor, which may still finish a take
    std::unique_ptr<MainPluginProcessor> processor;
    MediaServices& media;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};
} // namespace RecordingTest
