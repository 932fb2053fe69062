// Waveform panels: which drags they accept, which file a drop loads, and how
// each panel follows the file its deck holds.

#include "talviren/support/ConsoleTestSupport.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using TalvirenTest::ScratchFolder;

juce::File toneFile (const ScratchFolder& scratch, const juce::String& name, double seconds = 0.5)
{
    const auto file = scratch.file (name);
    EXPECT_TRUE (TestSignals::writeAudioFile (file, TestSignals::sine (2, (int) (seconds * 44100.0), 440.0, 44100.0, 0.5f), 44100.0));
    return file;
}

juce::String fullMixPath (MainPluginProcessor& p, int deck)
{
    const auto audio = p.decks[(size_t) deck].loadSlot (0);
    return audio != nullptr ? audio->path : juce::String();
}
} // namespace

TEST (ConsoleWaveform, AcceptsDragsWithAnAudioFileAmongThem)
{
    struct Case { juce::StringArray paths; bool accepted; const char* first; };
    const Case cases[] = {
        { { "/m/a.wav" }, true, "/m/a.wav" },
        { { "/m/a.AIF" }, true, "/m/a.AIF" },
        { { "/m/a.aiff" }, true, "/m/a.aiff" },
        { { "/m/a.Flac" }, true, "/m/a.Flac" },
        { { "/m/SONG.MP3" }, true, "/m/SONG.MP3" },
        { { "/m/notes.txt", "/m/b.mp3", "/m/c.wav" }, true, "/m/b.mp3" },
        { { "/m/a.ogg", "/m/b.ogg" }, false, "" },
        { { "/m/wav", "/m/a.wav.txt", "/m/folder" }, false, "" },
        { {}, false, "" },
    };

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache (2);
    WaveformDisplay panel (formats, cache, "DECK A");
    juce::File dropped;
    int drops = 0;
    panel.onFileDropped = [&] (const juce::File& f) { dropped = f; ++drops; };

    for (const auto& c : cases)
    {
        EXPECT_EQ (panel.isInterestedInFileDrag (c.paths), c.accepted) << c.paths.joinIntoString (",");
        EXPECT_EQ (WaveformDisplay::firstAcceptedPath (c.paths), c.first);

        dropped = juce::File();
        const auto before = drops;
        panel.filesDropped (c.paths, 10, 10);
        EXPECT_EQ (drops - before, c.accepted ? 1 : 0);
        EXPECT_EQ (dropped.getFullPathName(), juce::String (c.first));

        // The panel shows a file only once its deck holds it.
        EXPECT_EQ (panel.getFile(), juce::File());
    }
}

TEST (ConsoleWaveform, SetFileReadsOffTheMessageThreadAndClearsOnAFolder)
{
    ScratchFolder scratch;
    const auto wav = toneFile (scratch, "tone.wav");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioThumbnailCache cache (4);
    WaveformDisplay panel (formats, cache, "DECK B");
    panel.setSize (598, 96);

    EXPECT_FALSE (panel.hasOverview());
    panel.setFile (wav);
    EXPECT_EQ (panel.getFile(), wav);
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return panel.hasOverview(); }));

    // The file already shown is kept as it is.
    panel.setFile (juce::File (wav.getFullPathName()));
    EXPECT_TRUE (panel.hasOverview());

    const auto image = panel.createComponentSnapshot (panel.getLocalBounds());
    int wavePixels = 0;

    for (int x = 12; x < 586; ++x)
        if (image.getPixelAt (x, 40).getGreen() > 0xc0 || image.getPixelAt (x, 48).getGreen() > 0xc0)
            ++wavePixels;

    EXPECT_GT (wavePixels, 100);

    panel.setFile (scratch.folder);
    EXPECT_EQ (panel.getFile(), scratch.folder);
    EXPECT_FALSE (panel.hasOverview());

    panel.setFile (scratch.file ("missing.wav"));
    EXPECT_FALSE (panel.hasOverview());
}

TEST (ConsoleWaveform, ADropLoadsTheDeckAndThePanelFollowsWhatTheDeckHolds)
{
    ScratchFolder scratch;
    const auto first = toneFile (scratch, "first.wav");
    const auto second = toneFile (scratch, "second.wav");
    auto broken = scratch.file ("broken.wav");
    broken.replaceWithText ("not audio");
    auto notes = scratch.file ("notes.txt");
    notes.replaceWithText ("text");

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    auto& panel = *e.waveforms[1];

    // A text file dragged first: the audio file behind it is what loads.
    panel.filesDropped ({ notes.getFullPathName(), first.getFullPathName() }, 5, 5);
    ASSERT_TRUE (TalvirenTest::settleLoads (p));
    EXPECT_EQ (fullMixPath (p, 1), first.getFullPathName());
    EXPECT_EQ (fullMixPath (p, 0), "");

    e.timerCallback();
    EXPECT_EQ (panel.getFile(), first);
    EXPECT_EQ (e.deckFilePaths[1], first.getFullPathName());

    // A file that does not decode leaves deck and panel as they were.
    panel.filesDropped ({ broken.getFullPathName() }, 5, 5);
    ASSERT_TRUE (TalvirenTest::settleLoads (p));
    e.timerCallback();
    EXPECT_EQ (fullMixPath (p, 1), first.getFullPathName());
    EXPECT_EQ (panel.getFile(), first);

    // A load from elsewhere (a chooser, a restored state) shows as well.
    p.loadDeckStemFileAsync (1, 0, second);
    ASSERT_TRUE (TalvirenTest::settleLoads (p));
    e.timerCallback();
    EXPECT_EQ (panel.getFile(), second);

    // A stem lane load leaves the panel on the full mix; an emptied slot
    // leaves the panel on its last file.
    p.loadDeckStemFileAsync (1, 2, first);
    ASSERT_TRUE (TalvirenTest::settleLoads (p));
    e.timerCallback();
    EXPECT_EQ (panel.getFile(), second);

    p.publishDeckAudio (1, 0, nullptr);
    e.timerCallback();
    EXPECT_EQ (e.deckFilePaths[1], "");
    EXPECT_EQ (panel.getFile(), second);

    // The timer runs by itself.
    p.loadDeckStemFileAsync (3, 0, first);
    ASSERT_TRUE (TalvirenTest::settleLoads (p));
    EXPECT_TRUE (TalvirenTest::pumpUntil ([&] { return e.waveforms[3]->getFile() == first; }, 2000));
}
