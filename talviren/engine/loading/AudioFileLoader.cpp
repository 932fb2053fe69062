#include "engine/loading/AudioFileLoader.h"

#include "engine/handover/ThreadRules.h"
#include "engine/loading/Mp3Frames.h"
#include "shared/AudioMath.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace
{
/** Where the sample data of a WAV (RIFF, RF64 or BW64) or an AIFF (or AIFC)
    file starts, in bytes from the file's start: the header's chunks are
    walked up to the data chunk. 0 when it cannot be told (the whole file
    then counts as data, still a bound on what it holds). */
juce::int64 sampleDataStart (juce::InputStream& in)
{
    char head[12] {};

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

        const auto size = (juce::int64) (juce::uint32) (riff ? in.readInt() : in.readIntBigEndian());

        if (riff && is (id, "data"))
            return position + 8;

        if (aiff && is (id, "SSND"))
            return position + 16 + (juce::int64) (juce::uint32) in.readIntBigEndian(); // offset, then block size

        position += 8 + size + (size & 1);
    }

    return 0;
}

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

    return fileBytes > std::numeric_limits<juce::int64>::max() / perByte ? std::numeric_limits<juce::int64>::max()
                                                                         : fileBytes * perByte;
}

/** A file as a decoder reads it, noting when the decoder asks for bytes and
    there are none left (a read that gets nothing, or asking whether the
    stream is exhausted when it is). libFLAC asks before every read, and
    reads only when it needs bytes it does not hold: once it finds the end,
    what JUCE's FLAC reader gives is its padding (silence up to the length
    the header declared), not the file's audio. Other decoders read ahead
    and meet the end while they still hold audio. */
class EndWatchingStream final : public juce::InputStream
{
public:
    explicit EndWatchingStream (std::unique_ptr<juce::InputStream> source) : in (std::move (source)) {}

    juce::int64 getTotalLength() override { return in->getTotalLength(); }

    bool isExhausted() override
    {
        const auto exhausted = in->isExhausted();
        askedPastTheEnd = askedPastTheEnd || exhausted;
        return exhausted;
    }

    juce::int64 getPosition() override { return in->getPosition(); }
    bool setPosition (juce::int64 position) override { return in->setPosition (position); }

    int read (void* destination, int maxBytes) override
    {
        const auto got = in->read (destination, maxBytes);

        if (maxBytes > 0 && got <= 0)
            askedPastTheEnd = true;

        return got;
    }

    /** Set by a read that found nothing left; the caller clears it. */
    bool askedPastTheEnd = false;

private:
    std::unique_ptr<juce::InputStream> in;
};

/** One past the last frame in @p start .. @p end that is not silent in
    every channel; @p start when there is none. */
int endOfSound (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    for (; end > start; --end)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (buffer.getSample (ch, end - 1) != 0.0f)
                return end;

    return start;
}

bool isUncompressed (juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr;
}

bool isMp3 (juce::AudioFormat& format)
{
    return dynamic_cast<juce::MP3AudioFormat*> (&format) != nullptr;
}

/** FLAC and Ogg Vorbis: their libraries look through a whole file for
    their first frame or page, and their readers pad a stream that ends
    early with silence. */
bool searchesWholeFile (juce::AudioFormat& format)
{
    return dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr || dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr;
}

bool isCompressed (juce::AudioFormat& format)
{
    return isMp3 (format) || searchesWholeFile (format);
}

/** Whether a file whose first bytes are @p head starts the way files of
    @p format do (false for formats not known here). FLAC may follow an
    ID3v2 tag, MP3 an ID3v2 tag or a frame header. */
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

    if (isMp3 (format))
        return id3 || (bytes >= 2 && (juce::uint8) head[0] == 0xff && ((juce::uint8) head[1] & 0xe0) == 0xe0);

    return false;
}

/** Why @p file cannot be decoded as a file at all; empty for a regular
    file (or a link to one). A FIFO or a device named like an audio file
    would block or never end when read. */
juce::String whyNotAFile (const juce::File& file)
{
    struct stat info {};

    if (file.getFullPathName().isEmpty())
        return "not found";

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "not found" : "it cannot be opened";

    if (S_ISDIR (info.st_mode))
        return "it is a folder";

    return S_ISREG (info.st_mode) ? juce::String() : "it is not a regular file";
}

/** Whether an Ogg file stops inside its stream: its last page is cut by
    the file's end, or the last whole page does not end the stream (a whole
    file's last page carries the end-of-stream flag). Pages are at most
    65307 bytes, so the last one starts in the file's last 64 KiB. */
bool oggEndsEarly (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    const auto tailStart = juce::jmax ((juce::int64) 0, total - 65536);

    juce::MemoryBlock tail;

    if (! in.setPosition (tailStart) || in.readIntoMemoryBlock (tail) <= 0)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
    const auto size = (juce::int64) tail.getSize();

    for (auto at = size - 27; at >= 0; --at)
    {
        if (std::memcmp (bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0)
            continue;

        const int segments = bytes[at + 26];

        if (at + 27 + segments > size)
            return true;

        juce::int64 pageBytes = 27 + segments;

        for (int i = 0; i < segments; ++i)
            pageBytes += bytes[at + 27 + i];

        if (at + pageBytes > size)
            return true; // the end cuts the last page

        return (bytes[at + 5] & 4) == 0; // a whole last page that does not end the stream
    }

    return false;
}

const char* const tooLargeForMemory = "too large for the memory left";
const char* const cutShortWithNothing = "cut short with nothing decodable";

/** 0: half the machine's memory. */
std::atomic<juce::int64> decodedBytesLimit { 0 };

/** Bytes of samples the decoded records still alive hold. */
std::atomic<juce::int64> decodedBytesInRecords { 0 };

/** A decoded record's deleter: gives its samples' bytes back to the budget. */
struct BudgetCharge
{
    juce::int64 bytes = 0;

    void operator() (LoadedAudio* audio) const noexcept
    {
        delete audio;
        decodedBytesInRecords -= bytes;
    }
};

/** Charges @p bytes more to @p audio's record when the budget has room for
    them beside everything already held. */
bool charge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes)
{
    const auto limit = AudioFileLoader::maxDecodedBytes();
    auto held = decodedBytesInRecords.load();

    do
    {
        if (bytes > limit - held)
            return false;
    }
    while (! decodedBytesInRecords.compare_exchange_weak (held, held + bytes));

    std::get_deleter<BudgetCharge> (audio)->bytes += bytes;
    return true;
}

/** Makes @p audio's charge @p bytes (fewer than before: its samples shrank). */
void recharge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes)
{
    auto& charged = std::get_deleter<BudgetCharge> (audio)->bytes;
    decodedBytesInRecords -= charged - bytes;
    charged = bytes;
}

juce::String seconds (juce::int64 frames, double sampleRate)
{
    return juce::String ((double) frames / kelvora::usableSampleRate (sampleRate), 1);
}

/** Decodes and analyses one file on a load thread, then posts the result to
    the message thread, unless the pool or a newer request told it to stop. */
class AudioLoadJob final : public juce::ThreadPoolJob
{
public:
    using Decoder = std::function<AudioFileLoader::Result (const juce::File&, const AudioFileLoader::ExitCheck&)>;
    using Delivery = std::function<void (const AudioFileLoader::Result&)>;

    AudioLoadJob (juce::File fileToLoad, std::shared_ptr<AudioFileLoader::Request> requestToWatch,
                  Decoder decoder, Delivery delivery)
        : juce::ThreadPoolJob ("Talviren audio load"),
          file (std::move (fileToLoad)),
          request (std::move (requestToWatch)),
          loader (std::move (decoder)),
          deliver (std::move (delivery))
    {
    }

    JobStatus runJob() override
    {
        const AudioFileLoader::ExitCheck stop = [this] { return stopRequested(); };

        if (stop())
            return jobHasFinished;

        AudioFileLoader::Result result;

        try
        {
            result = loader (file, stop);
        }
        catch (const std::bad_alloc&)
        {
            result = { nullptr, tooLargeForMemory, 0 };
        }

        // Asked to stop: the processor is going, or a newer load replaced
        // this one. Either way nobody waits for the result.
        if (stop())
            return jobHasFinished;

        // Dropped (and destroyed here) when no message loop runs any more.
        juce::MessageManager::callAsync ([completion = deliver, result] { completion (result); });
        return jobHasFinished;
    }

private:
    bool stopRequested() const
    {
        return shouldExit() || (request != nullptr && request->superseded.load (std::memory_order_relaxed));
    }

    juce::File file;
    std::shared_ptr<AudioFileLoader::Request> request;
    Decoder loader;
    Delivery deliver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioLoadJob)
};
} // namespace

AudioFileLoader::AudioFileLoader (juce::AudioFormatManager& formats, juce::ThreadPool& pool)
    : formatManager (formats), loadPool (pool)
{
}

AudioFileLoader::~AudioFileLoader()
{
    for (auto& entry : latestRequests)
        entry.second->superseded = true;
}

void AudioFileLoader::load (const juce::File& file, Callback callback)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    if (! isRegularFile (file))
        return;

    queue (file, nullptr, [callback = std::move (callback)] (const Result& result) { callback (result.audio); });
}

void AudioFileLoader::loadIntoSlot (int slot, const juce::File& file, ResultCallback callback)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    auto request = std::make_shared<Request>();

    if (auto& latest = latestRequests[slot]; latest != nullptr)
        latest->superseded = true;

    latestRequests[slot] = request;

    juce::WeakReference<AudioFileLoader> self (this);

    auto deliver = [self, slot, request, callback = std::move (callback)] (const Result& result)
    {
        auto* loader = self.get();

        if (loader == nullptr || request->superseded.load())
            return;

        // The slot's latest request is done.
        loader->latestRequests.erase (slot);
        callback (result);
    };

    // Nothing to decode: the answer comes the way a decode's would, later
    // on the message thread, unless a newer request replaces this one first.
    if (const auto why = whyNotAFile (file); why.isNotEmpty())
    {
        juce::MessageManager::callAsync ([deliver, why] { deliver ({ nullptr, why, 0 }); });
        return;
    }

    queue (file, request, std::move (deliver));
}

void AudioFileLoader::queue (const juce::File& file, std::shared_ptr<Request> request,
                             std::function<void (const Result&)> deliver)
{
    // The format manager outlives the pool's jobs (the pool is destroyed
    // first and waits for them); the loader itself may already be gone.
    auto decoder = [&formats = formatManager] (const juce::File& f, const ExitCheck& shouldExit)
    {
        return decodeWith (formats, f, shouldExit);
    };

    juce::WeakReference<AudioFileLoader> self (this);

    // The completion runs on the message thread, and only while the loader exists.
    auto delivery = [self, deliver = std::move (deliver)] (const Result& result)
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (self.get() != nullptr)
            deliver (result);
    };

    loadPool.addJob (new AudioLoadJob (file, std::move (request), std::move (decoder), std::move (delivery)), true);
}

bool AudioFileLoader::cancel (int slot)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    const auto latest = latestRequests.find (slot);

    if (latest == latestRequests.end())
        return false;

    latest->second->superseded = true;
    latestRequests.erase (latest);
    return true;
}

void AudioFileLoader::cancelAll (int timeoutMs)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    for (auto& entry : latestRequests)
        entry.second->superseded = true;

    latestRequests.clear();
    loadPool.removeAllJobs (true, timeoutMs);
}

juce::int64 AudioFileLoader::maxDecodedBytes()
{
    if (const auto set = decodedBytesLimit.load(); set > 0)
        return set;

    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();

    // A system that does not tell leaves the allocator to refuse.
    return megabytes > 0 ? megabytes * 1024 * 1024 / 2 : std::numeric_limits<juce::int64>::max();
}

void AudioFileLoader::setMaxDecodedBytes (juce::int64 bytes) noexcept
{
    decodedBytesLimit = juce::jmax ((juce::int64) 0, bytes);
}

juce::int64 AudioFileLoader::decodedBytesHeld() noexcept
{
    return decodedBytesInRecords.load();
}

bool AudioFileLoader::isRegularFile (const juce::File& file)
{
    return whyNotAFile (file).isEmpty();
}

LoadedAudio::Ptr AudioFileLoader::decode (const juce::File& file, const ExitCheck& shouldExit, juce::String* whyNothing) const
{
    auto result = decodeWith (formatManager, file, shouldExit);

    if (result.audio == nullptr && whyNothing != nullptr)
        *whyNothing = result.whyNothing;

    return result.audio;
}

AudioFileLoader::Result AudioFileLoader::decodeFile (const juce::File& file, const ExitCheck& shouldExit) const
{
    return decodeWith (formatManager, file, shouldExit);
}

juce::int64 AudioFileLoader::framesToDecode (juce::AudioFormat& format, juce::AudioFormatReader& reader,
                                             juce::InputStream& stream, juce::String& refusal,
                                             juce::int64& framesDeclared, bool& endsEarly)
{
    const auto declared = reader.lengthInSamples;
    const auto fileBytes = stream.getTotalLength();
    framesDeclared = declared;
    endsEarly = false;

    // Uncompressed: the bytes after the header are the samples, so the
    // length is what they hold, whatever the header says (a cut-short
    // download or a take whose header was never finished loads its audio).
    if (isUncompressed (format))
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * reader.bitsPerSample / 8;

        if (bytesPerFrame <= 0 || fileBytes <= 0)
            return 0;

        const auto held = juce::jmax ((juce::int64) 0, fileBytes - sampleDataStart (stream)) / bytesPerFrame;
        return juce::jmin (declared, held);
    }

    // MP3: what its whole frames hold. The reader's own length is the Xing
    // frame's count (or a guess from the file's size) and it reads on past
    // the real end as silence.
    if (isMp3 (format))
    {
        const auto frames = Mp3Frames::scan (stream);

        if (frames.samplesHeld >= 0)
        {
            framesDeclared = frames.samplesDeclared;
            endsEarly = frames.endsInsideAFrame;
            return frames.samplesHeld;
        }
    }

    // Ogg Vorbis declares no length: the reader's is where the last whole
    // page ends, which is what a cut file holds.
    if (dynamic_cast<juce::OggVorbisAudioFormat*> (&format) != nullptr)
    {
        framesDeclared = 0;
        endsEarly = oggEndsEarly (stream);
    }

    // Compressed: a file cannot decode to more than its smallest frames
    // allow; a header that claims more is false, and the load is refused
    // before anything is allocated.
    if (const auto most = maxFramesIn (format, fileBytes); most >= 0 && declared > most)
    {
        refusal = "declares " + seconds (declared, reader.sampleRate) + " s but holds at most "
                + seconds (most, reader.sampleRate) + " s";
        return 0;
    }

    return declared;
}

AudioFileLoader::Result AudioFileLoader::decodeWith (const juce::AudioFormatManager& formats, const juce::File& file,
                                                     const ExitCheck& shouldExit)
{
    Result result;
    auto& why = result.whyNothing;

    if (why = whyNotAFile (file); why.isNotEmpty())
        return result;

    if (file.getSize() == 0)
    {
        why = "it is empty";
        return result;
    }

    std::array<char, 16> head {};
    int headBytes = 0;

    if (juce::FileInputStream in (file); in.openedOk())
        headBytes = in.read (head.data(), (int) head.size());
    else
    {
        why = "it cannot be opened";
        return result;
    }

    // A compressed stream that starts like one but that no reader opens
    // ended before its first frame or page (a piece of a file).
    bool startsLikeCompressed = false;

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        const auto startsRight = startsLike (*format, head.data(), headBytes);
        startsLikeCompressed = startsLikeCompressed || (startsRight && isCompressed (*format));

        // libFLAC and libvorbisfile search a whole file for their first
        // frame or page: gigabytes of something else are read to the end.
        if (searchesWholeFile (*format) && ! startsRight)
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            continue;

        // The reader reads its own stream; the header is looked at through
        // another, so the reader's position never moves under it.
        juce::FileInputStream headerStream (file);

        auto watched = std::make_unique<EndWatchingStream> (std::move (stream));
        auto& watch = *watched;

        // The format deletes the stream when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (watched.release(), true));

        if (reader == nullptr)
            continue;

        // Opening may have looked at the file's end (to find its length).
        watch.askedPastTheEnd = false;

        const auto channels = juce::jmin ((int) reader->numChannels, 2);

        if (! headerStream.openedOk())
        {
            why = "it cannot be opened";
            return result;
        }

        juce::String refusal;
        juce::int64 declared = 0;
        bool endsEarly = false;
        const auto length = framesToDecode (*format, *reader, headerStream, refusal, declared, endsEarly);

        if (refusal.isNotEmpty())
        {
            why = refusal;
            return result;
        }

        if (length < 1 || channels < 1)
        {
            why = declared > 0 || endsEarly || isCompressed (*format) ? cutShortWithNothing : "it holds no samples";
            return result;
        }

        // A buffer counts its samples in int: such files load nothing rather
        // than overflow.
        if (length > std::numeric_limits<int>::max())
        {
            why = "it is too long to hold in memory (" + seconds (length, reader->sampleRate) + " s)";
            return result;
        }

        // The load's samples are charged to the budget before they exist,
        // and stay charged until their record is freed.
        const auto bytes = length * channels * (juce::int64) sizeof (float);
        std::shared_ptr<LoadedAudio> audio (new LoadedAudio(), BudgetCharge {});

        if (! charge (audio, bytes))
        {
            why = tooLargeForMemory;
            return result;
        }

        try
        {
            audio->buffer.setSize (channels, (int) length);
        }
        catch (const std::bad_alloc&)
        {
            why = tooLargeForMemory;
            return result;
        }

        // Where a FLAC or Ogg Vorbis stream ended before its declared length
        // (a cut-short download): from that chunk on, the reader pads. Where
        // any compressed reader fails, it has no more to give. (WAV and AIFF
        // are capped by their bytes, MP3 by its whole frames.)
        const bool watchForPadding = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;
        juce::int64 paddedFrom = -1, decodedTo = length;

        for (juce::int64 position = 0; position < length; position += decodeChunkSamples)
        {
            if (shouldExit())
                return result;

            const auto count = (int) juce::jmin ((juce::int64) decodeChunkSamples, length - position);

            // A chunk the reader fails on plays as silence, not as stale memory.
            const auto read = reader->read (&audio->buffer, (int) position, count, position, true, true);

            if (! read)
                for (int ch = 0; ch < channels; ++ch)
                    audio->buffer.clear (ch, (int) position, count);

            if (paddedFrom < 0 && ((watchForPadding && watch.askedPastTheEnd) || (! read && isCompressed (*format))))
                paddedFrom = position;

            // A float file may hold NaN, infinities or absurd values; once in
            // a deck's filters they would silence it for good.
            std::array<float*, 2> chunk {};

            for (int ch = 0; ch < channels; ++ch)
                chunk[(size_t) ch] = audio->buffer.getWritePointer (ch, (int) position);

            kelvora::sanitiseChannels (chunk.data(), channels, count, sampleLimit);

            // A reader that failed has nothing after this chunk either.
            if (! read && isCompressed (*format))
            {
                decodedTo = position + count;
                break;
            }
        }

        // The file held less than its header declared: it loads what it
        // held, up to the last sound the decoder gave before its padding.
        if (paddedFrom >= 0)
        {
            const auto held = endOfSound (audio->buffer, (int) paddedFrom, (int) decodedTo);

            if (held < 1)
            {
                why = cutShortWithNothing;
                return result;
            }

            if (held < audio->buffer.getNumSamples())
            {
                juce::AudioBuffer<float> kept (channels, held);

                for (int ch = 0; ch < channels; ++ch)
                    kept.copyFrom (ch, 0, audio->buffer, ch, 0, held);

                audio->buffer = std::move (kept);
                recharge (audio, (juce::int64) held * channels * (juce::int64) sizeof (float));
            }
        }

        const auto loaded = (juce::int64) audio->buffer.getNumSamples();
        const auto tolerance = isMp3 (*format) ? (juce::int64) 1152 : (juce::int64) 0;

        if (declared > loaded + tolerance)
            result.framesDeclared = declared;

        result.cutShort = result.framesDeclared > 0 || endsEarly || paddedFrom >= 0;

        audio->sampleRate = kelvora::usableSampleRate (reader->sampleRate);
        audio->path = file.getFullPathName();
        audio->name = file.getFileName();
        audio->analysis = TrackAnalyzer::analyze (audio->buffer, audio->sampleRate, shouldExit);

        if (shouldExit())
            return result;

        result.audio = std::move (audio);
        return result;
    }

    why = startsLikeCompressed ? cutShortWithNothing : "no format reads it";
    return result;
}
