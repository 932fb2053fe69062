// Loads a performer can trust: a file cut short (a copy or download that
// stopped) plays the audio it holds in every format, never its header's
// length padded with silence; a load that fails keeps what the deck had and
// says why on the deck's notice; the memory budget counts what is held.

#include "talviren/support/LoadingFixtures.h"

#include "engine/MainPluginProcessor.h"
#include "engine/ports/EventLog.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace TalvirenTest;
using namespace LoadingFixtures;

namespace
{
/** Counts what the engine logs. */
struct CountingLog final : EventLog
{
    bool isActive() const noexcept override { return true; }

    void logEvent (juce::int64, const juce::String& type, const juce::String& deck, const juce::String&,
                   const juce::String&, const juce::String&, const juce::String&) override
    {
        events.add (type + " " + deck);
    }

    juce::StringArray events;
};

struct LoggingServices final : EngineServices
{
    EventLog* eventLog() noexcept override { return &log; }
    CountingLog log;
};

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** Sets the decoded-sample budget for one test. */
struct ScopedBudget
{
    explicit ScopedBudget (juce::int64 bytes) { AudioFileLoader::setMaxDecodedBytes (bytes); }
    ~ScopedBudget() { AudioFileLoader::setMaxDecodedBytes (0); }
};
} // namespace

// Each file cut at a third of its bytes loads through the console's path
// (the processor's deck load) as the audio its first third decodes to:
// sample for sample what the whole file gives there, ending where its
// whole frames end, its analysis over that length, and the deck says so.
TEST_F (LoadingTest, EveryFormatCutAtAThirdLoadsTheAudioItHolds)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool pool (1);
    AudioFileLoader loader (formats, pool);

    // A tone under clicks and hiss: never silent, so padding cannot pass
    // for audio, and as costly to code all along as music is.
    auto source = TestSignals::sine (2, 6 * (int) rate, 330.0, rate, 0.3f);
    const auto clicks = MusicSignals::clickTrack (120.0, rate, 6.0);
    juce::Random random (43);

    for (int ch = 0; ch < 2; ++ch)
    {
        source.addFrom (ch, 0, clicks, juce::jmin (ch, clicks.getNumChannels() - 1), 0, source.getNumSamples(), 0.5f);

        for (int i = 0; i < source.getNumSamples(); ++i)
            source.getWritePointer (ch)[i] += 0.1f * (random.nextFloat() - 0.5f);
    }

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        juce::File whole;
        int frameSamples;        ///< the decoder's frame: the end may fall anywhere within one
        juce::int64 audioStart;  ///< bytes before the first frame of audio
        bool declaresLength;     ///< its header declares the whole length (else the deck tells only what loaded)
    };

    const auto wholeWav = writeWith (wav, scratch.file ("whole.wav"), source, rate, 16);
    const auto wholeAiff = writeWith (aiff, scratch.file ("whole.aiff"), source, rate, 24);

    const Case cases[] = {
        { wholeWav, 1, offsetOf (wholeWav, "data") + 8, true },
        { wholeAiff, 1, offsetOf (wholeAiff, "SSND") + 16, true },
        { writeWith (flac, scratch.file ("whole.flac"), source, rate, 16), 4608, 0, true },
        { writeWith (ogg, scratch.file ("whole.ogg"), source, rate, 16), 4096, 0, false },
        { mp3Fixture ("groove-mpeg1-44k.mp3"), 1152, 182, true }, // the Info frame first
        { mp3Fixture ("groove-mpeg2-22k.mp3"), 576, 0, false },
    };

    MainPluginProcessor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.whole.getFileName().toStdString());
        ASSERT_TRUE (c.whole.existsAsFile());

        const auto whole = loader.decode (c.whole, neverExit);
        ASSERT_NE (whole, nullptr);
        const auto wholeFrames = (double) whole->buffer.getNumSamples();
        const auto wholeRate = whole->sampleRate;

        // Whole files keep their whole length: 6 s (MP3 adds its encoder's
        // delay and padding, under two MPEG 1 frames), never more.
        EXPECT_GE (wholeFrames, 6.0 * wholeRate);
        EXPECT_LE (wholeFrames, 6.0 * wholeRate + 2304);

        const auto total = c.whole.getSize();
        const auto cutBytes = total / 3;
        const auto cut = copyFirstBytes (c.whole, scratch.file ("third-of-" + c.whole.getFileName()), cutBytes);

        p.loadDeckStemFileAsync (0, 0, cut);
        ASSERT_TRUE (pumpUntil ([&] { return p.decks[0].loadSlot (0) != nullptr && p.decks[0].loadSlot (0)->name == cut.getFileName(); }));
        const auto audio = p.decks[0].loadSlot (0);
        const auto frames = audio->buffer.getNumSamples();

        // About a third: where the bytes end, to within one decoder frame
        // for constant-rate coding, within a sixth of the whole for the rest.
        const auto byBytes = wholeFrames * (double) (cutBytes - c.audioStart) / (double) (total - c.audioStart);
        const auto tolerance = c.frameSamples <= 1152 ? (double) c.frameSamples : wholeFrames / 6.0;
        EXPECT_NEAR (frames, byBytes, tolerance) << "whole " << wholeFrames;

        // What loaded is the file's audio, to its last frame: the tone and
        // clicks as the whole file has them, no silence after.
        for (int ch = 0; ch < audio->buffer.getNumChannels(); ++ch)
            for (int i = 0; i < frames; i += 7)
            {
                ASSERT_NEAR (audio->buffer.getSample (ch, i), whole->buffer.getSample (ch, i), 1.0e-4f) << "channel " << ch << " sample " << i;
            }

        EXPECT_GT (TestSignals::rms (audio->buffer, 0, frames - 1024, 1024), 0.03);

        // The analysis ran over that audio only.
        EXPECT_DOUBLE_EQ (audio->analysis.durationSeconds, frames / audio->sampleRate);

        const auto notice = p.deckLoadNotice (0, now());

        const auto loaded = cut.getFileName() + " was cut short: loaded " + juce::String (frames / audio->sampleRate, 1) + " s";
        EXPECT_EQ (notice, c.declaresLength ? loaded + " of " + juce::String (wholeFrames / wholeRate, 1) + " s" : loaded);
    }
}

// A whole MP3 with tags around its frames (an ID3v2 tag before, an ID3v1
// tag after) loads all its frames and is not taken for one cut short.
TEST_F (LoadingTest, AWholeMp3WithTagsLoadsWholeAndSaysNothing)
{
    juce::MemoryBlock frames;
    ASSERT_TRUE (mp3Fixture ("groove-mpeg1-44k.mp3").loadFileAsData (frames));

    juce::MemoryOutputStream tagged;
    const juce::uint8 id3v2[] = { 'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0 }; // 128 bytes of tag follow
    tagged.write (id3v2, sizeof (id3v2));

    for (int i = 0; i < 128; ++i)
        tagged.writeByte (i < 16 ? 'T' : 0);

    tagged << frames;
    tagged.write ("TAG", 3);

    for (int i = 0; i < 125; ++i)
        tagged.writeByte ((char) (0xff - i)); // bytes that look like frame headers

    const auto file = scratch.file ("tagged.mp3");
    ASSERT_TRUE (file.replaceWithData (tagged.getData(), tagged.getDataSize()));

    MainPluginProcessor p;
    p.loadDeckStemFileAsync (0, 0, file);
    ASSERT_TRUE (pumpUntil ([&] { return p.decks[0].loadSlot (0) != nullptr; }));
    // Its Info frame's count less the encoder's delay and padding its LAME
    // tag gives: the 6 s it was made from.
    EXPECT_EQ (p.decks[0].loadSlot (0)->buffer.getNumSamples(), 231 * 1152 - 576 - 936);
    EXPECT_EQ (p.deckLoadNotice (0, now()), juce::String());
}

// A load that fails keeps what the deck or pad had, saves no path, logs
// nothing, and tells the performer why, for a few seconds or until the
// next load into the same deck or pad.
TEST_F (LoadingTest, AFailedLoadSaysWhyAndKeepsWhatTheDeckHad)
{
    auto services = std::make_unique<LoggingServices>();
    auto& log = services->log;
    MainPluginProcessor p (std::move (services));

    const auto good = toneFile ("good.wav", 0.5);
    p.loadDeckStemFileAsync (0, 0, good);
    p.loadPadFileAsync (2, good);
    ASSERT_TRUE (settleLoads (p));
    const auto deckHad = p.decks[0].loadSlot (0);
    const auto padHad = p.pads[2].loadSample();
    ASSERT_NE (deckHad, nullptr);
    ASSERT_NE (padHad, nullptr);
    log.events.clear();

    // The first 3,000 bytes of an Ogg file: its pages of set-up end early.
    juce::OggVorbisAudioFormat ogg;
    const auto wholeOgg = writeWith (ogg, scratch.file ("whole.ogg"), TestSignals::sine (2, 88200, 440.0, rate, 0.5f), rate, 16);
    const auto piece = copyFirstBytes (wholeOgg, scratch.file ("piece.ogg"), 3000);

    // A 44-byte WAV header claiming 400 MB of samples, and nothing after it.
    const auto headerOnly = writeLyingWav (scratch.file ("header-only.wav"), 400000000u, 2, 16, 0);
    ASSERT_EQ (headerOnly.getSize(), 44);

    const auto emptyFlac = scratch.file ("empty.flac");
    ASSERT_TRUE (emptyFlac.create());

    // 2 GB of zeros (a sparse file: nothing is written) under each name.
    juce::Array<juce::File> zeros;

    for (const auto* name : { "zeros.wav", "zeros.flac", "zeros.ogg", "zeros.mp3" })
    {
        const auto file = scratch.file (name);
        ASSERT_TRUE (file.create());
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 2 << 30), 0);
        zeros.add (file);
    }

    struct Case { juce::File file; const char* why; };
    const Case cases[] = {
        { piece, "cut short with nothing decodable" },
        { headerOnly, "cut short with nothing decodable" },
        { emptyFlac, "it is empty" },
        { zeros[0], "no format reads it" },
        { zeros[1], "no format reads it" },
        { zeros[2], "no format reads it" },
        { zeros[3], "no format reads it" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        const auto expected = "Could not load " + c.file.getFileName() + ": " + c.why;

        p.loadDeckStemFileAsync (0, 0, c.file);
        p.loadPadFileAsync (2, c.file);
        ASSERT_TRUE (pumpUntil ([&] { return p.deckLoadNotice (0, now()).isNotEmpty() && p.padLoadNotice (now()).isNotEmpty(); }));

        EXPECT_EQ (p.deckLoadNotice (0, now()), expected);
        EXPECT_EQ (p.padLoadNotice (now()), juce::String::fromUTF8 ("Pad 3 \xe2\x80\xa2 ") + expected);
        EXPECT_EQ (p.decks[0].loadSlot (0), deckHad);
        EXPECT_EQ (p.pads[2].loadSample(), padHad);
        EXPECT_EQ (stateText (p, "deckAFile"), good.getFullPathName());
        EXPECT_EQ (stateText (p, "pad3File"), good.getFullPathName());
        EXPECT_TRUE (log.events.isEmpty()) << log.events.joinIntoString (", ");
    }

    // The notice lasts a few seconds, or until the next load is asked for.
    EXPECT_EQ (p.deckLoadNotice (0, now() + LoadNotices::showForMs + 1.0), juce::String());
    EXPECT_EQ (p.padLoadNotice (now() + LoadNotices::showForMs + 1.0), juce::String());
    p.loadDeckStemFileAsync (0, 0, good);
    EXPECT_EQ (p.deckLoadNotice (0, now()), juce::String());
    EXPECT_NE (p.padLoadNotice (now()), juce::String());
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.deckLoadNotice (0, now()), juce::String());

    // A saved state naming a folder and a file no longer there: deck B and
    // C keep what they had and say why.
    p.loadDeckStemFileAsync (1, 0, good);
    p.loadDeckStemFileAsync (2, 0, good);
    ASSERT_TRUE (settleLoads (p));
    const auto deckBHad = p.decks[1].loadSlot (0);
    const auto deckCHad = p.decks[2].loadSlot (0);
    log.events.clear();

    const auto folder = scratch.file ("Night Drive.mp3");
    ASSERT_TRUE (folder.createDirectory());
    p.parameters.state.setProperty ("deckBFile", folder.getFullPathName(), nullptr);
    p.parameters.state.setProperty ("deckCFile", scratch.file ("gone.flac").getFullPathName(), nullptr);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());

    ASSERT_TRUE (pumpUntil ([&] { return p.deckLoadNotice (2, now()).isNotEmpty(); }));
    EXPECT_EQ (p.deckLoadNotice (1, now()), "Could not load Night Drive.mp3: it is a folder");
    EXPECT_EQ (p.deckLoadNotice (2, now()), "Could not load gone.flac: not found");
    EXPECT_EQ (p.decks[1].loadSlot (0), deckBHad);
    EXPECT_EQ (p.decks[2].loadSlot (0), deckCHad);
    // (Deck A's track and pad 3's sample load again from the state.)
    EXPECT_FALSE (log.events.contains ("track_loaded Deck B"));
    EXPECT_FALSE (log.events.contains ("track_loaded Deck C"));
}

// The budget counts what is already held: loading a track again over itself
// needs its samples twice while the old copy plays on, and a budget that
// holds one copy refuses the second with a reason, keeping the first.
TEST_F (LoadingTest, TheMemoryBudgetCountsWhatDecksAndPadsHold)
{
    MainPluginProcessor p;
    const auto second = toneFile ("one-second.wav", 1.0);   // 352,800 bytes as float
    const auto short_ = toneFile ("short.wav", 0.25);       // 88,200 bytes
    const auto oneCopy = (juce::int64) rate * 2 * (juce::int64) sizeof (float);
    const ScopedBudget budget (AudioFileLoader::decodedBytesHeld() + oneCopy + oneCopy / 2);

    p.loadDeckStemFileAsync (0, 0, second);
    ASSERT_TRUE (settleLoads (p));
    auto first = p.decks[0].loadSlot (0);
    ASSERT_NE (first, nullptr);

    p.loadDeckStemFileAsync (0, 0, second);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.decks[0].loadSlot (0), first);
    EXPECT_EQ (p.deckLoadNotice (0, now()), "Could not load one-second.wav: too large for the memory left");

    // A pad counts the same: what it would add does not fit either.
    p.loadPadFileAsync (0, second);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.pads[0].loadSample(), nullptr);
    EXPECT_EQ (p.padLoadNotice (now()), juce::String::fromUTF8 ("Pad 1 \xe2\x80\xa2 Could not load one-second.wav: too large for the memory left"));

    // What fits beside the held track loads; once the replaced track is
    // freed, its bytes are free again and the whole track loads over it.
    p.loadDeckStemFileAsync (0, 0, short_);
    ASSERT_TRUE (settleLoads (p));
    ASSERT_EQ (p.decks[0].loadSlot (0)->name, "short.wav");
    EXPECT_EQ (p.deckLoadNotice (0, now()), juce::String());

    first.reset();
    ASSERT_TRUE (pumpUntil ([&] { p.releaseRetiredAudio(); return p.getNumRetiredAudio() == 0; }));
    p.loadDeckStemFileAsync (0, 0, second);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (p.decks[0].loadSlot (0)->name, "one-second.wav");
}
