#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** What a file tells about itself before any decoder reads it: whether it is
    a file at all, whether it starts the way its format's files do, where its
    samples start and how many it can hold, and whether an Ogg stream ends
    early. The loader asks these to refuse, bound and trim what it decodes. */
namespace AudioFileProbe
{
/** Where the sample data of a WAV (RIFF, RF64 or BW64) or an AIFF (or AIFC)
    file starts, in bytes from the file's start: the header's chunks are
    walked up to the data chunk. 0 when it cannot be told (the whole file
    then counts as data, still a bound on what it holds). */
juce::int64 sampleDataStart (juce::InputStream& in);

/** The most sample frames a compressed file of @p fileBytes bytes can hold
    in @p format, from the smallest frame or packet its coding allows; -1
    for a format with no such bound known here. Generous: a real file never
    comes near it, while a header claiming far more is plainly false.
    - FLAC: a frame holds at most 65536 frames and takes at least 12 bytes
      (header, a constant subframe, CRC); 8 are counted, for margin.
    - Ogg Vorbis: a packet gives at most 4096 frames (half of two blocks of
      8192) and takes at least 2 bytes (its lacing value and one byte).
    - MP3 (layers I to III, MPEG 1, 2 and 2.5): a frame gives at most 1152
      frames and takes at least its 4-byte header. */
juce::int64 maxFramesIn (juce::AudioFormat& format, juce::int64 fileBytes);

/** WAV or AIFF: a header that says where the samples start and how many. */
bool isUncompressed (juce::AudioFormat& format);

/** JUCE's MPEG audio reader. */
bool isMp3 (juce::AudioFormat& format);

/** FLAC and Ogg Vorbis: their libraries look through a whole file for
    their first frame or page, and their readers pad a stream that ends
    early with silence. */
bool searchesWholeFile (juce::AudioFormat& format);

/** MP3, FLAC or Ogg Vorbis: a length that only decoding can confirm. */
bool isCompressed (juce::AudioFormat& format);

/** Whether a file whose first bytes are @p head starts the way files of
    @p format do (false for formats not known here). FLAC may follow an
    ID3v2 tag, MP3 an ID3v2 tag or a frame header. */
bool startsLike (juce::AudioFormat& format, const char* head, int bytes);

/** Why @p file cannot be decoded as a file at all; empty for a regular
    file (or a link to one). A FIFO or a device named like an audio file
    would block or never end when read. */
juce::String whyNotAFile (const juce::File& file);

/** Whether an Ogg file stops inside its stream: its last page is cut by
    the file's end, or the last whole page does not end the stream (a whole
    file's last page carries the end-of-stream flag). Pages are at most
    65307 bytes, so the last one starts in the file's last 64 KiB. */
bool oggEndsEarly (juce::InputStream& in);
} // namespace AudioFileProbe
