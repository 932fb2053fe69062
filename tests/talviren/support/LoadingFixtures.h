#pragma once

// Files for the loading tests: audio written in every format the decks read,
// WAV headers that promise more than their files hold, bytes patched in
// place; and the fixture that writes them into a scratch folder.

#include "talviren/signals/MusicSignals.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string_view>

namespace LoadingFixtures
{
using namespace TalvirenTest;

inline const std::function<bool()> neverExit = [] { return false; };

/** Writes @p audio to @p file and returns the file. */
inline juce::File writeFixture (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    EXPECT_TRUE (TestSignals::writeAudioFile (file, audio, rate)) << file.getFullPathName();
    return file;
}

/** A WAV header whose data chunk claims @p dataBytes while the file holds
    only @p bytesHeld bytes of samples. */
inline juce::File writeLyingWav (const juce::File& file, juce::uint32 dataBytes, int channels, int bits, int bytesHeld = 64)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) 0xfffffff0u);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);

    for (int i = 0; i < bytesHeld; ++i)
        out.writeByte ((char) (i * 3));

    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** Writes @p audio with @p format at @p bits per sample into @p file. */
inline juce::File writeWith (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    EXPECT_NE (writer, nullptr) << file.getFullPathName();

    if (writer != nullptr)
    {
        stream.release(); // the writer owns the stream now
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
    }

    return file;
}

/** The MP3 files kept with the tests (no MP3 writer here), encoded by lame
    3.100:
    - "groove-mpeg1-44k.mp3", "groove-mpeg2-22k.mp3": 6 s of clicks over a
      220 Hz tone, mono. MPEG 1 layer III at 44.1 kHz and 56 kbit/s with its
      Info frame and LAME tag; MPEG 2 at 22.05 kHz and 24 kbit/s, whose
      frames are too small for one.
    - "bursts-lame-44k.mp3": mp3Bursts() (16-bit WAV, 44.1 kHz, mono)
      through `lame -b 64 -m m`: MPEG 1 at 64 kbit/s, Info frame and LAME
      tag (576 samples of delay, 1242 of padding). */
inline juce::File mp3Fixture (const char* name)
{
    return juce::File (KELVORA_TALVIREN_AUDIO_FIXTURES).getChildFile (name);
}

/** 1.5 s at 44.1 kHz, mono: decaying tone bursts at uneven times, each at
    its own pitch, so that one alignment of a copy matches it best. */
inline juce::AudioBuffer<float> mp3Bursts()
{
    constexpr double rate = 44100.0;
    constexpr double onsets[] { 0.10, 0.23, 0.41, 0.52, 0.77, 0.95, 1.13, 1.31 };
    juce::AudioBuffer<float> audio (1, (int) (1.5 * rate));

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        double x = 0.0;

        for (int k = 0; k < (int) std::size (onsets); ++k)
            if (const auto t = i / rate - onsets[k]; t >= 0.0)
                x += 0.5 * std::exp (-t / 0.02) * std::sin (juce::MathConstants<double>::twoPi * (300.0 + 170.0 * k) * t);

        audio.setSample (0, i, (float) x);
    }

    return audio;
}

/** Copies the first @p bytes of @p source into @p target. */
inline juce::File copyFirstBytes (const juce::File& source, const juce::File& target, juce::int64 bytes)
{
    juce::MemoryBlock data;
    EXPECT_TRUE (source.loadFileAsData (data));
    target.replaceWithData (data.getData(), (size_t) juce::jmin ((juce::int64) data.getSize(), bytes));
    return target;
}

/** Where the 4-byte chunk identifier @p id first appears in @p file. */
inline juce::int64 offsetOf (const juce::File& file, const char* id)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    const std::string_view bytes (static_cast<const char*> (data.getData()), data.getSize());
    const auto at = bytes.find (std::string_view (id, 4));
    EXPECT_NE (at, std::string_view::npos) << id;
    return (juce::int64) at;
}

/** Overwrites the bytes at @p offset of @p file with @p bytes. */
inline void patch (const juce::File& file, juce::int64 offset, std::initializer_list<juce::uint8> bytes)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.setPosition (offset));

    for (const auto b : bytes)
        out.writeByte ((char) b);
}

struct LoadingTest : ::testing::Test
{
    ScratchFolder scratch;
    const double rate = 44100.0;

    juce::File clickFile (const juce::String& name, double bpm, double seconds = 8.0)
    {
        return writeFixture (scratch.file (name), MusicSignals::clickTrack (bpm, rate, seconds), rate);
    }

    juce::File toneFile (const juce::String& name, double seconds = 2.0)
    {
        return writeFixture (scratch.file (name), TestSignals::sine (2, (int) (seconds * rate), 330.0, rate, 0.3f), rate);
    }
};
} // namespace LoadingFixtures
