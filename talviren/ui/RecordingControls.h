#pragma once

#include "engine/MainPluginProcessor.h"
#include "ui/ConsoleChoosers.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The console's side of a recording: the record button starts a take
    through the save chooser and stops a running one, and the recording
    label reports the outcome. The engine records (startRecording,
    stopRecording); this says when, asks before a take would overwrite
    files, and words what happened.

    A take is eight files (the master WAV, "-mic", "-deck-A".."-deck-D", the
    event log and the arrangement); choosing a master whose take already has
    any of them asks first. The label says "Saved" only when every file of
    the take was written, and otherwise names the files that were not.

    A take that stops by itself because a write failed (a full disk, a
    file-size limit, a removed drive) is shown at once ("Disk full:
    recording stopped at 19.8 s"), and then what was kept ("incomplete:
    19.8 s kept"): a take's readable audio is never called "not saved".

    Stopping never holds up the console: the engine finishes the take in the
    background while the label says it is saving, and the outcome replaces
    that text as soon as the take is finished. The record button does
    nothing meanwhile: no take starts before the last one is saved.
    Message thread only. */
class RecordingControls : private juce::Timer
{
public:
    /** The flags the save chooser opens with. */
    static constexpr int saveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;

    /** Asks whether to overwrite an existing take; @p answer gets true to go
        ahead. It may answer later, on the message thread. */
    using Question = std::function<void (const juce::String& message, std::function<void (bool)> answer)>;

    /** @param processor      the engine that records
        @param choosers       shows one chooser (or question) at a time
        @param recordChooser  "Save Talviren master recording"
        @param label          where the outcome is written
        @param dialogOwner    the component the question is shown over */
    RecordingControls (MainPluginProcessor& processor, ConsoleChoosers& choosers, juce::FileChooser& recordChooser,
                       juce::Label& label, juce::Component& dialogOwner);

    /** Closes a question still open. */
    ~RecordingControls() override;

    /** How often a take being saved is looked at, in ms. */
    static constexpr int savePollMs = 30;

    /** How often a running take is looked at for a stop the engine made, in ms. */
    static constexpr int recordingPollMs = 100;

    /** The record button: stops a running take, does nothing while the last
        take is being saved, else opens the save chooser. */
    void toggle();

    /** What the save chooser calls with its result: an empty result
        (cancelled) does nothing; a take that would overwrite files asks
        first; otherwise the take starts. */
    void fileChosen (const juce::File& chosen);

    /** Starts a take on @p chosen and writes the outcome. */
    void start (const juce::File& chosen);

    /** Stops the running take: the label says it is being saved, then
        gives the outcome once the engine has finished the take. */
    void stop();

    /** The label's text while a stopped take is being saved. */
    static juce::String savingText();

    /** The eight files of the take a chosen file starts: the master (the
        chosen file with the extension "wav"), its five WAV siblings, the
        event log and the arrangement. */
    static juce::Array<juce::File> takeFiles (const juce::File& chosen);

    /** What the label says after a stop: "Saved: " + the master's name + "
        + arrangement " + the arrangement's name when every file was
        written and the master is on disk; after a failed write, why and
        how much was kept ("Disk full: recording stopped at 19.8 s •
        incomplete: 19.8 s kept"); otherwise the files that stop short
        ("incomplete: ...") and those that hold nothing ("not saved: ...")
        when there are any; "Recording stopped" otherwise. */
    static juce::String stoppedText (const RecordingControl::Outcome& outcome, const juce::File& arrangementFile);

    /** What the label says as soon as a failed write has stopped a take:
        "Disk full: recording stopped at 19.8 s". */
    static juce::String failureText (const juce::String& reason, double seconds);

    /** Asks before a take overwrites files: an alert over the console by
        default; tests answer it themselves. */
    Question askToOverwrite;

private:
    void timerCallback() override;
    void showOutcome (const juce::String& text, const juce::String& whole);
    void showQuestion (const juce::String& message, std::function<void (bool)> answer);

    MainPluginProcessor& processor;
    ConsoleChoosers& choosers;
    juce::FileChooser& recordChooser;
    juce::Label& label;
    juce::Component& dialogOwner;
    juce::Component::SafePointer<juce::Component> openQuestion;

    JUCE_DECLARE_WEAK_REFERENCEABLE (RecordingControls)
    JUCE_DECLARE_NON_COPYABLE (RecordingControls)
};
