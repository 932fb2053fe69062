// Loading a file whose header claims far more than it holds: the decode
// costs what the file holds (a fraction of a millisecond here), never what
// its header promises (a 4 GB claim once took seconds and gigabytes).

#include "engine/loading/AudioFileLoader.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
/** A WAV of 0.1 s of 16-bit stereo tone whose data chunk claims 4 GB. */
juce::File writeClaimingFourGigabytes (const juce::File& file)
{
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> audio (2, 4410);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate));

    file.deleteFile();
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 2, 16, {}, 0));

        if (writer == nullptr)
            return {};

        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const std::string_view bytes (static_cast<const char*> (data.getData()), data.getSize());
    const auto chunk = bytes.find ("data");

    if (chunk == std::string_view::npos)
        return {};

    juce::FileOutputStream out (file);
    out.setPosition ((juce::int64) chunk + 4);
    out.writeInt ((int) 0xfffffff0u);
    return file;
}

void loadOfAShortFileClaimingFourGigabytes (benchmark::State& state)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool pool (1);
    AudioFileLoader loader (formats, pool);

    const juce::TemporaryFile temporary (".wav");
    const auto file = writeClaimingFourGigabytes (temporary.getFile());
    const auto neverExit = [] { return false; };
    int frames = 0;

    for (auto _ : state)
    {
        const auto audio = loader.decode (file, neverExit);
        frames = audio != nullptr ? audio->buffer.getNumSamples() : -1;
        benchmark::DoNotOptimize (frames);
    }

    state.counters["frames_loaded"] = frames;
    state.counters["file_bytes"] = (double) file.getSize();
}
} // namespace

BENCHMARK (loadOfAShortFileClaimingFourGigabytes)->Unit (benchmark::kMillisecond);
