#include "services/recording/MasterRecorder.h"

#include "services/recording/WavFileCut.h"

#include <cmath>
#include <thread>

namespace
{
constexpr int silenceChunkFrames = 4096;

// The most frames written in one go: the FIFO frees its room in steps, and
// a writer told to abandon its queue stops within one such write.
constexpr juce::int64 writeChunkFrames = 8192;

} // namespace

MasterRecorder::MasterRecorder() : juce::Thread ("Talviren master recorder") {}

MasterRecorder::~MasterRecorder()
{
    reset();
}

void MasterRecorder::setStreamFactory (StreamFactory factory)
{
    streamFactory = std::move (factory);
}

//==============================================================================
juce::int64 MasterRecorder::framesPastHeaderGap (juce::int64 framesWritten, int numChannels) noexcept
{
    // The RIFF size counts the data plus 96 bytes of header; a margin covers
    // the writer's pad byte.
    constexpr juce::int64 rf64FromBytes = 0x100000000LL;
    constexpr juce::int64 gapBytes = 128;
    const auto bytesPerFrame = (juce::int64) juce::jmax (1, numChannels) * 3;
    const auto dataBytes = framesWritten * bytesPerFrame;

    if (dataBytes < rf64FromBytes - gapBytes || dataBytes >= rf64FromBytes)
        return 0;

    return (rf64FromBytes - dataBytes + bytesPerFrame - 1) / bytesPerFrame;
}

juce::AudioFormatWriter* MasterRecorder::createWavWriter (juce::OutputStream* stream, double rate, int channels)
{
    return juce::WavAudioFormat().createWriterFor (stream, rate, (unsigned int) channels, bitsPerSample, {}, 0);
}

bool MasterRecorder::beginRecording (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

    reset();

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    if (file.isDirectory())
        return false;

    const auto existed = file.exists();
    auto out = streamFactory != nullptr ? streamFactory (file)
                                        : std::make_unique<CheckedFileStream> (file, (size_t) streamBufferBytes);

    const auto giveUp = [&]
    {
        out.reset();

        // A file this call created is not left behind as an empty stray.
        if (! existed)
            file.deleteFile();

        return false;
    };

    if (out == nullptr || out->failedToOpen())
        return giveUp();

    // The stream appends to an existing file: the new take replaces it.
    if (! out->setPosition (0) || out->truncate().failed())
        return giveUp();

    const auto rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    const auto channels = juce::jlimit (1, 64, numChannels);

    writer.reset (createWavWriter (out.get(), rate, channels));

    if (writer == nullptr)
        return giveUp();

    // The writer owns and closes the stream from here on.
    stream = out.release();

    // Everything the audio thread will touch is allocated here, before the
    // recording flag is raised.
    const auto capacity = juce::jmax (silenceChunkFrames, (int) std::ceil (queueSeconds * rate));
    storage.setSize (channels, capacity + 1);
    storage.clear();
    fifo.setTotalSize (capacity + 1);
    gapFifo.reset();
    silence.setSize (channels, silenceChunkFrames);
    silence.clear();
    channelPointers.assign ((size_t) channels, nullptr);

    framesPushed = 0;
    framesRead = 0;
    framesTried = 0;
    openGapFrames.store (0, std::memory_order_relaxed);
    droppedBlocks.store (0, std::memory_order_relaxed);
    droppedFrames.store (0, std::memory_order_relaxed);
    streamFrames.store (0, std::memory_order_relaxed);
    framesWritten.store (0, std::memory_order_relaxed);
    silenceWritten.store (0, std::memory_order_relaxed);
    framesAbandoned.store (0, std::memory_order_relaxed);
    abandoned.store (false, std::memory_order_relaxed);
    writeFailed.store (false, std::memory_order_relaxed);
    closeFailed.store (false, std::memory_order_relaxed);
    errorCode.store (0, std::memory_order_relaxed);
    unreadable.store (false, std::memory_order_relaxed);
    cutShort.store (false, std::memory_order_relaxed);
    headerUpdates.store (0, std::memory_order_relaxed);
    syncs.store (0, std::memory_order_relaxed);

    outputFile = file;

    startThread();
    recording.store (true, std::memory_order_seq_cst);
    return true;
}

//==============================================================================
void MasterRecorder::captureBlock (const juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    // Raised before the flag is read: a message thread that lowered the flag
    // and then sees this clear knows no call is inside the FIFO.
    captureBusy.store (true, std::memory_order_seq_cst);

    if (! recording.load (std::memory_order_seq_cst) || numSamples <= 0)
    {
        captureBusy.store (false, std::memory_order_release);
        return;
    }

    const auto blockChannels = block.getNumChannels();
    const auto n = blockChannels > 0 ? juce::jmin (numSamples, block.getNumSamples()) : numSamples;
    const auto openGap = openGapFrames.load (std::memory_order_relaxed);

    if (n > 0)
    {
        if (fifo.getFreeSpace() < n || (openGap > 0 && gapFifo.getFreeSpace() < 1))
        {
            // No room: the writer will put silence of this length here.
            openGapFrames.store (openGap + n, std::memory_order_release);
            droppedBlocks.fetch_add (1, std::memory_order_relaxed);
            droppedFrames.fetch_add (n, std::memory_order_relaxed);
        }
        else
        {
            int start1, size1, start2, size2;

            if (openGap > 0)
            {
                gapFifo.prepareToWrite (1, start1, size1, start2, size2);
                gaps[(size_t) (size1 > 0 ? start1 : start2)] = { framesPushed, openGap };
                gapFifo.finishedWrite (1);
                openGapFrames.store (0, std::memory_order_release);
            }

            fifo.prepareToWrite (n, start1, size1, start2, size2);
            const auto silent = blockChannels == 0 || block.hasBeenCleared();
            auto* const* destination = storage.getArrayOfWritePointers();

            for (int c = 0; c < storage.getNumChannels(); ++c)
            {
                if (silent)
                {
                    juce::FloatVectorOperations::clear (destination[c] + start1, size1);
                    juce::FloatVectorOperations::clear (destination[c] + start2, size2);
                    continue;
                }

                const auto* source = block.getReadPointer (juce::jmin (c, blockChannels - 1));
                juce::FloatVectorOperations::copy (destination[c] + start1, source, size1);
                juce::FloatVectorOperations::copy (destination[c] + start2, source + size1, size2);
            }

            fifo.finishedWrite (size1 + size2);
            framesPushed += n;
        }

        streamFrames.fetch_add (n, std::memory_order_release);
    }

    captureBusy.store (false, std::memory_order_release);
}

//==============================================================================
void MasterRecorder::run()
{
    auto lastHeader = juce::Time::getMillisecondCounter();
    auto lastSync = lastHeader;
    juce::int64 framesAtHeader = 0, framesAtSync = 0;

    for (;;)
    {
        // Read before the drain, so the last pass runs after the exit request,
        // when nothing more can arrive.
        const auto exiting = threadShouldExit();
        drain();

        // A failed write ends the file there and then, cut to what it holds.
        if (writeFailed.load (std::memory_order_relaxed) && writer != nullptr)
            cutShortAfterFailure();

        if (exiting)
            break;

        if (writer == nullptr)
        {
            wait (idleWaitMs);
            continue;
        }

        // The file on disk stays a readable WAV of nearly all that was
        // recorded, whenever the process ends.
        const auto now = juce::Time::getMillisecondCounter();
        const auto written = framesWritten.load (std::memory_order_relaxed);

        if (now - lastSync >= (juce::uint32) syncIntervalMs)
        {
            if (written != framesAtSync)
                updateHeader (true);

            lastSync = lastHeader = now;
            framesAtSync = framesAtHeader = written;
        }
        else if (now - lastHeader >= (juce::uint32) headerIntervalMs)
        {
            if (written != framesAtHeader)
                updateHeader (false);

            lastHeader = now;
            framesAtHeader = written;
        }

        wait (idleWaitMs);
    }

    // Blocks dropped after the last accepted one are still owed as silence.
    writeSilence (openGapFrames.exchange (0, std::memory_order_acq_rel));

    // A take ending a few bytes short of 4 GiB gets a fraction of a
    // millisecond of silence more, so its final header is an RF64 one that
    // every reader takes rather than a wrapped RIFF size.
    padPastHeaderGap();

    // The complete file is forced to disk here, so recorders that end side
    // by side sync side by side.
    if (writer != nullptr && ! updateHeader (true))
        closeFailed.store (true, std::memory_order_relaxed);

    if (writeFailed.load (std::memory_order_relaxed) && writer != nullptr)
        cutShortAfterFailure();
}

void MasterRecorder::cutShortAfterFailure()
{
    // What the stream still holds goes to the file (it follows on from what
    // is there); from then on the stream writes nothing, so closing the
    // writer leaves the file as it is rather than declaring frames that
    // never reached it.
    stream->freeze();
    errorCode.store (stream->getErrorCode(), std::memory_order_relaxed);
    writer.reset();
    stream = nullptr;

    auto kept = cutToFrames (outputFile, juce::jmax (framesTried, framesWritten.load (std::memory_order_relaxed)));

    if (kept < 0)
        kept = WavFileCut::framesDeclaredAndHeld (outputFile);

    framesWritten.store (juce::jmax<juce::int64> (0, kept), std::memory_order_relaxed);
    unreadable.store (kept < 0, std::memory_order_relaxed);
    cutShort.store (true, std::memory_order_release);
}

bool MasterRecorder::updateHeader (bool toDisk)
{
    // WavAudioFormatWriter::flush rewrites the header in place (RIFF, or RF64
    // with its ds64 chunk past 4 GiB) and seeks back to the end of the data;
    // the stream hands the header to the file in one write.
    // Inside the gap just below 4 GiB the header would be unreadable: the
    // update waits for the data to move past it (a second later, or the end).
    const auto inHeaderGap = framesPastHeaderGap (framesWritten.load (std::memory_order_relaxed),
                                                  (int) channelPointers.size()) > 0;
    auto ok = inHeaderGap || writer->flush();

    if (toDisk)
    {
        ok = stream->sync() && ok;
        syncs.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        headerUpdates.fetch_add (1, std::memory_order_relaxed);
    }

    if (stream->hasFailed())
    {
        ok = false;
        writeFailed.store (true, std::memory_order_relaxed);
    }

    return ok;
}

void MasterRecorder::drain()
{
    for (;;)
    {
        // Frames first: a gap is queued before the frames that follow it, so
        // any gap inside the frames counted here is visible below.
        auto available = (juce::int64) fifo.getNumReady();

        if (gapFifo.getNumReady() > 0)
        {
            int start1, size1, start2, size2;
            gapFifo.prepareToRead (1, start1, size1, start2, size2);
            const auto gap = gaps[(size_t) (size1 > 0 ? start1 : start2)];

            if (gap.position <= framesRead)
            {
                writeSilence (gap.numFrames);
                gapFifo.finishedRead (1);
                continue;
            }

            available = juce::jmin (available, gap.position - framesRead);
        }

        if (available <= 0)
            return;

        available = juce::jmin (available, writeChunkFrames);

        int start1, size1, start2, size2;
        fifo.prepareToRead ((int) available, start1, size1, start2, size2);
        const auto* const* source = storage.getArrayOfReadPointers();

        for (const auto& [start, size] : { std::pair { start1, size1 }, std::pair { start2, size2 } })
        {
            if (size <= 0)
                continue;

            for (size_t c = 0; c < channelPointers.size(); ++c)
                channelPointers[c] = source[c] + start;

            writeFrames (channelPointers.data(), size);
        }

        fifo.finishedRead (size1 + size2);
        framesRead += size1 + size2;
    }
}

void MasterRecorder::writeFrames (const float* const* channels, int numFrames)
{
    // After a failed write, or once the end has timed out, the frames are
    // still consumed, so the audio thread never backs up behind a broken
    // disk and the thread can stop.
    if (abandoned.load (std::memory_order_acquire))
    {
        framesAbandoned.fetch_add (numFrames, std::memory_order_relaxed);
        return;
    }

    if (writeFailed.load (std::memory_order_relaxed) || writer == nullptr)
        return;

    const auto before = framesWritten.load (std::memory_order_relaxed);

    if (writer->writeFromFloatArrays (channels, (int) channelPointers.size(), numFrames) && ! stream->hasFailed())
    {
        framesWritten.store (before + numFrames, std::memory_order_relaxed);
    }
    else
    {
        // The leading frames of this write may have reached the file.
        framesTried = before + numFrames;
        writeFailed.store (true, std::memory_order_relaxed);
    }
}

void MasterRecorder::padPastHeaderGap()
{
    writeSilence (framesPastHeaderGap (framesWritten.load (std::memory_order_relaxed), (int) channelPointers.size()), false);
}

void MasterRecorder::writeSilence (juce::int64 numFrames, bool forDroppedBlocks)
{
    std::vector<const float*> zeros ((size_t) silence.getNumChannels());

    for (size_t c = 0; c < zeros.size(); ++c)
        zeros[c] = silence.getReadPointer ((int) c);

    while (numFrames > 0)
    {
        const auto chunk = (int) juce::jmin<juce::int64> (numFrames, silence.getNumSamples());
        const auto before = framesWritten.load (std::memory_order_relaxed);
        writeFrames (zeros.data(), chunk);

        if (forDroppedBlocks && framesWritten.load (std::memory_order_relaxed) != before)
            silenceWritten.fetch_add (chunk, std::memory_order_relaxed);

        numFrames -= chunk;
    }
}

//==============================================================================
juce::int64 MasterRecorder::cutToFrames (const juce::File& file, juce::int64 maxFrames)
{
    return WavFileCut::cutToFrames (file, maxFrames);
}

juce::int64 MasterRecorder::keepFrames (juce::int64 frames)
{
    const auto held = framesWritten.load (std::memory_order_relaxed);

    if (outputFile == juce::File() || unreadable.load (std::memory_order_relaxed) || held <= frames)
        return held;

    // A cut that fails leaves the file as its header says, when that holds.
    auto kept = cutToFrames (outputFile, frames);

    if (kept < 0)
        kept = WavFileCut::framesDeclaredAndHeld (outputFile);

    framesWritten.store (juce::jmax<juce::int64> (0, kept), std::memory_order_relaxed);
    unreadable.store (kept < 0, std::memory_order_relaxed);
    return juce::jmax<juce::int64> (0, kept);
}

//==============================================================================
void MasterRecorder::waitForCaptureToLeave() const noexcept
{
    // A capture call copies one block: this waits microseconds at most.
    while (captureBusy.load (std::memory_order_seq_cst))
        std::this_thread::yield();
}

void MasterRecorder::requestEnd()
{
    recording.store (false, std::memory_order_seq_cst);
    waitForCaptureToLeave();

    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
    }
}

bool MasterRecorder::waitForWriter (int timeoutMs)
{
    return waitForThreadToExit (timeoutMs);
}

juce::File MasterRecorder::closeFile()
{
    // The writer thread has completed the header and synced the file; the
    // writer's destructor writes the same header once more and closes it.
    writer.reset();
    stream = nullptr;
    return outputFile;
}

juce::File MasterRecorder::endRecording()
{
    requestEnd();

    // A disk too slow to take the queue in time keeps what it has: the
    // rest is left unwritten and the file reported incomplete.
    if (! waitForWriter (stopTimeoutMs))
    {
        abandonQueue();
        waitForWriter (-1);
    }

    return closeFile();
}

void MasterRecorder::discardRecording()
{
    endRecording();

    if (outputFile != juce::File())
        outputFile.deleteFile();

    outputFile = juce::File();
}

void MasterRecorder::reset()
{
    endRecording();

    // Blocks queued after the writer's last drain go with the storage.
    storage.setSize (0, 0);
    fifo.setTotalSize (1);
    gapFifo.reset();
    openGapFrames.store (0, std::memory_order_relaxed);
    outputFile = juce::File();
    droppedBlocks.store (0, std::memory_order_relaxed);
    droppedFrames.store (0, std::memory_order_relaxed);
}

MasterRecorder::Report MasterRecorder::getReport() const
{
    Report report;
    report.file = outputFile;
    report.samplesWritten = framesWritten.load (std::memory_order_relaxed);
    report.silenceSamples = silenceWritten.load (std::memory_order_relaxed);
    report.droppedBlocks = droppedBlocks.load (std::memory_order_relaxed);
    report.writeFailed = writeFailed.load (std::memory_order_relaxed);
    report.closeFailed = closeFailed.load (std::memory_order_relaxed);
    report.errorCode = errorCode.load (std::memory_order_relaxed);
    report.readable = ! unreadable.load (std::memory_order_relaxed);
    report.abandonedSamples = framesAbandoned.load (std::memory_order_relaxed);
    report.headerUpdates = headerUpdates.load (std::memory_order_relaxed);
    report.syncs = syncs.load (std::memory_order_relaxed);

    return report;
}
