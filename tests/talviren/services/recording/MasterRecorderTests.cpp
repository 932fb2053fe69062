#include "talviren/support/RecordingTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "common/AllocationCounter.h"
#include "services/recording/MasterRecorder.h"
#include "shared/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using RecordingTest::readWav;
using RecordingTest::tolerance24Bit;

namespace
{
/** A block of @p channels whose channel c holds base + c * 0.25 + i * step at sample i. */
juce::AudioBuffer<float> markedBlock (int channels, int length, float base, float step = 0.0f)
{
    juce::AudioBuffer<float> block (channels, length);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            block.setSample (c, i, base + (float) c * 0.25f + (float) i * step);

    return block;
}

/** Value of block k of a marked stream (never 0, so silence stands out). */
float blockValue (int k)
{
    return 0.001f * (float) ((k % 500) + 1);
}

bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}
} // namespace

TEST (MasterRecorder, WritesEveryBlockAs24BitWavMappingChannels)
{
    TalvirenTest::ScratchFolder scratch;
    const auto file = scratch.file ("new folder").getChildFile ("take.wav");

    // An existing file is replaced, not appended to.
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("old take ", 20000)));

    MasterRecorder recorder;
    recorder.sampleRate = 48000.0;
    recorder.numChannels = 2;
    ASSERT_TRUE (recorder.beginRecording (file));
    EXPECT_TRUE (recorder.recording.load());

    // A mono block fills both channels, a four-channel block gives its first
    // two, a cleared block silence; a partial length takes only its start.
    recorder.captureBlock (markedBlock (1, 100, 0.1f, 0.0001f));
    recorder.captureBlock (markedBlock (4, 100, -0.5f));

    juce::AudioBuffer<float> cleared (2, 100);
    cleared.clear();
    recorder.captureBlock (cleared);
    recorder.captureBlock (markedBlock (2, 100, 0.3f), 40);

    // Blocks queued just before the end are all in the file.
    EXPECT_EQ (recorder.endRecording(), file);
    EXPECT_FALSE (recorder.recording.load());

    const auto wav = readWav (file);
    ASSERT_TRUE (wav.valid);
    EXPECT_EQ (wav.sampleRate, 48000.0);
    EXPECT_EQ (wav.bitsPerSample, 24);
    ASSERT_EQ (wav.audio.getNumChannels(), 2);
    ASSERT_EQ (wav.audio.getNumSamples(), 340);

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_NEAR (wav.audio.getSample (0, i), 0.1f + (float) i * 0.0001f, tolerance24Bit);
        EXPECT_NEAR (wav.audio.getSample (1, i), 0.1f + (float) i * 0.0001f, tolerance24Bit);
        EXPECT_NEAR (wav.audio.getSample (0, 100 + i), -0.5f, tolerance24Bit);
        EXPECT_NEAR (wav.audio.getSample (1, 100 + i), -0.25f, tolerance24Bit);
        EXPECT_EQ (wav.audio.getSample (0, 200 + i), 0.0f);
    }

    EXPECT_NEAR (wav.audio.getSample (1, 339), 0.55f, tolerance24Bit);

    const auto report = recorder.getReport();
    EXPECT_TRUE (report.complete());
    EXPECT_EQ (report.samplesWritten, 340);
    EXPECT_EQ (report.droppedBlocks, 0);

    // A second end changes nothing; a begin with an empty path is refused.
    EXPECT_EQ (recorder.endRecording(), file);
    EXPECT_FALSE (recorder.beginRecording (juce::File()));
    EXPECT_EQ (recorder.getOutputFile(), file);

    recorder.reset();
    EXPECT_EQ (recorder.getOutputFile(), juce::File());
    EXPECT_EQ (recorder.getDroppedBlocks(), 0);
}

TEST (MasterRecorder, EmptyPathLeavesARunningRecordingAlone)
{
    TalvirenTest::ScratchFolder scratch;
    MasterRecorder recorder;
    recorder.numChannels = 1;
    ASSERT_TRUE (recorder.beginRecording (scratch.file ("a.wav")));

    recorder.captureBlock (markedBlock (1, 64, 0.2f));
    EXPECT_FALSE (recorder.beginRecording (juce::File()));
    EXPECT_TRUE (recorder.recording.load());
    recorder.captureBlock (markedBlock (1, 64, 0.2f));
    recorder.endRecording();

    EXPECT_EQ (readWav (scratch.file ("a.wav")).audio.getNumSamples(), 128);
}

TEST (MasterRecorder, RefusedStartsLeaveNothingBehind)
{
    TalvirenTest::ScratchFolder scratch;
    const auto blocker = scratch.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    MasterRecorder recorder;
    EXPECT_FALSE (recorder.beginRecording (blocker.getChildFile ("take.wav")));
    EXPECT_FALSE (recorder.beginRecording (scratch.folder));
    EXPECT_FALSE (recorder.recording.load());
    EXPECT_EQ (recorder.getOutputFile(), juce::File());

    juce::Array<juce::File> left;
    scratch.folder.findChildFiles (left, juce::File::findFilesAndDirectories, true);
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0], blocker);
}

TEST (MasterRecorder, StalledDiskDropsBlocksIntoSilenceOfTheSameLength)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls controls;

    // 8000 Hz keeps the FIFO at 64000 frames, so it fills fast.
    MasterRecorder recorder;
    recorder.sampleRate = 8000.0;
    recorder.numChannels = 1;
    recorder.setStreamFactory (RecordingTest::controlledStreams (controls));
    ASSERT_TRUE (recorder.beginRecording (scratch.file ("stall.wav")));

    constexpr int blockLength = 1000;
    controls.stalled = true;
    int k = 0;

    for (; k < 100; ++k)
        recorder.captureBlock (markedBlock (1, blockLength, blockValue (k)));

    const auto dropped = recorder.getDroppedBlocks();
    EXPECT_GT (dropped, 30);

    // Let the disk catch up; blocks then arrive with room again.
    controls.stalled = false;
    ASSERT_TRUE (waitFor ([&] { return recorder.getReport().samplesWritten == (100 - dropped) * blockLength; }));

    for (; k < 110; ++k)
        recorder.captureBlock (markedBlock (1, blockLength, blockValue (k)));

    recorder.endRecording();
    const auto report = recorder.getReport();
    EXPECT_TRUE (report.complete());
    EXPECT_EQ (report.droppedBlocks, dropped);
    EXPECT_EQ (report.silenceSamples, (juce::int64) dropped * blockLength);

    // Every block sits at its own place: its value, or silence when dropped.
    const auto wav = readWav (scratch.file ("stall.wav"));
    ASSERT_EQ (wav.audio.getNumSamples(), 110 * blockLength);
    int silentBlocks = 0;

    for (int b = 0; b < 110; ++b)
    {
        const auto first = wav.audio.getSample (0, b * blockLength);
        const auto last = wav.audio.getSample (0, b * blockLength + blockLength - 1);

        if (first == 0.0f)
        {
            ++silentBlocks;
            EXPECT_EQ (last, 0.0f) << "block " << b;
        }
        else
        {
            EXPECT_NEAR (first, blockValue (b), tolerance24Bit) << "block " << b;
            EXPECT_NEAR (last, blockValue (b), tolerance24Bit) << "block " << b;
        }
    }

    EXPECT_EQ (silentBlocks, dropped);
    EXPECT_NEAR (wav.audio.getSample (0, 110 * blockLength - 1), blockValue (109), tolerance24Bit);
}

TEST (MasterRecorder, EndWaitsForASlowDiskToTakeEveryQueuedBlock)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls controls;
    MasterRecorder recorder;
    recorder.numChannels = 2;
    recorder.setStreamFactory (RecordingTest::controlledStreams (controls));
    ASSERT_TRUE (recorder.beginRecording (scratch.file ("slow.wav")));

    controls.stalled = true;

    for (int k = 0; k < 200; ++k)
        recorder.captureBlock (markedBlock (2, 512, blockValue (k)));

    // The disk comes back only after the end was asked for.
    std::thread release ([&controls]
    {
        while (controls.writesWaiting.load() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        controls.stalled = false;
    });

    recorder.endRecording();
    release.join();

    const auto report = recorder.getReport();
    EXPECT_TRUE (report.complete());
    EXPECT_EQ (report.droppedBlocks, 0);
    EXPECT_EQ (readWav (scratch.file ("slow.wav")).audio.getNumSamples(), 200 * 512);
}

TEST (MasterRecorder, FailedWritesAreReported)
{
    TalvirenTest::ScratchFolder scratch;
    RecordingTest::ControlledStream::Controls controls;
    MasterRecorder recorder;
    recorder.numChannels = 2;
    recorder.setStreamFactory (RecordingTest::controlledStreams (controls));
    ASSERT_TRUE (recorder.beginRecording (scratch.file ("full.wav")));

    controls.failAfterBytes = 100000;

    for (int k = 0; k < 100; ++k)
        recorder.captureBlock (markedBlock (2, 512, blockValue (k)));

    recorder.endRecording();
    const auto report = recorder.getReport();
    EXPECT_TRUE (report.writeFailed);
    EXPECT_FALSE (report.complete());
    EXPECT_LT (report.samplesWritten, 100 * 512);
}

TEST (CheckedFileStream, AFailedWriteKeepsTheSystemsReasonInPlainWords)
{
    // The kernel's own "no space left": a device that is always full.
    const juce::File full ("/dev/full");

    if (full.exists())
    {
        CheckedFileStream stream (full, 64);
        ASSERT_FALSE (stream.failedToOpen());
        EXPECT_TRUE (stream.write ("abc", 3)); // still in the buffer
        EXPECT_FALSE (stream.sync());
        EXPECT_TRUE (stream.hasFailed());
        EXPECT_EQ (stream.getErrorCode(), ENOSPC);
        EXPECT_EQ (CheckedFileStream::describeError (stream.getErrorCode()), "Disk full");
    }

    // A write across a file-size limit is cut short at the limit; the rest
    // fails with the reason.
    TalvirenTest::ScratchFolder scratch;
    const auto file = scratch.file ("limited.bin");

    {
        const FileSizeLimit limit (1000);
        CheckedFileStream stream (file, 64);
        const std::vector<char> bytes (1500, 'x');
        EXPECT_FALSE (stream.write (bytes.data(), bytes.size()));
        EXPECT_EQ (stream.getErrorCode(), EFBIG);
    }

    EXPECT_EQ (file.getSize(), 1000);

    struct Case
    {
        int code;
        const char* words;
    };

    for (const auto& c : { Case { ENOSPC, "Disk full" }, Case { EDQUOT, "Disk full" }, Case { EFBIG, "File size limit reached" },
                           Case { EIO, "Recording drive removed or failing" }, Case { ENODEV, "Recording drive removed or failing" },
                           Case { EROFS, "Recording drive is read-only" }, Case { EACCES, "Permission denied" },
                           Case { 0, "Write error" } })
        EXPECT_EQ (CheckedFileStream::describeError (c.code), c.words) << c.code;
}

TEST (MasterRecorder, AFailedWriteCutsTheFileToTheWholeFramesItHoldsAtOnce)
{
    struct Case
    {
        int channels;
        rlim_t limitBytes; // partial frames, odd and even data sizes
    };

    for (const auto& c : { Case { 2, 60001 }, Case { 1, 50000 }, Case { 1, 50003 } })
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels, limit " + juce::String ((juce::int64) c.limitBytes));
        TalvirenTest::ScratchFolder scratch;
        const auto file = scratch.file ("full.wav");
        const FileSizeLimit limit (c.limitBytes);

        MasterRecorder recorder;
        recorder.numChannels = c.channels;
        ASSERT_TRUE (recorder.beginRecording (file));

        for (int k = 0; k < 100; ++k)
            recorder.captureBlock (markedBlock (c.channels, 512, blockValue (k)));

        // While the take still "records", the file is already cut: a crash
        // now loses nothing that reached the disk.
        ASSERT_TRUE (waitFor ([&] { return recorder.hasFailed(); }));
        EXPECT_TRUE (recorder.recording.load());
        const auto report = recorder.getReport();
        EXPECT_EQ (report.errorCode, EFBIG);
        EXPECT_TRUE (report.readable);
        EXPECT_TRUE (RecordingTest::headerMatchesFile (file));
        EXPECT_LE (file.getSize(), (juce::int64) c.limitBytes);
        EXPECT_GT (report.samplesWritten, 0);

        // Every whole frame that reached the disk (but one, when an odd
        // data size needs the room for its pad byte), and nothing after.
        const auto layout = RecordingTest::layoutOf (file);
        EXPECT_EQ (layout.declaredFrames, report.samplesWritten);
        EXPECT_GT (layout.dataStart + (report.samplesWritten + 2) * c.channels * 3, (juce::int64) c.limitBytes);

        const auto wav = readWav (file);
        ASSERT_EQ (wav.audio.getNumSamples(), report.samplesWritten);

        for (int i = 0; i < wav.audio.getNumSamples(); i += 97)
            ASSERT_NEAR (wav.audio.getSample (0, i), blockValue (i / 512), tolerance24Bit) << i;

        // The end writes nothing more: the header still tells the truth.
        for (int k = 0; k < 10; ++k)
            recorder.captureBlock (markedBlock (c.channels, 512, 0.5f));

        recorder.endRecording();
        EXPECT_TRUE (RecordingTest::headerMatchesFile (file));
        EXPECT_EQ (readWav (file).audio.getNumSamples(), report.samplesWritten);
        EXPECT_FALSE (recorder.getReport().complete());
    }
}

TEST (MasterRecorder, DestroyedWhileRecordingLeavesACompleteFile)
{
    TalvirenTest::ScratchFolder scratch;

    {
        MasterRecorder recorder;
        recorder.numChannels = 2;
        ASSERT_TRUE (recorder.beginRecording (scratch.file ("quit.wav")));

        for (int k = 0; k < 50; ++k)
            recorder.captureBlock (markedBlock (2, 256, blockValue (k)));
    }

    const auto wav = readWav (scratch.file ("quit.wav"));
    ASSERT_TRUE (wav.valid);
    EXPECT_EQ (wav.audio.getNumSamples(), 50 * 256);
}

TEST (MasterRecorder, CaptureNeverAllocates)
{
    TalvirenTest::ScratchFolder scratch;
    MasterRecorder recorder;
    recorder.numChannels = 2;
    ASSERT_TRUE (recorder.beginRecording (scratch.file ("rt.wav")));

    auto block = markedBlock (2, 128, 0.1f);
    juce::AudioBuffer<float> huge (2, recorder.getQueueCapacity() + 1);
    huge.clear();

    {
        AllocationCounter::Scope scope;

        for (int k = 0; k < 1000; ++k)
            recorder.captureBlock (block);

        // One block longer than the whole FIFO is dropped, not queued.
        recorder.captureBlock (huge);
        EXPECT_EQ (scope.count(), 0u);
    }

    recorder.endRecording();
    EXPECT_EQ (recorder.getDroppedBlocks(), 1);
    EXPECT_EQ (readWav (scratch.file ("rt.wav")).audio.getNumSamples(), 1000 * 128 + huge.getNumSamples());
}

TEST (MasterRecorder, TheFileOnDiskStaysAReadableWavOfNearlyEverythingWhileRecording)
{
    TalvirenTest::ScratchFolder scratch;
    const auto file = scratch.file ("live.wav");
    MasterRecorder recorder;
    recorder.numChannels = 2;
    ASSERT_TRUE (recorder.beginRecording (file));

    constexpr int blockLength = 4410;

    for (int k = 0; k < 20; ++k)
        recorder.captureBlock (markedBlock (2, blockLength, blockValue (k)));

    // Once the writer's next header update is due, the file as it lies on
    // disk (what a crash would leave) reads as all that was written.
    ASSERT_TRUE (waitFor ([&] { return recorder.getReport().headerUpdates > 0; }));
    const auto live = readWav (file);
    ASSERT_TRUE (live.valid);
    ASSERT_EQ (live.audio.getNumSamples(), 20 * blockLength);
    EXPECT_NEAR (live.audio.getSample (1, 20 * blockLength - 1), blockValue (19) + 0.25f, tolerance24Bit);

    // Recording goes on right after the data, not over it.
    for (int k = 20; k < 40; ++k)
        recorder.captureBlock (markedBlock (2, blockLength, blockValue (k)));

    recorder.endRecording();
    const auto whole = readWav (file);
    ASSERT_EQ (whole.audio.getNumSamples(), 40 * blockLength);

    for (int k = 0; k < 40; ++k)
    {
        EXPECT_NEAR (whole.audio.getSample (0, k * blockLength), blockValue (k), tolerance24Bit) << k;
        EXPECT_NEAR (whole.audio.getSample (1, k * blockLength + blockLength - 1), blockValue (k) + 0.25f, tolerance24Bit) << k;
    }
}

namespace
{
/** A file that takes the header and short writes but turns long runs of
    audio data into a hole (a sparse file): a take past 4 GiB that costs no
    disk space. */
class SparseStream final : public CheckedFileStream
{
public:
    explicit SparseStream (const juce::File& target) : CheckedFileStream (target, 32768) {}

    bool write (const void* data, size_t numBytes) override
    {
        if (getPosition() >= 4096 && numBytes >= 4096)
            return setPosition (getPosition() + (juce::int64) numBytes);

        return CheckedFileStream::write (data, numBytes);
    }
};

/** Writes @p frames frames of stereo silence, a mebiframe at a time. */
bool writeSilence (juce::AudioFormatWriter& writer, juce::int64 frames)
{
    constexpr int chunk = 1 << 20;
    std::vector<int> zeros ((size_t) juce::jmin<juce::int64> (chunk, frames), 0);
    const int* channels[] = { zeros.data(), zeros.data(), nullptr };

    for (juce::int64 written = 0; written < frames; written += chunk)
        if (! writer.write (channels, (int) juce::jmin<juce::int64> (chunk, frames - written)))
            return false;

    return true;
}
} // namespace

TEST (MasterRecorder, PastFourGigabytesTheFileBecomesRf64AndStaysReadable)
{
    TalvirenTest::ScratchFolder scratch;
    const auto file = scratch.file ("long.wav");

    // The recorders' own writer, on a sparse file: 2^32 bytes of 24-bit
    // stereo are 715827883 frames, so this goes a little past them.
    constexpr juce::int64 longFrames = 716000000;
    std::unique_ptr<juce::AudioFormatWriter> writer (MasterRecorder::createWavWriter (new SparseStream (file), 48000.0, 2));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writeSilence (*writer, longFrames));

    const auto firstChunk = [&file]
    {
        juce::FileInputStream in (file);
        char id[5] {};
        in.read (id, 4);
        return juce::String (id);
    };

    const auto readLength = [&file]
    {
        const auto reader = RecordingTest::openWav (file);
        return reader != nullptr ? (juce::int64) reader->lengthInSamples : (juce::int64) -1;
    };

    // The header update the writer thread makes every second: the file as a
    // crash would leave it reads as all that was written.
    ASSERT_TRUE (writer->flush());
    EXPECT_EQ (firstChunk(), "RF64");
    EXPECT_EQ (readLength(), longFrames);

    // The last block lands for real, and reads back at its place once the file is closed.
    const auto tail = markedBlock (2, 500, 0.5f);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tail, 0, 500));
    writer.reset();
    EXPECT_EQ (firstChunk(), "RF64");
    EXPECT_EQ (readLength(), longFrames + 500);

    auto reader = RecordingTest::openWav (file);
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> back (2, 500);
    reader->read (&back, 0, 500, longFrames, true, true);
    EXPECT_NEAR (back.getSample (0, 0), 0.5f, tolerance24Bit);
    EXPECT_NEAR (back.getSample (1, 499), 0.75f, tolerance24Bit);
    reader.reset();

    // A take cut short past 4 GiB (a failed write) keeps its RF64 header,
    // which then declares exactly what is left.
    EXPECT_EQ (MasterRecorder::cutToFrames (file, longFrames + 250), longFrames + 250);
    EXPECT_EQ (firstChunk(), "RF64");
    EXPECT_EQ (readLength(), longFrames + 250);
    EXPECT_TRUE (RecordingTest::headerMatchesFile (file));
}

TEST (MasterRecorder, ATakeEndingJustShortOfFourGigabytesIsPaddedToAReadableHeader)
{
    // JUCE's writer stays with RIFF until the data reaches 2^32 bytes, but
    // its 32-bit RIFF size (data plus 96 bytes) wraps from 96 bytes earlier.
    // The recorder pads such an end with a fraction of a millisecond of
    // silence, exactly as its writer thread does at the end of a take.
    EXPECT_EQ (MasterRecorder::framesPastHeaderGap (48000 * 60, 2), 0);
    EXPECT_EQ (MasterRecorder::framesPastHeaderGap (715827883, 2), 0);  // already past 2^32 bytes
    EXPECT_EQ (MasterRecorder::framesPastHeaderGap (715827873, 2), 10); // 2^32 - 58 bytes

    TalvirenTest::ScratchFolder scratch;
    const auto file = scratch.file ("nearly-four-gigabytes.wav");
    constexpr juce::int64 frames = 715827873;
    std::unique_ptr<juce::AudioFormatWriter> writer (MasterRecorder::createWavWriter (new SparseStream (file), 48000.0, 2));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writeSilence (*writer, frames));

    const auto pad = MasterRecorder::framesPastHeaderGap (frames, 2);
    ASSERT_TRUE (writeSilence (*writer, pad));
    writer.reset();

    const auto reader = RecordingTest::openWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((juce::int64) reader->lengthInSamples, frames + pad);
}
