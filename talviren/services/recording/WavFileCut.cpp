#include "services/recording/WavFileCut.h"

namespace
{
int chunkId (const char* name) noexcept
{
    return (int) juce::ByteOrder::littleEndianInt (name);
}

/** Where a WAV file of these recorders keeps its audio and its sizes. */
struct WavHeader
{
    bool rf64 = false;
    int frameBytes = 0;
    juce::int64 dataStart = -1;     // first byte of the audio
    juce::int64 dataSizeAt = -1;    // the data chunk's 32-bit size
    juce::int64 ds64At = -1;        // RF64: the 64-bit RIFF and data sizes
    juce::int64 declaredBytes = -1; // the audio bytes the header declares

    bool valid() const noexcept { return dataStart > 0 && frameBytes > 0 && (! rf64 || ds64At > 0); }
};

WavHeader readWavHeader (const juce::File& file)
{
    WavHeader header;
    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return header;

    const auto form = in.readInt();
    header.rf64 = form == chunkId ("RF64");

    if (! header.rf64 && form != chunkId ("RIFF"))
        return header;

    in.readInt();

    if (in.readInt() != chunkId ("WAVE"))
        return header;

    juce::int64 dataBytes64 = -1;

    while (in.getPosition() + 8 <= in.getTotalLength() && in.getPosition() < 65536)
    {
        const auto at = in.getPosition();
        const auto id = in.readInt();
        const auto size = (juce::int64) (juce::uint32) in.readInt();

        if (id == chunkId ("ds64") && size >= 16)
        {
            header.ds64At = at + 8;
            in.readInt64();
            dataBytes64 = in.readInt64();
        }
        else if (id == chunkId ("fmt ") && size >= 16)
        {
            in.skipNextBytes (12);
            header.frameBytes = (int) (juce::uint16) in.readShort();
        }
        else if (id == chunkId ("data"))
        {
            header.dataSizeAt = at + 4;
            header.dataStart = at + 8;
            header.declaredBytes = header.rf64 ? dataBytes64 : size;
            break;
        }

        in.setPosition (at + 8 + size + (size & 1));
    }

    return header;
}
} // namespace

juce::int64 WavFileCut::framesDeclaredAndHeld (const juce::File& file)
{
    const auto header = readWavHeader (file);

    if (! header.valid() || header.declaredBytes < 0 || header.dataStart + header.declaredBytes > file.getSize())
        return -1;

    return header.declaredBytes / header.frameBytes;
}

juce::int64 WavFileCut::cutToFrames (const juce::File& file, juce::int64 maxFrames)
{
    const auto header = readWavHeader (file);

    if (! header.valid())
        return -1;

    const auto dataStart = header.dataStart;
    const auto frameBytes = (juce::int64) header.frameBytes;
    const auto fileBytes = file.getSize();
    auto frames = juce::jlimit<juce::int64> (0, juce::jmax<juce::int64> (0, maxFrames), (fileBytes - dataStart) / frameBytes);

    // A RIFF header counts in 32 bits.
    if (! header.rf64)
        frames = juce::jmin (frames, (0xffffffffLL - (dataStart - 8) - 1) / frameBytes);

    // Odd data takes a pad byte: one of the bytes of a frame cut through, or
    // else one frame fewer, so nothing has to grow.
    auto dataBytes = frames * frameBytes;

    if ((dataBytes & 1) != 0 && dataStart + dataBytes + 1 > fileBytes)
        dataBytes = --frames * frameBytes;

    const auto pad = dataBytes & 1;
    const auto end = dataStart + dataBytes + pad;

    juce::FileOutputStream out (file, 0);

    if (out.failedToOpen())
        return -1;

    // The header first, in place: should the cut itself fail, the file still
    // declares only audio it holds.
    auto ok = true;

    if (pad != 0)
        ok = out.setPosition (end - 1) && out.writeByte (0);

    if (header.rf64)
    {
        ok = ok && out.setPosition (header.ds64At) && out.writeInt64 (end - 8) && out.writeInt64 (dataBytes);
    }
    else
    {
        ok = ok && out.setPosition (4) && out.writeInt ((int) (juce::uint32) (end - 8)) && out.setPosition (header.dataSizeAt)
             && out.writeInt ((int) (juce::uint32) dataBytes);
    }

    if (! ok)
        return -1;

    // Then the cut, forced to disk (truncate() syncs first, flush() after)
    // before anyone is told what the file holds.
    out.setPosition (end);
    out.truncate();
    out.flush();
    return frames;
}
