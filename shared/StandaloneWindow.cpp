// Compiled into each product's standalone program (not into kelvora_shared).

#include "shared/StandaloneWindow.h"

#include "shared/SafeFile.h"

namespace kelvora
{
namespace
{
// JUCE's menu item IDs, which its handleMenuResult takes.
enum OptionsItem
{
    // Save and load are compared against these values below and replaced; audio settings and reset
    // are passed on to JUCE's handler unchanged, so all four must keep JUCE's numbering.
    audioSettingsItem = 1,
    saveStateItem = 2,
    loadStateItem = 3,
    resetItem = 4
};
} // namespace

// The last argument, false, tells JUCE's window not to take ownership of the settings, which stay
// owned and deleted by the caller.
StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : StandaloneFilterWindow (title,
                              juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                              settings,
                              false)
{
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    // The same menu as JUCE's window shows.
    juce::PopupMenu m;
    m.addItem (audioSettingsItem, TRANS ("Audio/MIDI Settings..."));
    m.addSeparator();
    m.addItem (saveStateItem, TRANS ("Save current state..."));
    m.addItem (loadStateItem, TRANS ("Load a saved state..."));
    m.addSeparator();
    m.addItem (resetItem, TRANS ("Reset to default state"));

    // The window can be deleted while the menu is open, so the callback checks a SafePointer; a
    // result of 0 means the menu was dismissed without a choice.
    m.showMenuAsync (juce::PopupMenu::Options(), [safeThis = juce::Component::SafePointer<StandaloneWindow> (this)] (int result)
    {
        if (safeThis != nullptr && result != 0)
            safeThis->handleOptionsResult (result);
    });
}

void StandaloneWindow::handleOptionsResult (int result)
{
    // Only the two state commands are replaced here; every other result, audio settings and reset
    // included, goes to JUCE's handler.
    if (result != saveStateItem && result != loadStateItem)
    {
        handleMenuResult (result);
        return;
    }

    auto& holder = *pluginHolder;

    if (result == loadStateItem)
    {
        // The chooser is kept on the holder so that it outlives the asynchronous dialog, which
        // launchAsync requires; it opens at the last file used.
        holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), holder.getLastFile(), "");

        holder.stateFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                              [safeThis = juce::Component::SafePointer<StandaloneWindow> (this)] (const juce::FileChooser& chooser)
        {
            // An empty result means the performer cancelled the dialog.
            if (safeThis == nullptr || chooser.getResult() == juce::File())
                return;

            // The chosen file is recorded so that the next chooser opens there.
            safeThis->pluginHolder->setLastFile (chooser);
            safeThis->loadStateFrom (chooser.getResult());
        });

        return;
    }

    holder.stateFileChooser = std::make_unique<juce::FileChooser> (TRANS ("Save current state"), holder.getLastFile(), "");

    // warnAboutOverwriting has the dialog ask before an existing file is chosen for replacing.
    const auto chooserFlags = juce::FileBrowserComponent::saveMode
                     | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    holder.stateFileChooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<StandaloneWindow> (this)] (const juce::FileChooser& chooser)
    {
        if (safeThis == nullptr || chooser.getResult() == juce::File())
            return;

        safeThis->pluginHolder->setLastFile (chooser);
        safeThis->saveStateTo (chooser.getResult());
    });
}

bool StandaloneWindow::saveStateTo (const juce::File& file)
{
    auto* processor = getAudioProcessor();

    if (processor == nullptr)
        return false;

    juce::MemoryBlock data;
    processor->getStateInformation (data);

    const auto written = SafeFile::replace (file, data.getData(), data.getSize());

    if (written.failed())
    {
        // The message box is asynchronous, so the message thread is not blocked; the error text
        // from SafeFile is appended after the path.
        juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon,
                                                TRANS ("Error whilst saving"),
                                                TRANS ("Couldn't write to the specified file!") + "\n" + file.getFullPathName()
                                                    + ": " + written.getErrorMessage() + ".");
        return false;
    }

    return true;
}

bool StandaloneWindow::loadStateFrom (const juce::File& file)
{
    auto* processor = getAudioProcessor();

    if (processor == nullptr)
        return false;

    // The size is checked before any read, so an oversized file is never loaded. For example, a 20
    // MiB file is 20971520 bytes, above 16777216, and gives the "too large" message with its size.
    const auto size = file.getSize();
    juce::MemoryBlock data;

    if (size > maxStateFileBytes || ! file.existsAsFile() || ! file.loadFileAsData (data))
    {
        // The size case is tested first; otherwise "cannot be read" covers both a missing file and
        // a failed read.
        const auto why = size > maxStateFileBytes ? TRANS ("it is too large to be a saved state") + " ("
                                                        + juce::File::descriptionOfSizeInBytes (size) + ")"
                                                  : TRANS ("it cannot be read");
        juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon,
                                                TRANS ("Error whilst loading"),
                                                TRANS ("Couldn't read from the specified file!") + "\n" + file.getFullPathName()
                                                    + ": " + why + ".");
        return false;
    }

    // The bytes go to the processor as read, with no check of their form here.
    processor->setStateInformation (data.getData(), (int) data.getSize());
    return true;
}
} // namespace kelvora
