#pragma once

#include <juce_core/juce_core.h>

/** How much audio an MPEG audio file (layers I to III, MPEG 1, 2 and 2.5)
    really holds, found by walking its frame headers.

    JUCE's MP3 reader takes a file's length from its Xing or Info frame, or
    estimates it from the file's size and its first frame, and reads past the
    real end as silence: a copy that stopped a third of the way would load
    whole, two thirds of it silent. An MPEG-2 file's frames hold 576 samples
    where the reader counts 1152. Walking the frames tells what decodes:
    whole frames only, a frame cut by the end of the file not counted.

    The walk follows the decoder: after an ID3v2 tag, it looks for a frame
    header within 32 KiB, as JUCE's reader does, and again wherever a header
    is not where the last frame ended (junk between frames, a tag at the end).

    JUCE's decoder does not read the LAME tag: it gives the encoder's delay
    as audio. The scan reads it (musicStart, musicEnd), so that the file
    loads from its first real sample, as the WAV it was made from: a cue
    point, a loop or a grid set on one falls on the same music on the other.
*/
struct Mp3Frames
{
    /** Samples per channel in the whole frames the file holds; -1 when it
        cannot be told (no frame header found, or a free-format stream,
        whose frames have no size in their headers). The Xing or Info frame
        holds no audio and is not counted. */
    juce::int64 samplesHeld = -1;

    /** Samples per channel the Xing or Info frame declares; -1 without one.
        With a LAME tag, the music's own length: the frames' samples less the
        encoder's delay and padding. */
    juce::int64 samplesDeclared = -1;

    /** Where the music starts in what decodes: the encoder's delay a LAME
        tag gives (LAME, or ffmpeg's copy of its tag) plus the decoder's own
        (decoderDelay); 0 without such a tag, when nothing tells the delay.
        The encoder puts its delay of silence (576 samples for LAME) before
        the first sample it was given, and the decoder's filterbank adds its
        own: the music starts 1105 samples into a LAME file at any rate. */
    juce::int64 musicStart = 0;

    /** One past the music's last sample in what decodes: the tag's length
        after musicStart, or samplesHeld when the file holds less (cut short)
        or has no such tag. The encoder pads the last frame. */
    juce::int64 musicEnd = -1;

    /** Samples the decoder's synthesis filterbank puts before what it was
        given (JUCE's decoder, like every one derived from mpglib). */
    static constexpr int decoderDelay = 529;

    /** True when the file ends inside a frame: a copy or download that
        stopped (a whole file ends where its last frame, or a tag, ends). */
    bool endsInsideAFrame = false;

    /** Samples per channel in one frame of this file (384, 576 or 1152). */
    int samplesPerFrame = 1152;

    /** Walks @p in from its start; the stream's position is left anywhere. */
    static Mp3Frames scan (juce::InputStream& in);
};
