// Compiled into each product's standalone program (not into kelvora_shared):
// it needs JUCE's standalone window and the product's name and version.

// JUCE's own X11 declarations, for a look at the display connection's queue
// (see windowSystemInputQueued); defined before any JUCE header is read.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "shared/StandaloneApplication.h"

#include "shared/StandaloneWindow.h"
#include "shared/SuiteAudioProcessor.h"

#include <csignal>
#include <iostream>
#include <utility>

namespace kelvora
{
namespace
{
/** True while the X library holds events for this application that JUCE's
    event loop has not handled yet (it reads them only when the connection
    becomes readable, and a repaint's completion check can have read them
    off the connection before). Asking reads what has arrived, too. */
bool windowSystemInputQueued()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xPending (windowSystem->getDisplay()) > 0;
}
} // namespace

StandaloneApplication::StandaloneApplication (const juce::String& applicationName, const juce::String& applicationVersion)
    : name (applicationName), version (applicationVersion)
{
    // JUCE has put its own SIGINT handler in place by now (it quits without
    // storing the state); this takes its place, and catches SIGTERM and
    // SIGHUP, which would otherwise end the process with nothing saved.
    quitSignals = std::make_unique<QuitSignals> ([this] (int) { systemRequestedQuit(); });

    // A file-size limit (ulimit -f) must fail the write that crosses it, which
    // every writer reports, instead of killing the application mid-set.
    std::signal (SIGXFSZ, SIG_IGN);
}

StandaloneApplication::~StandaloneApplication() = default;

void StandaloneApplication::initialise (const juce::String&)
{
    settings = std::make_unique<SettingsFile> (SettingsFile::defaultFileFor (name));

    settings->onSaveFailed = [this] (const juce::String& reason)
    {
        const auto text = name + " could not save its settings to " + settings->getFile().getFullPathName() + ": " + reason + ".";
        std::cerr << text << std::endl;

        if (! std::exchange (saveFailureShown, true))
            showNotice (name + ": settings not saved", text);
    };

    mainWindow = std::make_unique<StandaloneWindow> (name, settings.get());

    mainWindow->setVisible (true);

    if (settings->wasRefused())
    {
        const auto text = settings->notice (name);
        std::cerr << text << std::endl;
        showNotice (name + (settings->leavesFileAlone() ? ": settings not read" : ": settings reset"), text);
    }

    startTimer (noticeIntervalMs);
}

void StandaloneApplication::timerCallback()
{
    auto* processor = mainWindow != nullptr ? dynamic_cast<SuiteAudioProcessor*> (mainWindow->getAudioProcessor()) : nullptr;

    if (processor == nullptr)
        return;

    // A processor made anew ("Reset to default state") may say the same again.
    while (const auto told = processor->takeNotice())
    {
        if (processorNoticesShown.contains (told->message))
            continue;

        processorNoticesShown.add (told->message);
        std::cerr << told->message << std::endl;
        showNotice (told->title, told->message);
    }
}

void StandaloneApplication::shutdown()
{
    stopTimer();
    notice = nullptr;

    // The window stores its position, then deletes the editor and the
    // processor (a running take is finished there) and stores the audio
    // setup; only then is the file written.
    mainWindow = nullptr;

    if (settings != nullptr && ! settings->saveIfNeeded())
    {
        std::cerr << name << (settings->leavesFileAlone() ? " did not save its settings to " : " could not save its settings to ")
                  << settings->getFile().getFullPathName() << ": " << settings->lastSaveError() << "." << std::endl;
        setApplicationReturnValue (1);
    }
}

void StandaloneApplication::systemRequestedQuit()
{
    // Input the window system has already delivered (the digits and the
    // Return of a value typed just before the signal) can sit unhandled in
    // the X library's queue: when the message thread is busy as it arrives,
    // a repaint's check for its own completion reads it off the connection,
    // and nothing wakes the event loop for it until the next event comes.
    // Setting the window's title makes the server send one (a property
    // change), which has the loop handle everything queued before it. A
    // busy thread can strand that event the same way: the state is stored
    // once the queue is found empty, or after a bounded number of tries.
    if (mainWindow != nullptr && queuedInputNudges < maxQueuedInputNudges && windowSystemInputQueued())
    {
        ++queuedInputNudges;

        if (auto* peer = mainWindow->getPeer())
            peer->setTitle (mainWindow->getName());

        juce::Timer::callAfterDelay (queuedInputNudgeIntervalMs, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        return;
    }

    // A value typed into a text box and not yet confirmed counts, as it
    // does when the performer clicks elsewhere.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()))
        if (auto* label = dynamic_cast<juce::Label*> (editor->getParentComponent()))
            label->hideEditor (false);

    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    // A dialog (audio settings, a file chooser) is closed first, as cancelled,
    // and the request comes back once it has gone.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });

        return;
    }

    quit();
}

void StandaloneApplication::showNotice (const juce::String& title, const juce::String& message)
{
    notice = std::make_unique<NoticeWindow> (title, message);
    notice->showOver (mainWindow.get());
}
} // namespace kelvora

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new kelvora::StandaloneApplication (juce::CharPointer_UTF8 (JucePlugin_Name), JucePlugin_VersionString);
}
