/*
 * Answers questions about a file from its bytes and its file-system entry, before any decoder
 * reads it. It finds where a WAV's or AIFF's samples start and bounds how many frames a compressed
 * file of a given size can hold. It also tells which family a format belongs to, whether the first
 * bytes match that format, why a path is not a regular file, and whether an Ogg stream stops
 * before its last page. The functions keep no state. Those that take a stream leave it wherever
 * they stopped reading, so callers must set the position again afterwards.
 */
#include "engine/loading/AudioFileProbe.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace AudioFileProbe
{
juce::int64 sampleDataStart (juce::InputStream& in)
{
    char head[12] {};

    // A stream shorter than the 12-byte RIFF or FORM preamble gives 0, so the whole file then
    // counts as data.
    if (! in.setPosition (0) || in.read (head, 12) != 12)
        return 0;

    const auto is = [] (const char* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; };
    const bool riff = (is (head, "RIFF") || is (head, "RF64") || is (head, "BW64")) && is (head + 8, "WAVE");
    const bool aiff = is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC"));

    if (! riff && ! aiff)
        return 0;

    const auto total = in.getTotalLength();
    juce::int64 position = 12;

    // A header of a few chunks; a file of thousands of tiny ones is not worth walking.
    for (int chunk = 0; chunk < 4096 && position + 8 <= total; ++chunk)
    {
        char id[4] {};

        if (! in.setPosition (position) || in.read (id, 4) != 4)
            return 0;

        // Chunk sizes are unsigned 32-bit numbers, little-endian in RIFF and big-endian in AIFF.
        // Widening through uint32 keeps a size with its top bit set positive, so position only
        // ever moves forward.
        const auto size = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());

        // A data chunk's samples start right after its 8-byte id and size.
        if (riff && is (id, "data"))
            return position + 8;

        // SSND holds a 4-byte offset and a 4-byte block size before its samples. Its samples
        // therefore start at position + 8 + 8 + offset, and the offset is read straight after the
        // size.
        if (aiff && is (id, "SSND"))
            return position + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian(); // offset, then block size

        // Chunks are padded to an even length. For example, a 7-byte chunk at position 12 moves
        // position to 12 + 8 + 7 + 1 = 28.
        position += 8 + size + (size & 1);
    }

    return 0;
}

juce::int64 maxFramesIn (juce::AudioFormat& format, juce::int64 fileBytes)
{
    constexpr juce::int64 flacFramesPerByte = 65536 / 8;
    constexpr juce::int64 vorbisFramesPerByte = 4096;
    constexpr juce::int64 mp3FramesPerByte = 1152 / 4;

    const auto perByte = dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr      ? flacFramesPerByte
                       : dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr ? vorbisFramesPerByte
                       : dynamic_cast<juce::MP3AudioFormat*> (&format) != nullptr       ? mp3FramesPerByte
                                                                                        : (juce::int64) -1;

    if (perByte < 0)
        return -1;

    // The product is clamped to the int64 maximum instead of overflowing. A huge byte count still
    // gives a bound, and 1000 bytes of MP3 give 1000 * 288 = 288000 frames.
    return fileBytes > std::numeric_limits<juce::int64>::max() / perByte ? std::numeric_limits<juce::int64>::max()
                                                                         : fileBytes * perByte;
}

bool isUncompressed (juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr;
}

bool isMp3 (juce::AudioFormat& format)
{
    return dynamic_cast<juce::MP3AudioFormat*> (&format) != nullptr;
}

bool searchesWholeFile (juce::AudioFormat& format)
{
    return dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr || dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr;
}

bool isCompressed (juce::AudioFormat& format)
{
    return isMp3 (format) || searchesWholeFile (format);
}

bool startsLike (juce::AudioFormat& format, const char* head, int bytes)
{
    const auto is = [&] (int at, const char* id) { return bytes >= at + 4 && std::memcmp (head + at, id, 4) == 0; };
    const auto id3 = bytes >= 3 && std::memcmp (head, "ID3", 3) == 0;

    if (dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr)
        return (is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE");

    if (dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
        return is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));

    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr)
        return is (0, "fLaC") || id3;

    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
        return is (0, "OggS");

    // An MP3 may start with an ID3v2 tag, or with the 11 set sync bits that begin an MPEG frame
    // header.
    if (isMp3 (format))
        return id3 || (bytes >= 2 && (juce::uint8) head[0] == 0xff && ((juce::uint8) head[1] & 0xe0) == 0xe0);

    return false;
}

juce::String whyNotAFile (const juce::File& file)
{
    struct stat info {};

    // An empty path is reported as not found before stat is asked about it.
    if (file.getFullPathName().isEmpty())
        return "not found";

    // stat follows links, so a link to a regular file passes. A missing path, or one running
    // through a non-directory, is "not found"; any other failure is "it cannot be opened".
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "not found" : "it cannot be opened";

    if (S_ISDIR (info.st_mode))
        return "it is a folder";

    return S_ISREG (info.st_mode) ? juce::String() : "it is not a regular file";
}

bool oggEndsEarly (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    const auto tailStart = juce::jmax ((juce::int64) 0, total - 65536);

    juce::MemoryBlock tail;

    if (! in.setPosition (tailStart) || in.readIntoMemoryBlock (tail) <= 0)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto size = (juce::int64) tail.getSize();

    // Scans backward from the last offset where a 27-byte page header fits, so the first match is
    // the file's last page. A match needs the capture pattern and stream structure version 0.
    for (auto at = size - 27; at >= 0; --at)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;

        // Byte 26 counts the lacing values that follow, and their sum is the body's size. For
        // example, values 255 and 10 make a page of 27 + 2 + 265 = 294 bytes.
        const int segments = bytes[at + 26];

        if (at + 27 + segments > size)
            return true;

        juce::int64 pageBytes = 27 + segments;

        for (int i = 0; i < segments; ++i)
            pageBytes += bytes[at + 27 + i];

        if (at + pageBytes > size)
            return true; // the end cuts the last page

        // Bit 2 of the header-type byte marks the stream's end.
        return (bytes[at + 5] & 4) == 0; // a whole last page that does not end the stream
    }

    // A tail with no page header found is not reported as ending early.
    return false;
}
} // namespace AudioFileProbe
