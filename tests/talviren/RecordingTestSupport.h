#pragma once

// Helpers of the recording tests: reading back WAV files and output streams
// that stand for a slow, stalled or failing disk.

#include "services/CheckedFileStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <thread>

namespace RecordingTest
{
/** A WAV file as read back. */
struct WavContents
{
    bool valid = false;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    juce::AudioBuffer<float> audio;
};

/** Every file and folder below @p folder, as paths relative to it, sorted. */
inline juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
        names.add (f.getRelativePathFrom (folder));

    names.sort (false);
    return names;
}

inline WavContents readWav (const juce::File& file)
{
    WavContents contents;
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return contents;

    contents.valid = true;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = (int) reader->bitsPerSample;
    contents.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&contents.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

/** One step of a 24-bit sample, with room for the rounding of the conversion. */
constexpr float tolerance24Bit = 2.0f / 8388608.0f;

/** A file stream whose writes a test can hold up, slow down or make fail. */
class ControlledStream final : public CheckedFileStream
{
public:
    struct Controls
    {
        /** While true, every write waits. */
        std::atomic<bool> stalled { false };
        /** Writes fail once this many bytes have been written (< 0: never). */
        std::atomic<juce::int64> failAfterBytes { -1 };
        /** Each write sleeps this long, in microseconds. */
        std::atomic<int> delayMicroseconds { 0 };
        /** Writes take as long as a disk of this many bytes per second needs (0: no limit). */
        std::atomic<double> bytesPerSecond { 0.0 };
        /** Each sync (fsync) takes this long, in ms. */
        std::atomic<int> syncDelayMs { 0 };
        std::atomic<juce::int64> bytesWritten { 0 };
        std::atomic<int> writesWaiting { 0 };
    };

    ControlledStream (const juce::File& target, Controls& c) : CheckedFileStream (target, 32768), controls (c) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (controls.stalled.load())
        {
            ++controls.writesWaiting;

            while (controls.stalled.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            --controls.writesWaiting;
        }

        if (const auto delay = controls.delayMicroseconds.load(); delay > 0)
            std::this_thread::sleep_for (std::chrono::microseconds (delay));

        if (const auto speed = controls.bytesPerSecond.load(); speed > 0.0)
            std::this_thread::sleep_for (std::chrono::duration<double> ((double) numBytes / speed));

        const auto limit = controls.failAfterBytes.load();

        if (limit >= 0 && controls.bytesWritten.load() + (juce::int64) numBytes > limit)
            return false;

        controls.bytesWritten += (juce::int64) numBytes;
        return CheckedFileStream::write (data, numBytes);
    }

    bool sync() override
    {
        if (const auto delay = controls.syncDelayMs.load(); delay > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (delay));

        return CheckedFileStream::sync();
    }

private:
    Controls& controls;
};

/** A stream factory for MasterRecorder that makes ControlledStreams. */
inline auto controlledStreams (ControlledStream::Controls& controls)
{
    return [&controls] (const juce::File& file) -> std::unique_ptr<CheckedFileStream>
    { return std::make_unique<ControlledStream> (file, controls); };
}
} // namespace RecordingTest
