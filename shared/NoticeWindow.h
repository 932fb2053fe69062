#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvora
{
/** A small window that tells the performer something once, without getting
    in the way: not modal, so the application's own window stays usable
    behind it; "OK" or its close button hides it. Message thread only. */
class NoticeWindow : public juce::DocumentWindow
{
public:
    /** Size of the window's text and button area, in pixels. */
    static constexpr int contentWidth = 520;
    static constexpr int contentHeight = 150;

    /** Makes the window (not yet shown).
        @param title    the window's title
        @param message  the text, a few sentences at most */
    NoticeWindow (const juce::String& title, const juce::String& message);
    ~NoticeWindow() override;

    /** Shows the window in front, centred over @p owner (on the main display
        when it is null). */
    void showOver (juce::Component* owner);

    /** The text shown. */
    juce::String getMessage() const;

    void closeButtonPressed() override;

private:
    class Content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoticeWindow)
};
} // namespace kelvora
