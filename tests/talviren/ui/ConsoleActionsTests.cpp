// What the deck and pad buttons do: which chooser opens (one at a time),
// where a chosen file goes, what a cancelled or odd choice does, AI Split,
// Cue with its "cue_jump" event, drops and pad triggers.

#include "talviren/support/ConsoleTestSupport.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using TalvirenTest::ScratchFolder;
using TalvirenTest::settleLoads;

using ConsoleTest::FakeDialogs;

juce::File toneFile (const ScratchFolder& scratch, const juce::String& name, int samples = 22050)
{
    const auto file = scratch.file (name);
    EXPECT_TRUE (TestSignals::writeAudioFile (file, TestSignals::sine (2, samples, 330.0, 44100.0, 0.5f), 44100.0));
    return file;
}

juce::String lanePath (MainPluginProcessor& p, int deck, int lane)
{
    const auto audio = p.decks[(size_t) deck].loadSlot (lane);
    return audio != nullptr ? audio->path : juce::String();
}

juce::String padPath (MainPluginProcessor& p, int pad)
{
    const auto audio = p.pads[(size_t) pad].loadSample();
    return audio != nullptr ? audio->path : juce::String();
}

constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
} // namespace

TEST (ConsoleActions, LoadStemAndPadChoosersPutTheFileWhereThePressMeantIt)
{
    ScratchFolder scratch;
    const auto song = toneFile (scratch, "song.wav");
    const auto drums = toneFile (scratch, "drums.wav");
    const auto hit = toneFile (scratch, "hit.wav", 4410);

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    FakeDialogs dialogs (e);

    // Load of deck C: the deck chooser opens; the chosen file is the deck's full mix.
    e.deckControls[2].loadButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (dialogs.launches, 1);
    EXPECT_EQ (dialogs.shown, &e.deckChooser);
    EXPECT_EQ (dialogs.shownFlags, openFlags);

    // While it is open, no other press opens anything.
    e.padControls[0].loadButton.triggerClick();
    e.deckControls[0].stemButton.triggerClick();
    e.deckControls[1].loadButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (dialogs.launches, 1);
    EXPECT_TRUE (e.choosers.isOpen());

    dialogs.choose (song);
    EXPECT_FALSE (e.choosers.isOpen());
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (lanePath (p, 2, 0), song.getFullPathName());
    EXPECT_EQ (lanePath (p, 0, 0), "");
    EXPECT_EQ (lanePath (p, 1, 0), "");

    // The panel shows the file once the deck holds it.
    e.timerCallback();
    EXPECT_EQ (e.waveforms[2]->getFile(), song);

    // Stem with "Drums" selected: lane 1 of deck C; the panel keeps the full mix.
    e.deckControls[2].stemLaneBox.setSelectedId (2, juce::dontSendNotification);
    e.deckControls[2].stemButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (dialogs.launches, 2);
    EXPECT_EQ (dialogs.shown, &e.deckChooser);
    dialogs.choose (drums);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (lanePath (p, 2, 1), drums.getFullPathName());
    EXPECT_EQ (lanePath (p, 2, 0), song.getFullPathName());
    e.timerCallback();
    EXPECT_EQ (e.waveforms[2]->getFile(), song);

    // Stem with "Full mix" selected behaves like Load.
    e.deckControls[3].stemButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    dialogs.choose (drums);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (lanePath (p, 3, 0), drums.getFullPathName());

    // A pad's load button: the pad chooser, then the pad's sample.
    e.padControls[5].loadButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    ASSERT_EQ (dialogs.launches, 4);
    EXPECT_EQ (dialogs.shown, &e.padChooser);
    EXPECT_EQ (dialogs.shownFlags, openFlags);
    dialogs.choose (hit);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (padPath (p, 5), hit.getFullPathName());
    EXPECT_EQ (padPath (p, 4), "");
}

TEST (ConsoleActions, ACancelledMissingOrFolderChoiceChangesNothing)
{
    ScratchFolder scratch;
    const auto song = toneFile (scratch, "song.wav");

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    FakeDialogs dialogs (e);

    e.deckPadActions.deckFileChosen (0, 0, song);
    e.deckPadActions.padFileChosen (1, song);
    ASSERT_TRUE (settleLoads (p));

    const juce::File choices[] = { juce::File(), scratch.file ("missing.wav"), scratch.folder };

    for (const auto& choice : choices)
    {
        e.openDeckChooser (0);
        dialogs.choose (choice);
        e.openDeckStemChooser (0, 4);
        dialogs.choose (choice);
        e.openPadChooser (1);
        dialogs.choose (choice);
        ASSERT_TRUE (settleLoads (p));

        EXPECT_EQ (lanePath (p, 0, 0), song.getFullPathName()) << choice.getFullPathName();
        EXPECT_EQ (lanePath (p, 0, 4), "");
        EXPECT_EQ (padPath (p, 1), song.getFullPathName());
        EXPECT_FALSE (e.choosers.isOpen());
    }

    EXPECT_EQ (dialogs.launches, 9);

    // Decks, lanes and pads outside their ranges open nothing.
    e.openDeckChooser (4);
    e.openDeckChooser (-1);
    e.openDeckStemChooser (1, 5);
    e.deckPadActions.stemPressed (1, 6);
    e.openPadChooser (8);
    EXPECT_EQ (dialogs.launches, 9);
}

TEST (ConsoleActions, CueRestartsTheDeckAndLogsItWhileRecording)
{
    ScratchFolder scratch;
    const auto song = toneFile (scratch, "song.wav", 44100 * 4);

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    auto& recorder = e.services.getRecording().performanceRecorder;

    p.prepareToPlay (44100.0, 512);
    e.deckPadActions.deckFileChosen (0, 0, song);
    ASSERT_TRUE (settleLoads (p));
    TalvirenTest::setPlain (p, "deckAPlay", 1.0f);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    const auto render = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            block.clear();
            p.processBlock (block, midi);
        }
    };

    render (40);
    ASSERT_GT (p.decks[0].lastPosition.load(), 40.0 * 512 * 0.9);

    // Not recording: the deck restarts, and no event is kept.
    e.deckControls[0].cueButton.triggerClick();
    TalvirenTest::pumpFor (20);
    EXPECT_TRUE (p.decks[0].isCueRequested());
    render (1);
    EXPECT_LE (p.decks[0].lastPosition.load(), 512.0 * 1.1);
    EXPECT_TRUE (recorder.getEvents().empty());

    // Recording: "cue_jump" with the deck's full mix, and for an empty deck with no path.
    recorder.begin (scratch.file ("take.wav"), 44100.0);
    render (3);
    e.cueDeck (0);
    e.cueDeck (3);
    e.cueDeck (7);

    std::vector<PerformanceEvent> events;

    for (const auto& event : recorder.getEvents())
        if (event.type == "cue_jump")
            events.push_back (event);

    ASSERT_EQ (events.size(), 2u);

    const std::pair<const char*, juce::String> expected[] = { { "Deck A", song.getFullPathName() }, { "Deck D", "" } };

    for (size_t k = 0; k < 2; ++k)
    {
        const auto& event = events[k];
        EXPECT_EQ (event.type, "cue_jump");
        EXPECT_EQ (event.deck, expected[k].first);
        EXPECT_EQ (event.parameter, "cue");
        EXPECT_EQ (event.value, "start");
        EXPECT_EQ (event.path, expected[k].second);
        EXPECT_EQ (event.details, "");
        EXPECT_EQ (event.sample, p.status().timelineSamples());
    }

    recorder.end (p.status().timelineSamples(), scratch.file ("take.wav"));
}

TEST (ConsoleActions, DropsAISplitAndPads)
{
    ScratchFolder scratch;
    const auto song = toneFile (scratch, "song.wav");
    const auto hit = toneFile (scratch, "hit.wav", 4410);

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    auto& recorder = e.services.getRecording().performanceRecorder;
    auto& provider = e.services.getStemProvider();

    // AI Split of a deck without a full mix asks for nothing.
    recorder.begin (scratch.file ("take.wav"), 44100.0);
    const auto eventsOf = [&] (const juce::String& type)
    {
        int count = 0;

        for (const auto& event : recorder.getEvents())
            count += event.type == type ? 1 : 0;

        return count;
    };

    e.deckControls[1].aiSplitButton.triggerClick();
    TalvirenTest::pumpFor (50);
    EXPECT_EQ (provider.getStatus (song).headline, "AI stem backend not configured");
    EXPECT_FALSE (provider.getStatus (song).jobQueued);
    EXPECT_EQ (eventsOf ("ai_stem_split"), 0);

    // A drop goes to the deck's full mix.
    e.waveforms[1]->filesDropped ({ song.getFullPathName() }, 3, 3);
    ASSERT_TRUE (settleLoads (p));
    EXPECT_EQ (lanePath (p, 1, 0), song.getFullPathName());

    // Pressed twice, AI Split asks twice; each answer is logged.
    e.deckControls[1].aiSplitButton.triggerClick();
    e.requestDeckStems (1);
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return eventsOf ("ai_stem_split") == 2; }));
    EXPECT_FALSE (provider.getStatus (song).jobRunning);

    // A pad's trigger button restarts the pad and logs it.
    e.deckPadActions.padFileChosen (6, hit);
    ASSERT_TRUE (settleLoads (p));
    e.padControls[6].triggerButton.triggerClick();
    TalvirenTest::pumpFor (20);
    EXPECT_EQ (eventsOf ("pad_trigger"), 1);

    recorder.end (p.status().timelineSamples(), scratch.file ("take.wav"));
}

// A chosen file that cannot be loaded leaves the deck or pad as it was, and
// the deck's status line or the pad strip says why, ahead of everything
// else the line shows; the next load takes the word away.
TEST (ConsoleActions, AFailedLoadSaysWhyOnTheDeckLineAndThePadStrip)
{
    ScratchFolder scratch;
    const auto song = toneFile (scratch, "song.wav");
    auto text = scratch.file ("notes.mp3");
    ASSERT_TRUE (text.replaceWithText ("not audio, only a name that looks like it"));

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;

    e.deckPadActions.deckFileChosen (1, 0, song);
    ASSERT_TRUE (settleLoads (p));
    e.deckPadActions.deckFileChosen (1, 0, text);
    e.deckPadActions.padFileChosen (4, text);
    ASSERT_TRUE (settleLoads (p));
    e.timerCallback();

    const auto expected = juce::String ("Could not load notes.mp3: no format reads it");
    auto& line = e.deckControls[1].deckStatusLabel;
    EXPECT_TRUE (line.getTooltip().startsWith (expected + juce::String::fromUTF8 (" \xe2\x80\xa2 Key: "))) << line.getTooltip();
    EXPECT_TRUE (line.getText().startsWith (expected)) << line.getText();
    EXPECT_TRUE (ConsoleLookAndFeel::labelTextFits (line, line.getText()));
    EXPECT_EQ (e.padStatusLabel.getText(), juce::String::fromUTF8 ("Pad 5 \xe2\x80\xa2 ") + expected);
    EXPECT_EQ (lanePath (p, 1, 0), song.getFullPathName());
    EXPECT_EQ (padPath (p, 4), juce::String());

    for (int other : { 0, 2, 3 })
        EXPECT_FALSE (e.deckControls[(size_t) other].deckStatusLabel.getTooltip().contains ("Could not load"));

    e.deckPadActions.deckFileChosen (1, 0, song);
    e.deckPadActions.padFileChosen (4, song);
    ASSERT_TRUE (settleLoads (p));
    e.timerCallback();
    EXPECT_FALSE (line.getTooltip().contains ("Could not load")) << line.getTooltip();
    EXPECT_EQ (e.padStatusLabel.getText(), juce::String());
}
