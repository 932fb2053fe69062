// What the decoder makes of a file: every format in two channels, files it
// cannot read, files too long for memory, headers that claim more than the
// file holds, cut-short downloads, samples that are not numbers.

#include "talviren/support/LoadingFixtures.h"

#include "engine/MainPluginProcessor.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

using namespace TalvirenTest;
using namespace LoadingFixtures;

TEST_F (LoadingTest, DecoderKeepsTwoChannelsAndReadsEveryFormat)
{
    MainPluginProcessor p;

    // Six channels with a distinct level each: only the first two are kept.
    juce::AudioBuffer<float> six (6, 4410);

    for (int ch = 0; ch < 6; ++ch)
        juce::FloatVectorOperations::fill (six.getWritePointer (ch), 0.1f * (float) (ch + 1), six.getNumSamples());

    struct Case { const char* name; juce::AudioBuffer<float> audio; int channels; };
    std::vector<Case> cases;
    cases.push_back ({ "mono.wav", TestSignals::sine (1, 22050, 440.0, rate, 0.5f), 1 });
    cases.push_back ({ "six.wav", std::move (six), 2 });
    cases.push_back ({ "stereo.flac", TestSignals::sine (2, 30000, 440.0, rate, 0.5f), 2 });

    for (const auto& c : cases)
    {
        const auto file = writeFixture (scratch.file (c.name), c.audio, rate);
        const auto audio = p.decodeAudioFile (file, neverExit);

        ASSERT_NE (audio, nullptr) << c.name;
        EXPECT_EQ (audio->buffer.getNumChannels(), c.channels) << c.name;
        ASSERT_EQ (audio->buffer.getNumSamples(), c.audio.getNumSamples()) << c.name;
        EXPECT_DOUBLE_EQ (audio->sampleRate, rate) << c.name;

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.audio.getNumSamples(); i += 997)
                EXPECT_NEAR (audio->buffer.getSample (ch, i), c.audio.getSample (ch, i), 1.0e-5f) << c.name << " channel " << ch;
    }
}

// An MP3 loads from the first sample of the music it was made from, as
// that music's WAV does. LAME puts its delay (576 samples) before the music
// and pads the last frame, and the decoder's filterbank adds 529 samples of
// its own; JUCE's decoder plays them all, so a cue point or a grid set on
// the WAV of a track fell 25 ms early on its MP3. The LAME tag says how much
// is not music, and the load drops it; a copy cut short starts on the same
// sample. Without the tag nothing tells the delay, and nothing is dropped.
TEST_F (LoadingTest, AnMp3LoadsFromTheFirstSampleOfItsMusic)
{
    MainPluginProcessor p;
    const auto whole = mp3Fixture ("bursts-lame-44k.mp3");
    const auto source = mp3Bursts();

    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto lame = std::string_view (static_cast<const char*> (bytes.getData()), 200).find ("LAME");
    ASSERT_NE (lame, std::string_view::npos);
    bytes[lame] = 'X';
    const auto untagged = scratch.file ("untagged.mp3");
    ASSERT_TRUE (untagged.replaceWithData (bytes.getData(), bytes.getSize()));

    constexpr int frames = 59; // after the Info frame
    const struct Case
    {
        juce::File file;
        int lead;    ///< samples before the source's first, where it starts in what loads
        int length;  ///< samples loaded; 0: whatever the cut left
    } cases[] = {
        { whole, 0, source.getNumSamples() },
        { copyFirstBytes (whole, scratch.file ("half.mp3"), (juce::int64) bytes.getSize() / 2), 0, 0 },
        { untagged, 576 + 529, frames * 1152 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        const auto audio = p.decodeAudioFile (c.file, neverExit);
        ASSERT_NE (audio, nullptr);

        if (c.length > 0)
        {
            EXPECT_EQ (audio->buffer.getNumSamples(), c.length);
        }

        // Where the first four bursts (0.05 to 0.6 s of the source) match
        // what loaded best, within 2000 samples either way.
        const auto* got = audio->buffer.getReadPointer (0);
        const auto* want = source.getReadPointer (0);
        const int from = 2205, to = 26460;
        ASSERT_GT (audio->buffer.getNumSamples(), to + 4000);
        int bestLag = 0;
        double best = 0.0;

        for (int lag = -2000; lag <= 2000; ++lag)
        {
            double sum = 0.0;

            for (int i = from; i < to; ++i)
                sum += (double) got[i + lag] * want[i];

            if (sum > best)
            {
                best = sum;
                bestLag = lag;
            }
        }

        EXPECT_EQ (bestLag, c.lead);
    }
}

TEST_F (LoadingTest, UndecodableFilesLoadNothing)
{
    MainPluginProcessor p;
    const auto good = toneFile ("good.wav");

    auto broken = scratch.file ("broken.wav");
    broken.replaceWithText ("this is not audio at all, only text with a wav name");
    auto empty = writeFixture (scratch.file ("empty.wav"), juce::AudioBuffer<float> (2, 0), rate);

    EXPECT_EQ (p.decodeAudioFile (broken, neverExit), nullptr);
    EXPECT_EQ (p.decodeAudioFile (empty, neverExit), nullptr);

    p.loadDeckStemFileAsync (0, 0, good);
    ASSERT_TRUE (settleLoads (p));
    const auto before = p.decks[0].loadSlot (0);
    ASSERT_NE (before, nullptr);
    setPlain (p, "deckABpm", 111.0f);

    for (const auto& bad : { broken, empty })
    {
        p.loadDeckStemFileAsync (0, 0, bad);
        ASSERT_TRUE (settleLoads (p));
        EXPECT_EQ (p.decks[0].loadSlot (0), before);
        EXPECT_EQ (stateText (p, "deckAFile"), good.getFullPathName());
        EXPECT_NEAR (plain (p, "deckABpm"), 111.0f, 1.0e-3f);
    }
}

TEST_F (LoadingTest, FilesTooLongForMemoryAreRefused)
{
    MainPluginProcessor p;

    // A reader promising 8.6e9 samples: past what a buffer can count.
    ReaderLog log;
    const auto endless = scriptedFile (p, scratch, "forever.endless", (juce::int64) 1 << 33, 0, log);

    p.loadDeckStemFileAsync (0, 0, endless);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.decks[0].loadSlot (0), nullptr);
    EXPECT_FALSE (p.parameters.state.hasProperty ("deckAFile"));
    EXPECT_EQ (log.reads.load(), 0);
}

// An uncompressed file whose header promises more than it holds (a header
// claiming gigabytes, a cut-short download) loads what it holds, and its
// load costs what an honest file of that audio costs: the header never
// sizes the buffer. Bytes are counted as the decoding thread asks for them.
TEST_F (LoadingTest, AnUncompressedFileLoadsWhatItHoldsWhateverItsHeaderClaims)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool pool (1);
    AudioFileLoader loader (formats, pool);

    const auto stereo = TestSignals::sine (2, (int) rate, 330.0, rate, 0.5f);
    const auto mono = TestSignals::sine (1, 2 * (int) rate, 550.0, rate, 0.5f);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    struct Case
    {
        const char* name;
        juce::File honest, lying;
        const juce::AudioBuffer<float>* source;
        int framesHeld;
        float tolerance;
    };

    std::vector<Case> cases;

    {
        const auto honest = writeWith (wav, scratch.file ("claims-4-GB-honest.wav"), stereo, rate, 16);
        const auto lying = writeWith (wav, scratch.file ("claims-4-GB.wav"), stereo, rate, 16);
        patch (lying, offsetOf (lying, "data") + 4, { 0xf0, 0xff, 0xff, 0xff });
        cases.push_back ({ "a 16-bit WAV whose data chunk claims 4 GB", honest, lying, &stereo, (int) rate, 1.0e-4f });
    }
    {
        // Cut after one of its two seconds, as a download that stopped.
        auto half = mono;
        half.setSize (1, (int) rate, true);
        const auto honest = writeWith (wav, scratch.file ("cut-short-honest.wav"), half, rate, 24);
        const auto lying = writeWith (wav, scratch.file ("cut-short.wav"), mono, rate, 24);
        const auto keep = offsetOf (lying, "data") + 8 + (juce::int64) rate * 3;
        ASSERT_EQ (::truncate (lying.getFullPathName().toRawUTF8(), (off_t) keep), 0);
        cases.push_back ({ "a 24-bit WAV cut after one of its two seconds", honest, lying, &mono, (int) rate, 1.0e-5f });
    }
    {
        const auto honest = writeWith (aiff, scratch.file ("claims-4-GB-honest.aiff"), stereo, rate, 16);
        const auto lying = writeWith (aiff, scratch.file ("claims-4-GB.aiff"), stereo, rate, 16);
        patch (lying, offsetOf (lying, "COMM") + 10, { 0x7f, 0xff, 0xff, 0xf0 }); // sample frames
        patch (lying, offsetOf (lying, "SSND") + 4, { 0xff, 0xff, 0xff, 0xf0 });  // data bytes
        cases.push_back ({ "an AIFF whose header claims 4 GB", honest, lying, &stereo, (int) rate, 1.0e-4f });
    }

    // The smallest: 64 bytes of 8-bit mono behind a header claiming 4.29e9 samples.
    const auto tiny = writeLyingWav (scratch.file ("huge.wav"), 0xfffffff0u, 1, 8);
    cases.push_back ({ "64 bytes of 8-bit WAV claiming 4 GB", {}, tiny, nullptr, 64, 0.0f });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        std::size_t honestBytes = 0;

        if (c.honest != juce::File())
        {
            AllocationCounter::Scope counting;
            ASSERT_NE (loader.decode (c.honest, neverExit), nullptr);
            honestBytes = AllocationCounter::bytes();
        }

        LoadedAudio::Ptr audio;
        std::size_t bytes = 0;
        {
            AllocationCounter::Scope counting;
            audio = loader.decode (c.lying, neverExit);
            bytes = AllocationCounter::bytes();
        }

        ASSERT_NE (audio, nullptr);
        ASSERT_EQ (audio->buffer.getNumSamples(), c.framesHeld);

        for (int ch = 0; c.source != nullptr && ch < audio->buffer.getNumChannels(); ++ch)
            for (int i = 0; i < c.framesHeld; i += 331)
            {
                ASSERT_NEAR (audio->buffer.getSample (ch, i), c.source->getSample (ch, i), c.tolerance) << "channel " << ch << " sample " << i;
            }

        // What the honest file costs (the float buffer, its analysis), give
        // or take the header's reading; far from the gigabytes claimed.
        const auto fileBytes = (std::size_t) c.lying.getSize();

        if (c.honest != juce::File())
        {
            EXPECT_LE (bytes, honestBytes + honestBytes / 10 + 65536) << "honest " << honestBytes;
        }

        // 16-bit samples become float (twice the bytes) and are analysed.
        EXPECT_LE (bytes, 16 * fileBytes + (256u << 10)) << "file " << fileBytes;
    }

    // Through the processor, into a deck: the held second plays.
    MainPluginProcessor p;
    p.loadDeckStemFileAsync (0, 0, cases.front().lying);
    ASSERT_TRUE (pumpUntil ([&] { return p.decks[0].loadSlot (0) != nullptr; }));
    EXPECT_EQ (p.decks[0].loadSlot (0)->buffer.getNumSamples(), (int) rate);
    EXPECT_EQ (stateText (p, "deckAFile"), cases.front().lying.getFullPathName());
}

// A compressed file cut short (a download that stopped half way) loads the
// audio it holds, not its header's length padded with silence; a whole one
// keeps its whole length, silent end included.
TEST_F (LoadingTest, ACompressedFileCutShortLoadsWhatItHolds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool pool (1);
    AudioFileLoader loader (formats, pool);

    const auto source = TestSignals::sine (2, 2 * (int) rate, 440.0, rate, 0.5f);
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    const auto file = writeWith (flac, scratch.file ("half-downloaded.flac"), source, rate, 16);
    ASSERT_EQ (loader.decode (file, neverExit)->buffer.getNumSamples(), source.getNumSamples());

    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() / 2)), 0);
    const auto audio = loader.decode (file, neverExit);
    ASSERT_NE (audio, nullptr);

    // A steady tone compresses evenly: about half of it is there, whole
    // frames of it, and what is there is the tone.
    const auto frames = audio->buffer.getNumSamples();
    EXPECT_GT (frames, (int) (0.8 * rate));
    EXPECT_LT (frames, (int) (1.2 * rate));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; i += 97)
        {
            ASSERT_NEAR (audio->buffer.getSample (ch, i), source.getSample (ch, i), 1.0e-4f) << "channel " << ch << " sample " << i;
        }

    EXPECT_GT (TestSignals::rms (audio->buffer, 0, frames - 512, 512), 0.3);

    // A steady tone takes so few bytes that Ogg Vorbis puts its seconds in
    // one page: cut through that page, nothing is left to decode. Refused,
    // never padded.
    const auto cutOgg = writeWith (ogg, scratch.file ("half-downloaded.ogg"), source, rate, 16);
    ASSERT_EQ (::truncate (cutOgg.getFullPathName().toRawUTF8(), (off_t) (cutOgg.getSize() / 2)), 0);
    EXPECT_EQ (loader.decode (cutOgg, neverExit), nullptr);

    // Whole files keep their whole length, to the last (silent) sample.
    auto fadedOut = source;
    fadedOut.applyGainRamp (0, fadedOut.getNumSamples() / 2, fadedOut.getNumSamples() / 2, 1.0f, 0.0f);
    fadedOut.clear (fadedOut.getNumSamples() - 4410, 4410);

    for (auto* format : std::initializer_list<juce::AudioFormat*> { &flac, &ogg })
    {
        const auto whole = writeWith (*format, scratch.file ("whole" + format->getFileExtensions()[0]), fadedOut, rate, 16);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (whole));
        ASSERT_NE (reader, nullptr);
        const auto decoded = loader.decode (whole, neverExit);
        ASSERT_NE (decoded, nullptr);
        EXPECT_EQ (decoded->buffer.getNumSamples(), reader->lengthInSamples) << format->getFormatName();
    }
}

// A compressed file whose header claims more than a file of its size can
// hold, even in the smallest frames its coding allows, is refused before
// anything is allocated for it, and says why.
TEST_F (LoadingTest, ACompressedFileClaimingMoreThanItCanHoldIsRefused)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool pool (1);
    AudioFileLoader loader (formats, pool);

    juce::FlacAudioFormat flac;
    const auto file = writeWith (flac, scratch.file ("claims-12-hours.flac"), TestSignals::sine (2, 22050, 440.0, rate, 0.5f), rate, 16);
    ASSERT_NE (loader.decode (file, neverExit), nullptr);

    // The stream info's total of 36 bits (from the low half of byte 21)
    // becomes 2e9 frames: 12.6 hours, 16 GB as float.
    patch (file, 21, { 0x00, 0x77, 0x35, 0x94, 0x00 });

    juce::String why;
    std::size_t bytes = 0;
    {
        AllocationCounter::Scope counting;
        EXPECT_EQ (loader.decode (file, neverExit, &why), nullptr);
        bytes = AllocationCounter::bytes();
    }

    const auto most = (double) file.getSize() * 8192.0 / rate;
    EXPECT_EQ (why, "declares 45351.5 s but holds at most " + juce::String (most, 1) + " s");
    EXPECT_LT (bytes, (std::size_t) 1 << 20);

    MainPluginProcessor p;
    p.loadDeckStemFileAsync (0, 0, file);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.decks[0].loadSlot (0), nullptr);
    EXPECT_FALSE (p.parameters.state.hasProperty ("deckAFile"));
}

TEST_F (LoadingTest, AFloatFileWithNonFiniteSamplesPlaysItsFiniteParts)
{
    // A 32-bit float file: a sine with NaN, infinities and absurd values in
    // one stretch, and one channel lost to NaN in another.
    const auto length = (int) rate * 2;
    auto audio = TestSignals::sine (2, length, 330.0, rate, 0.3f);
    const float poison[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 1.0e30f, -3.0e38f };

    for (int i = 4000; i < 4400; ++i)
        audio.setSample (i % 2, i, poison[(size_t) i % std::size (poison)]);

    for (int i = 30000; i < 31000; ++i)
        audio.setSample (1, i, std::numeric_limits<float>::quiet_NaN());

    const auto file = scratch.file ("poisoned.wav");
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, length));
    }

    // The file itself holds the bad values.
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> raw (2, length);
        reader->read (&raw, 0, length, 0, true, true);
        EXPECT_FALSE (TestSignals::allFinite (raw));
    }

    MainPluginProcessor p;
    const auto decoded = p.decodeAudioFile (file, neverExit);
    ASSERT_NE (decoded, nullptr);
    EXPECT_TRUE (TestSignals::allFinite (decoded->buffer));
    EXPECT_LE (decoded->buffer.getMagnitude (0, length), AudioFileLoader::sampleLimit);
    EXPECT_FLOAT_EQ (decoded->buffer.getSample (0, 100), audio.getSample (0, 100)); // finite samples untouched

    // Played through the whole engine: the master stays finite and the deck
    // keeps sounding after each bad stretch.
    p.prepareToPlay (rate, 512);
    p.publishDeckAudio (0, 0, decoded);
    setPlain (p, "crossfader", 0.0f);
    setPlain (p, "deckAPlay", 1.0f);

    juce::AudioBuffer<float> out (2, length);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start + 512 <= length; start += 512)
    {
        block.clear();
        p.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, block, c, 0, 512);
    }

    EXPECT_TRUE (TestSignals::allFinite (out));

    for (const int start : { 8192, 40960, 81920 })
        for (int c = 0; c < 2; ++c)
            EXPECT_GT (TestSignals::rms (out, c, start, 4096), 0.1) << start << " channel " << c;
}
