#pragma once

#include <juce_core/juce_core.h>

/** Surgery on the WAV files the recorders write (24-bit PCM, RIFF or RF64
    with its ds64 chunk): reading where the header keeps the audio and its
    sizes, and cutting a file back to the whole frames it holds after a
    failed write. Any thread but the audio thread; file I/O only. */
struct WavFileCut
{
    /** Cuts @p file to at most @p maxFrames whole frames (fewer when it
        holds fewer: a frame cut through by a failed write is dropped) and
        makes its header declare exactly those (RIFF, or RF64 with its ds64
        chunk), then forces it to disk. Shrinks only, so it works on a full
        disk. The header is rewritten before the file is shortened, so a cut
        that fails still leaves a file that declares only what it holds.
        @returns the frames the file now holds; -1 when it is not such a WAV
                 file or could not be changed */
    static juce::int64 cutToFrames (const juce::File& file, juce::int64 maxFrames);

    /** The frames @p file's header declares when the file holds them all;
        -1 otherwise (not such a WAV file, or its header promises more). */
    static juce::int64 framesDeclaredAndHeld (const juce::File& file);
};
