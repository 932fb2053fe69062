#include "engine/loading/AudioFileLoader.h"

#include "engine/handover/ThreadRules.h"
#include "shared/AudioMath.h"

#include <array>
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

/** One past the last frame from @p start on that is not silent in every
    channel; @p start when there is none. */
int endOfSound (const juce::AudioBuffer<float>& buffer, int start)
{
    for (int end = buffer.getNumSamples(); end > start; --end)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            if (buffer.getSample (ch, end - 1) != 0.0f)
                return end;

    return start;
}

bool isUncompressed (juce::AudioFormat& format)
{
    return dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr;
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
    using Decoder = std::function<LoadedAudio::Ptr (const juce::File&, const AudioFileLoader::ExitCheck&)>;
    using Delivery = std::function<void (LoadedAudio::Ptr)>;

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

        LoadedAudio::Ptr result;

        try
        {
            result = loader (file, stop);
        }
        catch (const std::bad_alloc&)
        {
            result = nullptr; // a file too big for the memory left loads nothing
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

    queue (file, nullptr, std::move (callback));
}

void AudioFileLoader::loadIntoSlot (int slot, const juce::File& file, Callback callback)
{
    KELVORA_ASSERT_MESSAGE_THREAD;

    auto request = std::make_shared<Request>();

    if (auto& latest = latestRequests[slot]; latest != nullptr)
        latest->superseded = true;

    latestRequests[slot] = request;

    if (! isRegularFile (file))
    {
        latestRequests.erase (slot);
        return;
    }

    juce::WeakReference<AudioFileLoader> self (this);

    queue (file, request, [self, slot, request, callback = std::move (callback)] (LoadedAudio::Ptr audio)
    {
        auto* loader = self.get();

        if (loader == nullptr || request->superseded.load())
            return;

        // The slot's latest request is done.
        loader->latestRequests.erase (slot);
        callback (std::move (audio));
    });
}

void AudioFileLoader::queue (const juce::File& file, std::shared_ptr<Request> request,
                             std::function<void (LoadedAudio::Ptr)> deliver)
{
    // The format manager outlives the pool's jobs (the pool is destroyed
    // first and waits for them); the loader itself may already be gone.
    auto decoder = [&formats = formatManager] (const juce::File& f, const ExitCheck& shouldExit)
    {
        juce::String refusal; // a failed load shows nothing: the lane keeps what it had
        return decodeWith (formats, f, shouldExit, refusal);
    };

    juce::WeakReference<AudioFileLoader> self (this);

    // The completion runs on the message thread, and only while the loader exists.
    auto delivery = [self, deliver = std::move (deliver)] (LoadedAudio::Ptr audio)
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (self.get() != nullptr)
            deliver (std::move (audio));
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
    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();

    // A system that does not tell leaves the allocator to refuse.
    return megabytes > 0 ? megabytes * 1024 * 1024 / 2 : std::numeric_limits<juce::int64>::max();
}

bool AudioFileLoader::isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

LoadedAudio::Ptr AudioFileLoader::decode (const juce::File& file, const ExitCheck& shouldExit, juce::String* whyNothing) const
{
    juce::String refusal;
    auto audio = decodeWith (formatManager, file, shouldExit, refusal);

    if (audio == nullptr && whyNothing != nullptr)
        *whyNothing = refusal;

    return audio;
}

juce::int64 AudioFileLoader::framesToDecode (juce::AudioFormat& format, juce::AudioFormatReader& reader,
                                             juce::InputStream& stream, juce::String& refusal)
{
    const auto declared = reader.lengthInSamples;
    const auto fileBytes = stream.getTotalLength();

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

LoadedAudio::Ptr AudioFileLoader::decodeWith (const juce::AudioFormatManager& formats, const juce::File& file,
                                              const ExitCheck& shouldExit, juce::String& refusal)
{
    if (! isRegularFile (file))
    {
        refusal = "it is not a file";
        return {};
    }

    refusal = "no format reads it";

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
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
            refusal = "it cannot be opened";
            return {};
        }

        refusal.clear();
        const auto length = framesToDecode (*format, *reader, headerStream, refusal);

        if (refusal.isNotEmpty())
            return {};

        if (length < 1 || channels < 1)
        {
            refusal = "it holds no samples";
            return {};
        }

        // A buffer counts its samples in int: such files load nothing rather
        // than overflow. Memory is checked too, for the load's whole size.
        if (length > std::numeric_limits<int>::max() || length * channels * (juce::int64) sizeof (float) > maxDecodedBytes())
        {
            refusal = "it is too long to hold in memory (" + seconds (length, reader->sampleRate) + " s)";
            return {};
        }

        auto audio = std::make_shared<LoadedAudio>();

        try
        {
            audio->buffer.setSize (channels, (int) length);
        }
        catch (const std::bad_alloc&)
        {
            refusal = "there is not enough memory";
            return {};
        }

        // Where a FLAC file's stream ended before its declared length (a
        // cut-short download): from that chunk on, the reader pads. (Ogg
        // Vorbis declares the length its last page holds; WAV and AIFF are
        // capped by their bytes.)
        const bool watchForPadding = dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr;
        juce::int64 paddedFrom = -1;

        for (juce::int64 position = 0; position < length; position += decodeChunkSamples)
        {
            if (shouldExit())
                return {};

            const auto count = (int) juce::jmin ((juce::int64) decodeChunkSamples, length - position);

            // A chunk the reader fails on plays as silence, not as stale memory.
            if (! reader->read (&audio->buffer, (int) position, count, position, true, true))
                for (int ch = 0; ch < channels; ++ch)
                    audio->buffer.clear (ch, (int) position, count);

            if (watchForPadding && paddedFrom < 0 && watch.askedPastTheEnd)
                paddedFrom = position;

            // A float file may hold NaN, infinities or absurd values; once in
            // a deck's filters they would silence it for good.
            std::array<float*, 2> chunk {};

            for (int ch = 0; ch < channels; ++ch)
                chunk[(size_t) ch] = audio->buffer.getWritePointer (ch, (int) position);

            kelvora::sanitiseChannels (chunk.data(), channels, count, sampleLimit);
        }

        // The file held less than its header declared: it loads what it
        // held, up to the last sound the decoder gave before its padding.
        if (paddedFrom >= 0)
        {
            const auto held = endOfSound (audio->buffer, (int) paddedFrom);

            if (held < 1)
            {
                refusal = "it holds no samples";
                return {};
            }

            if (held < audio->buffer.getNumSamples())
            {
                juce::AudioBuffer<float> kept (channels, held);

                for (int ch = 0; ch < channels; ++ch)
                    kept.copyFrom (ch, 0, audio->buffer, ch, 0, held);

                audio->buffer = std::move (kept);
            }
        }

        audio->sampleRate = kelvora::usableSampleRate (reader->sampleRate);
        audio->path = file.getFullPathName();
        audio->name = file.getFileName();
        audio->analysis = TrackAnalyzer::analyze (audio->buffer, audio->sampleRate, shouldExit);

        if (shouldExit())
            return {};

        return audio;
    }

    return {};
}
