#pragma once

#include "engine/handover/LoadedAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>

/** Decodes and analyses audio files on the load pool and hands the records
    to the message thread.

    A file is decoded whole (its first two channels at most), made safe to
    play (samples that are not finite become 0, magnitudes are held within
    sampleLimit) and analysed, off the audio thread. Only regular files are
    opened, and only files whose samples fit in memory are decoded.

    A file's header never decides alone how much memory its load takes (a
    cut-short download or a damaged or hostile header would claim
    gigabytes): see framesToDecode(). A file cut short loads the audio it
    holds, never its header's length padded with silence. Decoded samples
    share one memory budget (maxDecodedBytes()): a load is refused when what
    every decoded record still held (decks, pads, replaced records not yet
    freed, other loads) and its own samples would exceed it.

    A load into a slot says why it loaded nothing ("not found", "no format
    reads it", ...), so the performer can be told.

    A load into a slot (a deck lane or a pad, named by a number the caller
    chooses) supersedes the slot's earlier load: that job stops at its next
    look at its exit request and its completion never runs. Completions run
    on the message thread, and only while the loader exists.
*/
class AudioFileLoader
{
public:
    /** Receives a decoded record, or nullptr when nothing could be decoded
        (message thread). */
    using Callback = std::function<void (LoadedAudio::Ptr)>;

    /** Answers true when a decode should stop early. */
    using ExitCheck = std::function<bool()>;

    /** What a load came to. */
    struct Result
    {
        /** The decoded record; nullptr when nothing loaded. */
        LoadedAudio::Ptr audio;

        /** Without a record, why, in words for the performer: "not found",
            "it is a folder", "it is empty", "no format reads it", "cut short
            with nothing decodable", "too large for the memory left", ...;
            empty when the load was told to stop. */
        juce::String whyNothing;

        /** With a record: its file ends before its audio does (a copy or
            download that stopped), and the record holds what decoded. */
        bool cutShort = false;

        /** With a record cut short: the length its header declared, in
            sample frames; 0 when the file declares none (Ogg Vorbis, MP3
            without a Xing or Info frame). */
        juce::int64 framesDeclared = 0;
    };

    /** Receives what a slot's load came to (message thread). */
    using ResultCallback = std::function<void (const Result&)>;

    /** Decoded samples are held within +-sampleLimit (about +18 dB over full
        scale): louder than any real master, small enough that no gain stage
        downstream overflows. */
    static constexpr float sampleLimit = 8.0f;

    /** Decoding reads this many samples between looks at the exit request. */
    static constexpr int decodeChunkSamples = 1 << 16;

    /** @param formats  the decoders to try, in their order; not changed while
                        jobs run, and destroyed after @p pool
        @param pool     the pool the jobs run on; jobs are removed (cancelAll)
                        before the loader goes */
    AudioFileLoader (juce::AudioFormatManager& formats, juce::ThreadPool& pool);
    ~AudioFileLoader();

    /** Queues the decoding of @p file; @p callback later receives the
        result. Nothing is queued, and @p callback is never called, unless
        @p file is a regular file. Message thread. */
    void load (const juce::File& file, Callback callback);

    /** Like load(), for slot @p slot, with what the load came to: any
        earlier load for the same slot is cancelled (its job stops early, its
        callback never runs), also when @p file turns out not to be
        loadable. @p callback runs later on the message thread, also for a
        file that is not there or not a regular file (with nothing loaded
        and why). Message thread. */
    void loadIntoSlot (int slot, const juce::File& file, ResultCallback callback);

    /** Cancels slot @p slot's load still in progress (its job stops early,
        its callback never runs). Message thread.
        @returns true when there was one */
    bool cancel (int slot);

    /** Removes every job, telling running ones to stop and waiting up to
        @p timeoutMs for them; no completion of theirs runs. Message thread. */
    void cancelAll (int timeoutMs);

    /** Decodes, sanitises and analyses a whole file (load threads). Returns
        nullptr when no format reads it, it holds no samples, its header
        claims more than it can hold, it is too long to hold in memory, or
        @p shouldExit answers true between chunks.
        @param whyNothing  when given and nothing is returned, why: such as
                           "declares 48694.5 s but holds at most 2.3 s"
                           (empty when the decode was told to stop) */
    LoadedAudio::Ptr decode (const juce::File& file, const ExitCheck& shouldExit,
                             juce::String* whyNothing = nullptr) const;

    /** decode(), with what it came to: the record, why there is none, or
        how much its file declared when it held less (load threads). */
    Result decodeFile (const juce::File& file, const ExitCheck& shouldExit) const;

    /** How many sample frames to decode from @p reader, made by @p format
        from a file read through @p file (its own stream, any position):
        - WAV and AIFF: the header's length, capped by the whole frames the
          bytes after the header hold, so a file that promises more than it
          holds loads what it holds.
        - MP3: the whole frames the file holds (Mp3Frames), whatever its
          Xing or Info frame or its size suggests, up to the music's end
          when a LAME tag tells where the encoder's padding starts; the
          header's length when its frames cannot be walked (free format).
        - FLAC and Ogg Vorbis: the header's length, unless it is more than a
          file of this size can hold even in the smallest frames the coding
          allows; then 0, and @p refusal says "declares N s but holds at
          most M s".
        - Other formats: the header's length.
        The buffer is allocated for this many frames, so no load allocates
        more than its file can hold. A FLAC or Ogg Vorbis stream that ends
        before this length (a cut-short download) then keeps what its
        decoder gave up to the end of its stream, not the reader's padding.
        @param framesDeclared  set to the length the header declares, in
                               sample frames (for MP3, the Xing or Info
                               frame's, less the encoder's delay and padding
                               its LAME tag gives; -1 without one)
        @param musicStart      set to the frames before the music, which
                               the load drops: an MP3's encoder and decoder
                               delay when its LAME tag tells them, else 0
        @param endsEarly       set when the file plainly stops inside its
                               audio: an MP3 frame or an Ogg page the file's
                               end cuts through, an Ogg stream without its
                               last page */
    static juce::int64 framesToDecode (juce::AudioFormat& format, juce::AudioFormatReader& reader,
                                       juce::InputStream& file, juce::String& refusal,
                                       juce::int64& framesDeclared, bool& endsEarly, juce::int64& musicStart);

    /** The memory budget of decoded samples, in bytes: what every decoded
        record still held and a new load's samples may take together. Half
        the machine's memory unless setMaxDecodedBytes() set it (no limit
        when the system does not report its memory). */
    static juce::int64 maxDecodedBytes();

    /** Sets the budget to @p bytes for the whole process; 0 or less gives
        back the default. */
    static void setMaxDecodedBytes (juce::int64 bytes) noexcept;

    /** Bytes of decoded samples the records still alive hold, counted
        against the budget (records decoded here only; a load's samples
        count from before they are allocated). */
    static juce::int64 decodedBytesHeld() noexcept;

    /** True for a regular file (or a link to one). A FIFO or a device named
        like an audio file would block or never end when read. */
    static bool isRegularFile (const juce::File& file);

    /** One request's cancellation flag, shared with its job. */
    struct Request
    {
        std::atomic<bool> superseded { false };
    };

private:
    static Result decodeWith (const juce::AudioFormatManager& formats, const juce::File& file, const ExitCheck& shouldExit);

    void queue (const juce::File& file, std::shared_ptr<Request> request, std::function<void (const Result&)> deliver);

    juce::AudioFormatManager& formatManager;
    juce::ThreadPool& loadPool;

    /** The latest request per slot (message thread only). */
    std::map<int, std::shared_ptr<Request>> latestRequests;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioFileLoader)
    JUCE_DECLARE_NON_COPYABLE (AudioFileLoader)
};
