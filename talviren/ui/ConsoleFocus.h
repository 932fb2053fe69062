#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Keeps the keyboard with the console, so that the digit keys always
    trigger pads.

    No control of the console takes the keyboard focus, but other windows
    do: a file chooser, an alert or question, a combo box's menu, the
    standalone window's own buttons. When one of them closes, the system
    may hand the keyboard to no window at all (a window manager usually
    gives it back to the console's window, a bare X server does not), and
    inside the window the focus may be left with no component or with one
    that is not the console. This gives it back:

    - restoreSoon() after a chooser, alert or question of the console closes;
    - after every click inside the console (a mouse listener on it);
    - on every console tick (keep()), and whenever the focus moves, while
      the console's window has the system's keyboard focus, or while this
      application is the active one and none of its windows has it.

    Until it is back, a key that reaches the console's window while another
    component of the window (or none) has the focus goes on to the console
    too: the window gives the keyboard to itself when it regains the
    system's focus, and a key pressed at once would otherwise be lost.

    It never takes the focus from a slider's value box while the performer
    types into it, from a modal window (a chooser, an alert, a menu) while
    one is open, or from another application. Message thread only. */
class ConsoleFocus : private juce::MouseListener,
                     private juce::FocusChangeListener,
                     private juce::KeyListener,
                     private juce::ComponentListener
{
public:
    /** @param console  the component that takes the keys; outlives this */
    explicit ConsoleFocus (juce::Component& console);
    ~ConsoleFocus() override;

    /** Says whether one of the console's own dialogs is open (a chooser
        opened through an outside program is no modal JUCE window). */
    std::function<bool()> isDialogOpen;

    /** Gives the console the keyboard now: its window takes the system's
        focus when it lacks it, and the console the focus inside it. Does
        nothing while a dialog, menu or value box edit is open. */
    void restore();

    /** restore() once the current message has been handled, by which time
        a dialog that is closing has left the screen. */
    void restoreSoon();

    /** The console tick's check: restore() when the focus has gone astray
        inside this application, never when another application has it. */
    void keep();

    /** True when the keys go to the console: it has the focus, and its
        window has the system's focus. */
    bool consoleHasKeys() const;

    /** True while something that may hold the keys is open: a modal window
        (chooser, alert, menu), one of the console's dialogs, or a value box
        the performer types into. */
    bool somethingElseWantsKeys() const;

private:
    void mouseUp (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void componentParentHierarchyChanged (juce::Component&) override;

    /** Listens to the keys of the window the console is in. */
    void watchWindow();

    /** Whether the focus has gone astray inside this application: its
        window has the system's focus but the console lacks it, or no
        window of this application has the system's focus although it is
        still the active application (a window of its own closed). */
    bool focusWentAstray() const;

    juce::Component& console;
    juce::Component::SafePointer<juce::Component> window;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ConsoleFocus)
    JUCE_DECLARE_NON_COPYABLE (ConsoleFocus)
};
