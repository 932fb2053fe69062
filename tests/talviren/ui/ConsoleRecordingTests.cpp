// The console's record button and recording label: a take started and
// stopped from the console, the save chooser's results, the question before
// a take overwrites files, and what the label says when the take's files
// could or could not be written.

#include "talviren/support/ConsoleTestSupport.h"
#include "talviren/support/RecordingTestSupport.h"

#include "engine/recording/TakeFiles.h"
#include "shared/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>

namespace
{
using TalvirenTest::ScratchFolder;

using ConsoleTest::FakeDialogs;

void render (MainPluginProcessor& p, int blocks)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < blocks; ++i)
    {
        block.clear();
        p.processBlock (block, midi);
    }
}

void press (juce::Button& button)
{
    button.triggerClick();
    TalvirenTest::pumpFor (20);
}

/** Lets the console show the outcome of a stopped take once it is saved. */
bool waitUntilSaved (MainPluginProcessor& p, juce::Label& label)
{
    return TalvirenTest::pumpUntil ([&]
    {
        return ! p.isSavingRecording() && label.getText() != RecordingControls::savingText();
    }, 20000);
}
/** A prepared console with stand-in dialogs and a scratch folder for takes. */
class ConsoleRecording : public ::testing::Test
{
protected:
    void SetUp() override { p.prepareToPlay (44100.0, 512); }

    ScratchFolder scratch;
    ConsoleTest::Console console;
    MainPluginProcessor& p = console.processor;
    MainPluginEditor& e = *console;
    FakeDialogs dialogs { e };
};
} // namespace

TEST_F (ConsoleRecording, ATakeStartedAndStoppedFromTheConsole)
{

    // The button opens the save chooser; cancelling records nothing.
    press (e.recordButton);
    ASSERT_EQ (dialogs.launches, 1);
    EXPECT_EQ (dialogs.shown, &e.recordChooser);
    EXPECT_EQ (dialogs.shownFlags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles);
    dialogs.choose ({});
    EXPECT_FALSE (p.isRecording());
    EXPECT_EQ (e.recordingLabel.getText(), "");

    // A name without the extension records to take.wav.
    press (e.recordButton);
    dialogs.choose (scratch.file ("take"));
    ASSERT_TRUE (p.isRecording());
    EXPECT_EQ (e.recordingLabel.getText(), "Recording: take.wav");
    e.timerCallback();
    EXPECT_EQ (e.recordButton.getButtonText(), "Stop Rec");

    render (p, 20);

    press (e.recordButton);
    EXPECT_FALSE (p.isRecording());
    ASSERT_TRUE (waitUntilSaved (p, e.recordingLabel));
    EXPECT_EQ (dialogs.launches, 2);
    EXPECT_EQ (e.recordingLabel.getText(), "Saved: take.wav + arrangement take-arrangement.json");
    e.timerCallback();
    EXPECT_EQ (e.recordButton.getButtonText(), "Record WAV");

    // Six WAV files of the same length and the two documents.
    for (const auto& name : { "take.wav", "take-mic.wav", "take-deck-A.wav", "take-deck-B.wav", "take-deck-C.wav", "take-deck-D.wav" })
    {
        const auto wav = RecordingTest::readWav (scratch.file (name));
        EXPECT_TRUE (wav.valid) << name;
        EXPECT_EQ (wav.bitsPerSample, 24) << name;
        EXPECT_EQ (wav.audio.getNumSamples(), 20 * 512) << name;
    }

    for (const auto& name : { "take-events.json", "take-arrangement.json" })
        EXPECT_TRUE (juce::JSON::parse (scratch.file (name).loadFileAsString()).isObject()) << name;

    EXPECT_EQ (RecordingControls::takeFiles (scratch.file ("take.aiff")).size(), 8);
}

TEST_F (ConsoleRecording, AnExistingTakeIsOverwrittenOnlyWhenTheUserSaysSo)
{

    // Only the arrangement of an earlier take is left: still asked about.
    const auto arrangement = scratch.file ("set-arrangement.json");
    arrangement.replaceWithText ("{}");

    press (e.recordButton);
    dialogs.choose (scratch.file ("set.aiff"));
    EXPECT_FALSE (p.isRecording());
    EXPECT_EQ (dialogs.question, "set-arrangement.json already exists in " + scratch.folder.getFullPathName()
                                     + ". Recording replaces it.");

    // While the question is open no chooser opens.
    press (e.recordButton);
    press (e.padControls[0].loadButton);
    EXPECT_EQ (dialogs.launches, 1);

    dialogs.reply (false);
    EXPECT_FALSE (p.isRecording());
    EXPECT_EQ (arrangement.loadFileAsString(), "{}");
    EXPECT_EQ (e.recordingLabel.getText(), "");

    // Asked again with the master too, and told to go ahead.
    scratch.file ("set.wav").replaceWithText ("old");
    press (e.recordButton);
    dialogs.choose (scratch.file ("set.aiff"));
    EXPECT_TRUE (dialogs.question.startsWith ("set.wav, set-arrangement.json already exist in ")) << dialogs.question;
    dialogs.reply (true);
    ASSERT_TRUE (p.isRecording());
    EXPECT_EQ (e.recordingLabel.getText(), "Recording: set.wav");

    render (p, 4);
    press (e.recordButton);
    ASSERT_TRUE (waitUntilSaved (p, e.recordingLabel));
    EXPECT_EQ (e.recordingLabel.getText(), "Saved: set.wav + arrangement set-arrangement.json");
    EXPECT_NE (arrangement.loadFileAsString(), "{}");
    EXPECT_EQ (RecordingTest::readWav (scratch.file ("set.wav")).audio.getNumSamples(), 4 * 512);
}

TEST_F (ConsoleRecording, WhatTheLabelSaysWhenFilesCannotBeWritten)
{

    // A take that cannot start.
    const auto blocker = scratch.file ("blocker");
    blocker.replaceWithText ("a file where a folder should be");
    e.recordingControls.fileChosen (blocker.getChildFile ("take.wav"));
    EXPECT_FALSE (p.isRecording());
    EXPECT_EQ (e.recordingLabel.getText(), "Could not start recording");
    EXPECT_EQ (e.recordingLabel.getTooltip(), p.getRecordingError());
    EXPECT_TRUE (e.recordingLabel.getTooltip().isNotEmpty());

    // A microphone file that the disk stops taking, full: the take ends
    // where the microphone's audio ends, and says how much every file kept.
    RecordingTest::ControlledStream::Controls failing;
    failing.failAfterBytes = 20000;
    failing.errorCode = ENOSPC;
    e.services.getRecording().recorderFor (TakeRecorder::microphone).setStreamFactory (RecordingTest::controlledStreams (failing));

    e.recordingControls.fileChosen (scratch.file ("gig.wav"));
    ASSERT_TRUE (p.isRecording());
    render (p, 20);
    e.recordingControls.stop();
    ASSERT_TRUE (waitUntilSaved (p, e.recordingLabel));

    const auto kept = RecordingTest::readWav (scratch.file ("gig.wav")).audio.getNumSamples();
    EXPECT_GT (kept, 0);
    EXPECT_LT (kept, 20 * 512);
    EXPECT_EQ (RecordingTest::readWav (scratch.file ("gig-mic.wav")).audio.getNumSamples(), kept);
    const auto seconds = juce::String (kept / 44100.0, 1);

    // The tooltip adds why.
    const auto bullet = juce::String::fromUTF8 (" \xe2\x80\xa2 ");
    const auto text = "Disk full: recording stopped at " + seconds + " s" + bullet + "incomplete: " + seconds + " s kept";
    EXPECT_EQ (e.recordingLabel.getTooltip(), text + "\ngig-mic.wav: Disk full after " + seconds + " s.");
    EXPECT_EQ (e.recordingLabel.getText(), text);
    EXPECT_TRUE (ConsoleTest::labelFits (e.recordingLabel, e.recordingLabel.getText()));

    // The texts of a stop, by outcome.
    RecordingControl::Outcome nothing;
    nothing.files[TakeRecorder::master] = scratch.file ("never.wav");
    EXPECT_EQ (RecordingControls::stoppedText (nothing, {}), "Recording stopped");

    // A disk too slow at the stop for deck C: its file stops short.
    RecordingControl::Outcome slow;
    slow.stopped = true;
    slow.files = TakeFiles::streams (scratch.file ("set.wav"));
    slow.written.fill (true);
    slow.readable.fill (true);
    slow.written[TakeRecorder::deckC] = false;
    slow.eventsFile = scratch.file ("set-events.json");
    slow.arrangementFile = scratch.file ("set-arrangement.json");
    slow.eventsWritten = slow.arrangementWritten = true;
    EXPECT_EQ (RecordingControls::stoppedText (slow, {}), "Recording stopped" + bullet + "incomplete: set-deck-C.wav");

    // A full disk that left no room for the documents either.
    auto full = slow;
    full.written.fill (false);
    full.failure = "Disk full";
    full.sampleRate = 44100.0;
    full.keptSamples = 873180;
    full.eventsWritten = full.arrangementWritten = false;
    EXPECT_EQ (RecordingControls::stoppedText (full, {}), "Disk full: recording stopped at 19.8 s" + bullet + "incomplete: 19.8 s kept"
                                                              + bullet + "not saved: set-events.json, set-arrangement.json");

    // A file that is not even a readable WAV is not saved.
    auto lost = slow;
    lost.readable[TakeRecorder::deckC] = false;
    EXPECT_EQ (RecordingControls::stoppedText (lost, {}), "Recording stopped" + bullet + "not saved: set-deck-C.wav");
}

TEST_F (ConsoleRecording, AFullDiskIsShownAtOnceAndCostsNothingAlreadyRecorded)
{
    // The recordings fill what the disk can take about 1.5 s into the take:
    // a real file-size limit, where writes fail as on a full disk.
    constexpr rlim_t limitBytes = 400000;
    const FileSizeLimit limit (limitBytes);

    e.recordingControls.fileChosen (scratch.file ("full.wav"));
    ASSERT_TRUE (p.isRecording());
    ASSERT_EQ (e.recordingLabel.getText(), "Recording: full.wav");
    auto& take = e.services.getRecording();

    // Blocks at about twice real time, the console's timers running between them.
    const auto now = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const auto failureShown = [&] { return e.recordingLabel.getText().startsWith ("File size limit reached: recording stopped at "); };
    double failedAt = -1.0, shownAt = -1.0;

    for (int b = 0; b < 2000 && shownAt < 0.0; ++b)
    {
        render (p, 1);
        TalvirenTest::pumpFor (5);

        if (failedAt < 0.0 && take.failure().has_value())
            failedAt = now();

        if (failedAt >= 0.0 && failureShown())
            shownAt = now();
    }

    ASSERT_GE (failedAt, 0.0);
    ASSERT_GE (shownAt, 0.0) << e.recordingLabel.getText();
    EXPECT_FALSE (p.isRecording());
    EXPECT_LT (shownAt - failedAt, 1000.0);
    std::cout << "[ figures  ] the failed write was on the label " << (shownAt - failedAt) << " ms after the file was cut" << std::endl;

    // Once the take is finished, how much was kept.
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&] { return e.recordingLabel.getText().contains ("kept"); }, 20000));
    const auto master = scratch.file ("full.wav");
    const auto kept = (juce::int64) RecordingTest::readWav (master).audio.getNumSamples();
    const auto seconds = juce::String ((double) kept / 44100.0, 1);
    const auto bullet = juce::String::fromUTF8 (" \xe2\x80\xa2 ");
    EXPECT_EQ (e.recordingLabel.getText(), "File size limit reached: recording stopped at " + seconds + " s" + bullet
                                               + "incomplete: " + seconds + " s kept");

    // Every frame that reached the disk is kept: all of it but the last
    // frame cut through, in six files of the same length whose headers
    // declare exactly what they hold.
    const auto layout = RecordingTest::layoutOf (master);
    EXPECT_GE (layout.dataStart + (kept + 2) * layout.frameBytes, (juce::int64) limitBytes);

    for (const auto& file : TakeFiles::streams (master))
    {
        EXPECT_EQ ((juce::int64) RecordingTest::readWav (file).audio.getNumSamples(), kept) << file.getFileName();
        EXPECT_TRUE (RecordingTest::headerMatchesFile (file)) << file.getFileName();
    }

    // The event log ends with the stop, where the audio ends.
    const auto log = juce::JSON::parse (scratch.file ("full-events.json"));
    ASSERT_TRUE (log.isObject());
    EXPECT_EQ ((double) log["durationSamples"], (double) kept);
    const auto& last = log["events"].getArray()->getLast();
    EXPECT_EQ (last["type"].toString(), "record_stop");
    EXPECT_EQ ((double) last["sample"], (double) kept);
    EXPECT_TRUE (juce::JSON::parse (scratch.file ("full-arrangement.json")).isObject());
}

TEST_F (ConsoleRecording, StoppingSaysSavingUntilTheTakeIsFinishedAndStartsNothingMeanwhile)
{
    // Every file's last sync takes half a second.
    RecordingTest::ControlledStream::Controls slowSync;
    e.services.getRecording().setStreamFactory (RecordingTest::controlledStreams (slowSync));

    e.recordingControls.fileChosen (scratch.file ("slow.wav"));
    ASSERT_TRUE (p.isRecording());
    render (p, 10);
    slowSync.syncDelayMs = 500;

    // The press returns at once; the take is being saved.
    press (e.recordButton);
    EXPECT_FALSE (p.isRecording());
    EXPECT_TRUE (p.isSavingRecording());
    EXPECT_EQ (e.recordingLabel.getText(), RecordingControls::savingText());

    // Meanwhile neither the button nor the engine starts a take.
    press (e.recordButton);
    EXPECT_EQ (dialogs.launches, 0);
    EXPECT_FALSE (p.startRecording (scratch.file ("next.wav")));
    EXPECT_EQ (p.getRecordingError(), "The last take is still being saved.");
    EXPECT_FALSE (scratch.file ("next.wav").exists());

    // The outcome follows without another press.
    ASSERT_TRUE (waitUntilSaved (p, e.recordingLabel));
    EXPECT_EQ (e.recordingLabel.getText(), "Saved: slow.wav + arrangement slow-arrangement.json");
    EXPECT_EQ (RecordingTest::readWav (scratch.file ("slow-deck-D.wav")).audio.getNumSamples(), 10 * 512);

    press (e.recordButton);
    EXPECT_EQ (dialogs.launches, 1);
}
