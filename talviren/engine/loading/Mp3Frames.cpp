#include "engine/loading/Mp3Frames.h"

#include <cstring>

namespace
{
/** What a frame header says; size 0 for a header that is not one. */
struct FrameHeader
{
    int version = 0;  ///< 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5 (the header's bits)
    int layer = 0;    ///< 1..3
    int rateIndex = 0;
    int size = 0;     ///< bytes, header included; 0 when invalid or free format
    int samples = 0;  ///< samples per channel
    bool mono = false;

    bool sameStreamAs (const FrameHeader& other) const noexcept
    {
        return version == other.version && layer == other.layer && rateIndex == other.rateIndex;
    }
};

FrameHeader parse (juce::uint32 h) noexcept
{
    FrameHeader f;

    if ((h & 0xffe00000u) != 0xffe00000u)
        return f;

    const auto version = (int) ((h >> 19) & 3);
    const auto layerBits = (int) ((h >> 17) & 3);
    const auto bitrateIndex = (int) ((h >> 12) & 15);
    const auto rateIndex = (int) ((h >> 10) & 3);

    if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3 || (h & 3) == 2)
        return f;

    static constexpr int kbps[2][3][15] = {
        { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },    // MPEG 1, layer I
          { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },       // layer II
          { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },      // layer III
        { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },       // MPEG 2 and 2.5, layer I
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },            // layers II and III
          { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
    };

    // By the header's version bits: MPEG 2.5, reserved, MPEG 2, MPEG 1.
    static constexpr int rates[4][3] = { { 11025, 12000, 8000 }, { 0, 0, 0 }, { 22050, 24000, 16000 }, { 44100, 48000, 32000 } };

    const bool mpeg1 = version == 3;
    const auto rate = rates[version][rateIndex];

    f.version = version;
    f.layer = 4 - layerBits;
    f.rateIndex = rateIndex;
    f.mono = ((h >> 6) & 3) == 3;

    const auto bitrate = kbps[mpeg1 ? 0 : 1][f.layer - 1][bitrateIndex] * 1000;
    const auto padding = (int) ((h >> 9) & 1);

    if (f.layer == 1)
    {
        f.samples = 384;
        f.size = bitrate > 0 ? (12 * bitrate / rate + padding) * 4 : 0;
    }
    else
    {
        const bool halfFrames = f.layer == 3 && ! mpeg1;
        f.samples = halfFrames ? 576 : 1152;
        f.size = bitrate > 0 ? (halfFrames ? 72 : 144) * bitrate / rate + padding : 0;
    }

    return f;
}

/** The decoder looks this far for the next header, and no further. */
constexpr int syncSearchBytes = 32768;

/** Moves @p in to the next header of a stream like @p like (any stream when
    its size is 0) within syncSearchBytes and returns it; size 0 when there
    is none. */
FrameHeader findHeader (juce::InputStream& in, const FrameHeader& like)
{
    const auto start = in.getPosition();
    juce::uint32 word = 0;

    for (int read = 0; read < syncSearchBytes + 4; ++read)
    {
        char byte = 0;

        if (in.read (&byte, 1) != 1)
            return {};

        word = (word << 8) | (juce::uint8) byte;

        if (read < 3)
            continue;

        const auto header = parse (word);

        if (header.size > 0 && (like.size == 0 || header.sameStreamAs (like)))
        {
            in.setPosition (start + read - 3);
            return header;
        }
    }

    return {};
}

/** Skips an ID3v2 tag at the stream's position, as JUCE's reader does. */
void skipId3 (juce::InputStream& in)
{
    const auto start = in.getPosition();
    juce::uint8 tag[10] {};

    if (in.read (tag, 10) == 10 && tag[0] == 'I' && tag[1] == 'D' && tag[2] == '3' && tag[4] != 0xff
        && ((tag[6] | tag[7] | tag[8] | tag[9]) & 0x80) == 0)
    {
        const auto length = ((juce::int64) tag[6] << 21) | ((juce::int64) tag[7] << 14) | ((juce::int64) tag[8] << 7) | (juce::int64) tag[9];
        in.setPosition (start + 10 + length);
        return;
    }

    in.setPosition (start);
}

/** What a Xing or Info frame says. */
struct XingTag
{
    juce::int64 frames = -1; ///< the frame count; 0 when it gives none, -1 when the frame is not one
    int delay = -1;          ///< the encoder's delay and padding from a LAME tag; -1 without one
    int padding = -1;
};

/** Reads the Xing or Info frame (and the LAME tag after it) starting at
    @p frame. JUCE's reader knows them in layer III only. */
XingTag readXing (const FrameHeader& header, const juce::uint8* frame, int bytes)
{
    XingTag result;

    if (header.layer != 3)
        return result;

    const auto at = 4 + (header.version == 3 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17));

    if (at + 12 > bytes)
        return result;

    const auto* tag = frame + at;
    const bool xing = std::memcmp (tag, "Xing", 4) == 0 || std::memcmp (tag, "Info", 4) == 0;

    if (! xing)
        return result;

    const auto flags = juce::ByteOrder::bigEndianInt (tag + 4);
    result.frames = (flags & 1) != 0 ? (juce::int64) juce::ByteOrder::bigEndianInt (tag + 8) : 0;

    // The LAME tag follows the fields the flags announce (frames, bytes,
    // seek table, quality); its delay and padding are two 12-bit numbers 21
    // bytes in.
    const auto lameAt = at + 8 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0)
                      + ((flags & 8) != 0 ? 4 : 0);

    if (lameAt + 24 > bytes)
        return result;

    const auto* lame = frame + lameAt;

    if (std::memcmp (lame, "LAME", 4) != 0 && std::memcmp (lame, "Lavc", 4) != 0 && std::memcmp (lame, "Lavf", 4) != 0)
        return result;

    result.delay = (lame[21] << 4) | (lame[22] >> 4);
    result.padding = ((lame[22] & 0x0f) << 8) | lame[23];
    return result;
}
} // namespace

Mp3Frames Mp3Frames::scan (juce::InputStream& source)
{
    Mp3Frames result;

    if (! source.setPosition (0))
        return result;

    juce::BufferedInputStream in (source, 65536);
    const auto total = in.getTotalLength();

    skipId3 (in);
    const auto first = findHeader (in, {});

    if (first.size == 0)
        return result;

    result.samplesPerFrame = first.samples;
    juce::int64 frames = 0;
    auto position = in.getPosition();
    auto header = first;
    bool isFirst = true;
    XingTag xing;

    for (;;)
    {
        // A frame the file's end cuts through decodes from what the decoder
        // held before: not audio of this file.
        if (position + header.size > total)
        {
            result.endsInsideAFrame = true;
            break;
        }

        if (isFirst)
        {
            juce::uint8 bytes[200] {};
            const auto got = in.read (bytes, juce::jmin ((int) sizeof (bytes), header.size));

            if (xing = readXing (header, bytes, got); xing.frames >= 0)
            {
                if (xing.frames > 0)
                    result.samplesDeclared = xing.frames * header.samples;

                --frames; // holds no audio
            }

            isFirst = false;
        }

        ++frames;
        position += header.size;

        if (position + 4 > total || ! in.setPosition (position))
            break;

        header = findHeader (in, first);

        if (header.size == 0)
            break;

        position = in.getPosition();
    }

    result.samplesHeld = juce::jmax ((juce::int64) 0, frames) * first.samples;
    result.musicEnd = result.samplesHeld;

    // A tag whose delay and padding do not fit in its frames is not believed.
    if (const auto music = result.samplesDeclared - xing.delay - xing.padding;
        xing.delay >= 0 && xing.padding >= 0 && result.samplesDeclared > 0 && music > 0)
    {
        result.samplesDeclared = music;
        result.musicStart = xing.delay + decoderDelay;
        result.musicEnd = juce::jmin (result.samplesHeld, result.musicStart + music);
    }

    return result;
}
