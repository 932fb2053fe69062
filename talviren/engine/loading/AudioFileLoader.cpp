#include "engine/loading/AudioFileLoader.h"

#include "engine/handover/ThreadRules.h"
#include "engine/loading/AudioFileProbe.h"
#include "engine/loading/DecodedMemoryBudget.h"
#include "engine/loading/Mp3Frames.h"
#include "shared/AudioMath.h"

#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>


using namespace AudioFileProbe;

namespace
{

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


/** Drops the first @p frames of @p buffer in place: a few thousand frames,
    not worth a second copy of the whole track at once (the budget keeps
    counting what stays allocated). */
void dropFirstFrames (juce::AudioBuffer<float>& buffer, int frames)
{
    const auto kept = buffer.getNumSamples() - frames;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);
        std::memmove (samples, samples + frames, (size_t) kept * sizeof (float));
    }

    buffer.setSize (buffer.getNumChannels(), kept, true, false, true);
}


const char* const tooLargeForMemory = "too large for the memory left";
const char* const cutShortWithNothing = "cut short with nothing decodable";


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
    return DecodedMemoryBudget::limit();
}

void AudioFileLoader::setMaxDecodedBytes (juce::int64 bytes) noexcept
{
    DecodedMemoryBudget::setLimit (bytes);
}

juce::int64 AudioFileLoader::decodedBytesHeld() noexcept
{
    return DecodedMemoryBudget::held();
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
                                             juce::int64& framesDeclared, bool& endsEarly, juce::int64& musicStart)
{
    const auto declared = reader.lengthInSamples;
    const auto fileBytes = stream.getTotalLength();
    framesDeclared = declared;
    endsEarly = false;
    musicStart = 0;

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
    // the real end as silence. Its LAME tag, which the reader ignores,
    // tells where the music starts and ends within them.
    if (isMp3 (format))
    {
        const auto frames = Mp3Frames::scan (stream);

        if (frames.samplesHeld >= 0)
        {
            framesDeclared = frames.samplesDeclared;
            endsEarly = frames.endsInsideAFrame;
            musicStart = frames.musicStart;
            return frames.musicEnd;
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
        juce::int64 musicStart = 0;
        const auto length = framesToDecode (*format, *reader, headerStream, refusal, declared, endsEarly, musicStart);

        if (refusal.isNotEmpty())
        {
            why = refusal;
            return result;
        }

        if (length <= musicStart || channels < 1)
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
        auto audio = DecodedMemoryBudget::newRecord();

        if (! DecodedMemoryBudget::charge (audio, bytes))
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
                DecodedMemoryBudget::recharge (audio, (juce::int64) held * channels * (juce::int64) sizeof (float));
            }
        }

        // The encoder's and the decoder's delay are not the music: the deck
        // plays from its first sample, and cue points and grids fall where
        // they fall on the file it was encoded from.
        if (musicStart > 0)
        {
            if (musicStart >= audio->buffer.getNumSamples())
            {
                why = cutShortWithNothing;
                return result;
            }

            dropFirstFrames (audio->buffer, (int) musicStart);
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
