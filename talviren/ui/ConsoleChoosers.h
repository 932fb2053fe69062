#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Shows the console's file choosers one at a time.

    The console has three choosers (deck, pad, recording) and many buttons
    that open them. While one is open, or while a question that follows a
    choice (such as whether to overwrite a take) is open, a further press
    opens nothing, so a chosen file always goes where the press that opened
    its chooser meant it to go. Message thread only. */
class ConsoleChoosers
{
public:
    /** Receives the chosen file: empty when the chooser was cancelled. */
    using ResultHandler = std::function<void (const juce::File&)>;

    /** How a chooser is put on screen and its result handed back: JUCE's
        launchAsync by default. Tests replace it, as choosers cannot be
        driven on a virtual screen. */
    using Presenter = std::function<void (juce::FileChooser&, int flags, std::function<void (const juce::File&)>)>;

    ConsoleChoosers();

    /** Shows @p chooser with @p flags; when it returns, @p onResult gets its
        result. @returns false, showing nothing, while another chooser or a
        follow-up question is open */
    bool launch (juce::FileChooser& chooser, int flags, ResultHandler onResult);

    /** True while a chooser or a follow-up question is open. */
    bool isOpen() const noexcept { return open; }

    /** Keeps every chooser closed while a question that follows a choice is
        open (call from the result handler); finishQuestion ends it. */
    void beginQuestion() noexcept { open = true; }
    void finishQuestion();

    Presenter presenter;

    /** Called whenever the last of a chooser and the question that may
        follow it has closed (after the chooser's result was handled). */
    std::function<void()> onClosed;

private:
    bool open = false;

    JUCE_DECLARE_NON_COPYABLE (ConsoleChoosers)
};
