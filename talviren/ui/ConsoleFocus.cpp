#include "ui/ConsoleFocus.h"

ConsoleFocus::ConsoleFocus (juce::Component& consoleToFocus)
    : console (consoleToFocus)
{
    console.addMouseListener (this, true);
    console.addComponentListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    watchWindow();
}

ConsoleFocus::~ConsoleFocus()
{
    if (window != nullptr)
        window->removeKeyListener (this);

    juce::Desktop::getInstance().removeFocusChangeListener (this);
    console.removeComponentListener (this);
    console.removeMouseListener (this);
}

void ConsoleFocus::watchWindow()
{
    auto* top = console.getTopLevelComponent();

    if (top == &console)
        top = nullptr;

    if (top == window.getComponent())
        return;

    if (window != nullptr)
        window->removeKeyListener (this);

    window = top;

    if (window != nullptr)
        window->addKeyListener (this);
}

void ConsoleFocus::componentParentHierarchyChanged (juce::Component&)
{
    watchWindow();
}

bool ConsoleFocus::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // The console has seen the key already when it (or its value box) has the focus.
    if (console.hasKeyboardFocus (true))
        return false;

    return console.keyPressed (key);
}

bool ConsoleFocus::consoleHasKeys() const
{
    const auto* peer = console.getPeer();
    return peer != nullptr && console.hasKeyboardFocus (false) && peer->isFocused();
}

bool ConsoleFocus::somethingElseWantsKeys() const
{
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return true;

    if (isDialogOpen != nullptr && isDialogOpen())
        return true;

    // A value box being typed into holds a text editor of its own.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return dynamic_cast<juce::TextEditor*> (focused) != nullptr && console.isParentOf (focused);
}

bool ConsoleFocus::focusWentAstray() const
{
    auto* peer = console.getPeer();

    if (peer == nullptr || ! console.isShowing())
        return false;

    if (peer->isFocused())
        return ! console.hasKeyboardFocus (false);

    // Another application has the keyboard: it keeps it.
    if (! juce::Process::isForegroundProcess())
        return false;

    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (auto* other = juce::ComponentPeer::getPeer (i); other != nullptr && other->isFocused())
            return false;

    // This application was the active one, and the window that had the
    // keyboard has gone without handing it on.
    return true;
}

void ConsoleFocus::restore()
{
    auto* peer = console.getPeer();

    if (peer == nullptr || ! console.isShowing() || somethingElseWantsKeys())
        return;

    if (! peer->isFocused())
        peer->grabFocus();

    if (! console.hasKeyboardFocus (false))
        console.grabKeyboardFocus();
}

void ConsoleFocus::restoreSoon()
{
    juce::MessageManager::callAsync ([self = juce::WeakReference<ConsoleFocus> (this)]
    {
        if (auto* focus = self.get())
            focus->restore();
    });
}

void ConsoleFocus::keep()
{
    if (focusWentAstray())
        restore();
}

void ConsoleFocus::mouseUp (const juce::MouseEvent&)
{
    // After the click's own work, which may have opened a dialog or a menu.
    restoreSoon();
}

void ConsoleFocus::globalFocusChanged (juce::Component*)
{
    keep();
}
