/*
 * A non-modal notice window. Its owned Content component puts a top-left label above an OK button.
 * Both OK and the title-bar close button only hide the window, so it can be shown again. showOver
 * centres and raises it, and getMessage reads the label back through the content.
 */
#include "shared/NoticeWindow.h"

namespace kelvora
{
class NoticeWindow::Content : public juce::Component
{
public:
    Content (NoticeWindow& ownerWindow, const juce::String& message) : owner (ownerWindow)
    {
        text.setText (message, juce::dontSendNotification);
        text.setJustificationType (juce::Justification::topLeft);
        text.setMinimumHorizontalScale (1.0f);
        addAndMakeVisible (text);

        // OK goes through closeButtonPressed, so both ways of dismissing hide the window the same
        // way.
        okButton.onClick = [this] { owner.closeButtonPressed(); };
        addAndMakeVisible (okButton);

        setSize (contentWidth, contentHeight);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (12);
        // Inside a 12-pixel margin, an 80×26 button sits bottom-right with an 8-pixel gap above
        // it, and the label takes the rest.
        okButton.setBounds (area.removeFromBottom (26).removeFromRight (80));
        area.removeFromBottom (8);
        text.setBounds (area);
    }

    juce::Label text;
    juce::TextButton okButton { "OK" };

private:
    NoticeWindow& owner;
};

NoticeWindow::NoticeWindow (const juce::String& title, const juce::String& message)
    : DocumentWindow (title,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::closeButton)
{
    // Passing true lets the window take on the content's 520×150 size.
    setContentOwned (new Content (*this, message), true);
    setResizable (false, false);
    setAlwaysOnTop (true);
}

NoticeWindow::~NoticeWindow() = default;

void NoticeWindow::showOver (juce::Component* owner)
{
    if (owner != nullptr)
        centreAroundComponent (owner, getWidth(), getHeight());
    else
        centreWithSize (getWidth(), getHeight());

    setVisible (true);
    // Brought to the front without taking keyboard focus.
    toFront (false);
}

juce::String NoticeWindow::getMessage() const
{
    if (auto* content = dynamic_cast<Content*> (getContentComponent()))
        return content->text.getText();

    return {};
}

void NoticeWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace kelvora
