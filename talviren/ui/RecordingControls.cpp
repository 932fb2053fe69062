/*
 * Drives a take from the console's side. toggle either opens the save chooser or stops the running
 * take. fileChosen checks which of the take's files already exist and may ask through
 * askToOverwrite; start then hands the file to the processor. A timer polls the processor at
 * recordingPollMs while a take runs and at savePollMs while it is saved, until
 * takeRecordingOutcome yields an outcome. showOutcome writes every status into the shared label,
 * shortened to fit, with the whole text as its tooltip; beginQuestion and finishQuestion on
 * choosers bracket the overwrite question.
 */
#include "ui/RecordingControls.h"

#include "engine/recording/TakeFiles.h"
#include "ui/ConsoleLookAndFeel.h"
#include "ui/ConsoleStatusText.h"

// By default askToOverwrite forwards to the alert of showQuestion; being a public member, it can
// be replaced after construction.
RecordingControls::RecordingControls (MainPluginProcessor& p, ConsoleChoosers& c, juce::FileChooser& chooser,
                                      juce::Label& outcomeLabel, juce::Component& owner)
    : askToOverwrite ([this] (const juce::String& message, std::function<void (bool)> answer)
                      { showQuestion (message, std::move (answer)); }),
      processor (p), choosers (c), recordChooser (chooser), label (outcomeLabel), dialogOwner (owner)
{
    // A console opened while a take is still being saved shows its outcome too.
    if (processor.isSavingRecording())
    {
        showOutcome (savingText(), {});
        startTimer (savePollMs);
    }
    else if (processor.isRecording())
    {
        // A take already running is polled too, so a stop the engine makes after a failed write
        // still reaches the label.
        startTimer (recordingPollMs);
    }
}

RecordingControls::~RecordingControls()
{
    // Its answer would reach nobody.
    delete openQuestion.getComponent();
}

juce::Array<juce::File> RecordingControls::takeFiles (const juce::File& chosen)
{
    // The take is keyed on the master derived from the chosen file, so any chosen name maps to its
    // master's take.
    return TakeFiles::all (TakeFiles::masterFor (chosen));
}

void RecordingControls::toggle()
{
    if (processor.isRecording())
    {
        stop();
        return;
    }

    // Checked after isRecording: a take being saved no longer records, so a press during saving
    // lands here and is ignored.
    if (processor.isSavingRecording())
        return;

    choosers.launch (recordChooser, saveFlags, [this] (const juce::File& chosen) { fileChosen (chosen); });
}

void RecordingControls::fileChosen (const juce::File& chosen)
{
    // A cancelled chooser reports an empty file.
    if (chosen.getFullPathName().isEmpty())
        return;

    juce::StringArray existing;

    for (const auto& file : takeFiles (chosen))
        if (file.exists())
            existing.add (file.getFileName());

    if (existing.isEmpty())
    {
        start (chosen);
        return;
    }

    const auto folder = chosen.getParentDirectory().getFullPathName();
    // One existing file reads like "x-mic.wav already exists in <folder>. Recording replaces it.";
    // several are joined with commas and take the plural wording.
    const auto message = existing.size() == 1
                             ? existing[0] + " already exists in " + folder + ". Recording replaces it."
                             : existing.joinIntoString (", ") + " already exist in " + folder + ". Recording replaces them.";

    // No chooser opens while the question is open.
    choosers.beginQuestion();

    // The answer may come after this object is gone, so the callback holds a weak reference and
    // does nothing then; the chosen file is captured by value.
    askToOverwrite (message, [self = juce::WeakReference<RecordingControls> (this), chosen] (bool overwrite)
    {
        if (auto* controls = self.get())
        {
            controls->choosers.finishQuestion();

            if (overwrite)
                controls->start (chosen);
        }
    });
}

void RecordingControls::start (const juce::File& chosen)
{
    // On failure the processor's error becomes the tooltip, while the label shows only the short
    // text.
    if (processor.startRecording (chosen))
    {
        showOutcome ("Recording: " + TakeFiles::masterFor (chosen).getFileName(), {});

        // The engine stops the take by itself when a write fails: that is
        // shown as soon as it happens.
        startTimer (recordingPollMs);
    }
    else
        showOutcome ("Could not start recording", processor.getRecordingError());
}

void RecordingControls::stop()
{
    // When beginStopRecording returns false, the label and the timer are left as they are.
    if (! processor.beginStopRecording())
        return;

    showOutcome (savingText(), {});

    // A take on a healthy disk is finished at the next look.
    startTimer (savePollMs);
    // This immediate call is that first look; the timer only matters when saving takes longer.
    timerCallback();
}

void RecordingControls::timerCallback()
{
    // While a take runs there is nothing to report; this poll only watches for a stop the engine
    // makes.
    if (processor.isRecording())
        return;

    const auto outcome = processor.takeRecordingOutcome();

    if (! outcome.has_value())
    {
        // Neither an outcome nor a save in progress means nothing more will come, so polling ends.
        if (! processor.isSavingRecording())
        {
            stopTimer();
            return;
        }

        // Stopped by a failed write: said at once, the rest once it is saved.
        if (const auto& failed = processor.recordingStopFailure(); failed.has_value())
        {
            // Seconds kept are keptSamples over sampleRate, e.g. 873180 samples at 44100 Hz gives
            // 19.8 s; a zero rate gives 0.
            const auto text = failureText (failed->reason, failed->sampleRate > 0.0 ? (double) failed->keptSamples / failed->sampleRate : 0.0);

            // The tooltip holds the failure text already shown, so the label is rewritten only
            // when that text changes, not on every 30 ms tick.
            if (label.getTooltip() != text)
                showOutcome (text, text);
        }

        // A take the engine stopped was being polled at recordingPollMs; its saving is followed at
        // the faster savePollMs.
        if (getTimerInterval() != savePollMs)
            startTimer (savePollMs);

        return;
    }

    stopTimer();
    const auto text = stoppedText (*outcome, processor.lastArrangementFile());
    const auto& problems = outcome->problems;
    // The tooltip adds each reported problem on its own line under the label's text.
    showOutcome (text, problems.isEmpty() ? text : text + "\n" + problems.joinIntoString ("\n"));
}

juce::String RecordingControls::savingText()
{
    return "Saving the recording" + juce::String::fromUTF8 ("\xe2\x80\xa6");
}

juce::String RecordingControls::failureText (const juce::String& reason, double seconds)
{
    return reason + ": recording stopped at " + juce::String (seconds, 1) + " s";
}

juce::String RecordingControls::stoppedText (const RecordingControl::Outcome& outcome, const juce::File& arrangementFile)
{
    // Only a stopped take that did not save everything gets the detailed text; its parts are
    // joined with the console's bullet, head first.
    if (outcome.stopped && ! outcome.savedEverything())
    {
        const auto namesOf = [] (const juce::Array<juce::File>& files)
        {
            juce::StringArray names;

            for (const auto& file : files)
                names.add (file.getFileName());

            return names.joinIntoString (", ");
        };

        auto head = juce::String ("Recording stopped");
        juce::StringArray parts;

        // A failed write takes precedence: its text replaces the plain head, and the kept seconds
        // stand in for a list of incomplete files.
        if (outcome.failure.isNotEmpty())
        {
            head = failureText (outcome.failure, outcome.keptSeconds());
            parts.add ("incomplete: " + juce::String (outcome.keptSeconds(), 1) + " s kept");
        }
        else if (const auto incomplete = outcome.incompleteFiles(); ! incomplete.isEmpty())
        {
            parts.add ("incomplete: " + namesOf (incomplete));
        }

        // Files that were not saved are listed whichever head was chosen.
        if (const auto failed = outcome.failedFiles(); ! failed.isEmpty())
            parts.add ("not saved: " + namesOf (failed));

        parts.insert (0, head);
        return parts.joinIntoString (ConsoleStatusText::bullet());
    }

    // Even with everything saved, "Saved" is shown only when the master is actually on disk.
    if (outcome.masterFile().existsAsFile())
        return "Saved: " + outcome.masterFile().getFileName() + " + arrangement " + arrangementFile.getFileName();

    return "Recording stopped";
}

void RecordingControls::showOutcome (const juce::String& text, const juce::String& whole)
{
    // An empty whole text clears the tooltip; timerCallback also reads the tooltip to tell whether
    // a failure is already shown.
    label.setTooltip (whole);
    // The elider is given a test of whether a candidate text fits this label as laid out.
    label.setText (ConsoleStatusText::elided (text, [this] (const juce::String& t) { return ConsoleLookAndFeel::labelTextFits (label, t); }),
                   juce::dontSendNotification);
}

void RecordingControls::showQuestion (const juce::String& message, std::function<void (bool)> answer)
{
    auto* box = new juce::AlertWindow ("Overwrite the take?", message, juce::MessageBoxIconType::WarningIcon, &dialogOwner);
    box->addButton ("Overwrite", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // openQuestion is a SafePointer, so it turns null once the dismissed alert is deleted, and the
    // destructor's delete then does nothing.
    openQuestion = box;

    // The last argument deletes the alert when it is dismissed; result 1 is Overwrite (Return),
    // while Cancel or Escape gives 0.
    box->enterModalState (true, juce::ModalCallbackFunction::create ([answer = std::move (answer)] (int result)
                                                                     { answer (result == 1); }),
                          true);
}
