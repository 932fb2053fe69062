#include "AudioFileLoader.h"

#include "shared/AudioMath.h"

#include <array>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace
{
/** Decodes and analyses one file on a load thread, then posts the result to
    the message thread, unless the pool or a newer request told it to stop. */
class AudioLoadJob final : public juce::ThreadPoolJob
{
public:
    using Decoder = std::function<DeckPlayer::AudioPtr (const juce::File&, const AudioFileLoader::ExitCheck&)>;
    using Delivery = std::function<void (DeckPlayer::AudioPtr)>;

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

        DeckPlayer::AudioPtr result;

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
    if (! isRegularFile (file))
        return;

    queue (file, nullptr, std::move (callback));
}

void AudioFileLoader::loadIntoSlot (int slot, const juce::File& file, Callback callback)
{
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

    queue (file, request, [self, slot, request, callback = std::move (callback)] (DeckPlayer::AudioPtr audio)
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
                             std::function<void (DeckPlayer::AudioPtr)> deliver)
{
    // The format manager outlives the pool's jobs (the pool is destroyed
    // first and waits for them); the loader itself may already be gone.
    auto decoder = [&formats = formatManager] (const juce::File& f, const ExitCheck& shouldExit)
    {
        return decodeWith (formats, f, shouldExit);
    };

    juce::WeakReference<AudioFileLoader> self (this);

    // The completion runs on the message thread, and only while the loader exists.
    auto delivery = [self, deliver = std::move (deliver)] (DeckPlayer::AudioPtr audio)
    {
        if (self.get() != nullptr)
            deliver (std::move (audio));
    };

    loadPool.addJob (new AudioLoadJob (file, std::move (request), std::move (decoder), std::move (delivery)), true);
}

bool AudioFileLoader::cancel (int slot)
{
    const auto latest = latestRequests.find (slot);

    if (latest == latestRequests.end())
        return false;

    latest->second->superseded = true;
    latestRequests.erase (latest);
    return true;
}

void AudioFileLoader::cancelAll (int timeoutMs)
{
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

DeckPlayer::AudioPtr AudioFileLoader::decode (const juce::File& file, const ExitCheck& shouldExit) const
{
    return decodeWith (formatManager, file, shouldExit);
}

DeckPlayer::AudioPtr AudioFileLoader::decodeWith (const juce::AudioFormatManager& formats,
                                                  const juce::File& file, const ExitCheck& shouldExit)
{
    if (! isRegularFile (file))
        return {};

    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            continue;

        // The format deletes the stream when it cannot read it.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (reader == nullptr)
            continue;

        const auto length = reader->lengthInSamples;
        const auto channels = juce::jmin ((int) reader->numChannels, 2);

        // A buffer counts its samples in int, and a header can promise more
        // than memory holds: such files load nothing rather than overflow.
        if (length < 1 || channels < 1 || length > std::numeric_limits<int>::max()
            || length * channels * (juce::int64) sizeof (float) > maxDecodedBytes())
            return {};

        auto audio = std::make_shared<DeckPlayer::LoadedAudio>();

        try
        {
            audio->buffer.setSize (channels, (int) length);
        }
        catch (const std::bad_alloc&)
        {
            return {};
        }

        for (juce::int64 position = 0; position < length; position += decodeChunkSamples)
        {
            if (shouldExit())
                return {};

            const auto count = (int) juce::jmin ((juce::int64) decodeChunkSamples, length - position);

            // A chunk the reader fails on plays as silence, not as stale memory.
            if (! reader->read (&audio->buffer, (int) position, count, position, true, true))
                for (int ch = 0; ch < channels; ++ch)
                    audio->buffer.clear (ch, (int) position, count);

            // A float file may hold NaN, infinities or absurd values; once in
            // a deck's filters they would silence it for good.
            std::array<float*, 2> chunk {};

            for (int ch = 0; ch < channels; ++ch)
                chunk[(size_t) ch] = audio->buffer.getWritePointer (ch, (int) position);

            kelvora::sanitiseChannels (chunk.data(), channels, count, sampleLimit);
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
