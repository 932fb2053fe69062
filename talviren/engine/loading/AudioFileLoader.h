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
    gigabytes): see framesToDecode().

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

    /** Like load(), for slot @p slot: any earlier load for the same slot is
        cancelled (its job stops early, its callback never runs), also when
        @p file turns out not to be loadable. Message thread. */
    void loadIntoSlot (int slot, const juce::File& file, Callback callback);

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

    /** How many sample frames to decode from @p reader, made by @p format
        from a file read through @p file (its own stream, any position):
        - WAV and AIFF: the header's length, capped by the whole frames the
          bytes after the header hold, so a file that promises more than it
          holds loads what it holds.
        - FLAC, Ogg Vorbis and MP3: the header's length, unless it is more
          than a file of this size can hold even in the smallest frames the
          coding allows; then 0, and @p refusal says "declares N s but
          holds at most M s".
        - Other formats: the header's length.
        The buffer is allocated for this many frames, so no load allocates
        more than its file can hold. A FLAC file whose stream ends before
        this length (a cut-short download) then keeps what its decoder gave
        up to the end of its stream, not the reader's padding (an Ogg Vorbis
        file declares what its last page holds already). */
    static juce::int64 framesToDecode (juce::AudioFormat& format, juce::AudioFormatReader& reader,
                                       juce::InputStream& file, juce::String& refusal);

    /** The most bytes of decoded samples one file may take: half the machine's
        memory (no limit when the system does not report its memory). */
    static juce::int64 maxDecodedBytes();

    /** True for a regular file (or a link to one). A FIFO or a device named
        like an audio file would block or never end when read. */
    static bool isRegularFile (const juce::File& file);

    /** One request's cancellation flag, shared with its job. */
    struct Request
    {
        std::atomic<bool> superseded { false };
    };

private:
    static LoadedAudio::Ptr decodeWith (const juce::AudioFormatManager& formats, const juce::File& file,
                                        const ExitCheck& shouldExit, juce::String& refusal);

    void queue (const juce::File& file, std::shared_ptr<Request> request, std::function<void (LoadedAudio::Ptr)> deliver);

    juce::AudioFormatManager& formatManager;
    juce::ThreadPool& loadPool;

    /** The latest request per slot (message thread only). */
    std::map<int, std::shared_ptr<Request>> latestRequests;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioFileLoader)
    JUCE_DECLARE_NON_COPYABLE (AudioFileLoader)
};
