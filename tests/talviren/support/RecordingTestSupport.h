#pragma once

// Helpers of the recording tests: reading back WAV files and output streams
// that stand for a slow, stalled or failing disk.

#include "services/io/CheckedFileStream.h"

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

/** A reader of a WAV file, or nullptr when it does not read as one. */
inline std::unique_ptr<juce::AudioFormatReader> openWav (const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader> (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));
}

inline WavContents readWav (const juce::File& file)
{
    WavContents contents;
    const auto reader = openWav (file);

    if (reader == nullptr)
        return contents;

    contents.valid = true;
    contents.sampleRate = reader->sampleRate;
    contents.bitsPerSample = (int) reader->bitsPerSample;
    contents.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&contents.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return contents;
}

/** Where a WAV file's audio data starts and how long its header says it is. */
struct WavLayout
{
    bool valid = false;
    bool rf64 = false;
    juce::int64 dataStart = 0;
    juce::int64 declaredFrames = 0;
    juce::int64 heldFrames = 0;
    int frameBytes = 0;
    /** The sizes the header gives: the data chunk's and the RIFF form's. */
    juce::int64 declaredBytes = 0;
    juce::int64 riffBytes = 0;
};

inline WavLayout layoutOf (const juce::File& file)
{
    WavLayout layout;
    juce::MemoryBlock head;

    if (auto in = file.createInputStream())
        in->readIntoMemoryBlock (head, 4096);

    juce::MemoryInputStream in (head, false);
    const auto riff = in.readInt();
    layout.rf64 = riff == (int) juce::ByteOrder::littleEndianInt ("RF64");

    if (! layout.rf64 && riff != (int) juce::ByteOrder::littleEndianInt ("RIFF"))
        return layout;

    layout.riffBytes = (juce::int64) (juce::uint32) in.readInt();
    in.readInt(); // "WAVE"

    juce::int64 dataBytes64 = -1;
    int frameBytes = 0;

    while (! in.isExhausted())
    {
        const auto id = in.readInt();
        const auto size = (juce::uint32) in.readInt();
        const auto start = in.getPosition();

        if (id == (int) juce::ByteOrder::littleEndianInt ("ds64"))
        {
            layout.riffBytes = in.readInt64();
            dataBytes64 = in.readInt64();
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("fmt "))
        {
            in.skipNextBytes (12);
            frameBytes = in.readShort();
        }
        else if (id == (int) juce::ByteOrder::littleEndianInt ("data"))
        {
            if (frameBytes <= 0)
                return layout;

            layout.valid = true;
            layout.dataStart = start;
            layout.declaredBytes = layout.rf64 ? dataBytes64 : (juce::int64) size;
            layout.declaredFrames = layout.declaredBytes / frameBytes;
            layout.frameBytes = frameBytes;
            layout.heldFrames = (file.getSize() - start) / frameBytes;
            return layout;
        }

        in.setPosition (start + size + (size & 1));
    }

    return layout;
}

/** Whether the header of @p file declares exactly the audio it holds: whole
    frames, the data chunk ending the file (with its pad byte when odd) and
    the RIFF size covering the rest, so no reader finds an early end. */
inline bool headerMatchesFile (const juce::File& file)
{
    const auto layout = layoutOf (file);
    const auto size = file.getSize();

    return layout.valid && layout.declaredBytes % layout.frameBytes == 0
           && size == layout.dataStart + layout.declaredBytes + (layout.declaredBytes & 1)
           && layout.riffBytes == size - 8;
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
        /** The reason a failing write gives, as the system would (an errno; 0: none). */
        std::atomic<int> errorCode { 0 };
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
        {
            if (const auto code = controls.errorCode.load(); code != 0)
                noteFailure (code);

            return false;
        }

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
