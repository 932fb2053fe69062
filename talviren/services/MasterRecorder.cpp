#include "MasterRecorder.h"

#include <cmath>
#include <thread>

namespace
{
constexpr int silenceChunkFrames = 4096;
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
                                        : std::make_unique<juce::FileOutputStream> (file, (size_t) streamBufferBytes);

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

    writer.reset (juce::WavAudioFormat().createWriterFor (out.get(), rate, (unsigned int) channels, bitsPerSample, {}, 0));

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
    openGapFrames.store (0, std::memory_order_relaxed);
    droppedBlocks.store (0, std::memory_order_relaxed);
    droppedFrames.store (0, std::memory_order_relaxed);
    streamFrames.store (0, std::memory_order_relaxed);
    framesWritten.store (0, std::memory_order_relaxed);
    silenceWritten.store (0, std::memory_order_relaxed);
    writeFailed.store (false, std::memory_order_relaxed);
    closeFailed = false;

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
    for (;;)
    {
        // Read before the drain, so the last pass runs after the exit request,
        // when nothing more can arrive.
        const auto exiting = threadShouldExit();
        drain();

        if (exiting)
            break;

        wait (idleWaitMs);
    }

    // Blocks dropped after the last accepted one are still owed as silence.
    writeSilence (openGapFrames.exchange (0, std::memory_order_acq_rel));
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
    // After a failed write the frames are still consumed, so the audio
    // thread never backs up behind a broken disk.
    if (writeFailed.load (std::memory_order_relaxed) || writer == nullptr)
        return;

    if (writer->writeFromFloatArrays (channels, (int) channelPointers.size(), numFrames))
        framesWritten.fetch_add (numFrames, std::memory_order_relaxed);
    else
        writeFailed.store (true, std::memory_order_relaxed);
}

void MasterRecorder::writeSilence (juce::int64 numFrames)
{
    std::vector<const float*> zeros ((size_t) silence.getNumChannels());

    for (size_t c = 0; c < zeros.size(); ++c)
        zeros[c] = silence.getReadPointer ((int) c);

    while (numFrames > 0)
    {
        const auto chunk = (int) juce::jmin<juce::int64> (numFrames, silence.getNumSamples());
        const auto before = framesWritten.load (std::memory_order_relaxed);
        writeFrames (zeros.data(), chunk);

        if (framesWritten.load (std::memory_order_relaxed) != before)
            silenceWritten.fetch_add (chunk, std::memory_order_relaxed);

        numFrames -= chunk;
    }
}

//==============================================================================
void MasterRecorder::waitForCaptureToLeave() const noexcept
{
    // A capture call copies one block: this waits microseconds at most.
    while (captureBusy.load (std::memory_order_seq_cst))
        std::this_thread::yield();
}

void MasterRecorder::stopWriter()
{
    recording.store (false, std::memory_order_seq_cst);
    waitForCaptureToLeave();

    if (isThreadRunning())
    {
        // Never killed on a time-out: a slow disk still gets every queued
        // block, and the message thread waits exactly as long as that takes.
        signalThreadShouldExit();
        notify();
        waitForThreadToExit (-1);
    }
}

void MasterRecorder::closeWriter()
{
    if (writer == nullptr)
        return;

    // The header is completed and the data forced to disk before the file
    // counts as closed; the writer's destructor then closes the stream.
    auto ok = writer->flush();
    stream->flush();
    ok = ok && stream->getStatus().wasOk();

    writer.reset();
    stream = nullptr;

    if (! ok)
        closeFailed = true;
}

juce::File MasterRecorder::endRecording()
{
    stopWriter();
    closeWriter();
    return outputFile;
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
    report.closeFailed = closeFailed;
    return report;
}
