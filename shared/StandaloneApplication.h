#pragma once

#include "shared/NoticeWindow.h"
#include "shared/QuitSignals.h"
#include "shared/SettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelvora
{
class StandaloneWindow;

/** The application around each of the four standalone products, in place of
    JUCE's own standalone application: the same window, processor and
    settings, with three things added.

    - The settings file is read and checked by SettingsFile before the window
      or the processor sees any of it. A file that fails is renamed aside,
      the application starts with defaults, and a notice window says so once
      (the same text goes to standard error).
    - SIGINT, SIGTERM and SIGHUP quit the application exactly as closing its
      window does: the processor's state is stored in the settings, open
      dialogs are dismissed, the window, the processor (which finishes a
      running take) and the audio device are shut down in the window's order,
      the settings file is written, and the process exits with status 0.
    - A settings file that cannot be written is said so (standard error, and
      the notice window while running); at quit it makes the exit status 1.
      One that could not be read and still lies where it was (no read
      permission), or a link that loops or leads nowhere, is never written:
      the notice says so at start, and at quit standard error says the
      settings were not saved and why (exit status 1).
      "Save current state..." tells a state file that could not be written
      whole (see StandaloneWindow).
    - What the processor has to tell the performer (SuiteAudioProcessor's
      takeNotice, asked a few times a second) is shown in the notice window
      and written to standard error, each text once per run.

    The source is compiled into each product's standalone program, which
    gives it the product's name and version. */
class StandaloneApplication : public juce::JUCEApplication,
                              private juce::Timer
{
public:
    StandaloneApplication (const juce::String& applicationName, const juce::String& applicationVersion);
    ~StandaloneApplication() override;

    const juce::String getApplicationName() override { return name; }
    const juce::String getApplicationVersion() override { return version; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    /** What closing the window does, for a signal or the system: input the
        window system has queued is handled and a value typed into a text
        box is taken, the state is stored, open dialogs are dismissed, then
        the application quits. */
    void systemRequestedQuit() override;

    /** How often the processor is asked for notices, in milliseconds. */
    static constexpr int noticeIntervalMs = 250;

    /** A quit request has the window system's queued input handled before
        the state is stored: the event loop is woken and the queue looked at
        again this many milliseconds later, at most maxQueuedInputNudges
        times (3 s), as long as input is queued. */
    static constexpr int queuedInputNudgeIntervalMs = 100;
    static constexpr int maxQueuedInputNudges = 30;

private:
    void showNotice (const juce::String& title, const juce::String& message);
    void timerCallback() override;

    const juce::String name;
    const juce::String version;
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<StandaloneWindow> mainWindow;
    std::unique_ptr<NoticeWindow> notice;
    std::unique_ptr<QuitSignals> quitSignals;
    bool saveFailureShown = false;
    int queuedInputNudges = 0;
    juce::StringArray processorNoticesShown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneApplication)
};
} // namespace kelvora
