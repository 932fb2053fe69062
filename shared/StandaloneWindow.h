#pragma once

// Only for the standalone programs (see StandaloneApplication.cpp): it needs
// JUCE's standalone window, which needs the product's plug-in definitions.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace kelvora
{
/** JUCE's standalone window with one change to its "Options" menu: "Save
    current state..." writes the state file through SafeFile, so a full disk
    gives the error message instead of a cut file that looks saved (JUCE's
    own command writes it with File::replaceWithData, which renames its
    temporary file over the target whether or not writing it succeeded).
    "Load a saved state..." reads at most maxStateFileBytes (JUCE's own
    command reads any file whole, so a huge file chosen by mistake would
    exhaust the memory of a running set). The other commands are JUCE's. */
class StandaloneWindow : public juce::StandaloneFilterWindow
{
public:
    /** As JUCE's window, with settings that the caller owns. */
    StandaloneWindow (const juce::String& title, juce::PropertySet* settings);

    /** Writes the processor's state to @p file, as "Save current state..."
        does once a file is chosen. @returns false, after telling the
        performer why, when it could not be written whole. */
    bool saveStateTo (const juce::File& file);

    /** Largest state file "Load a saved state..." reads, in bytes: far above
        any state the products accept, which they refuse by content. */
    static constexpr juce::int64 maxStateFileBytes = 16 * 1024 * 1024;

    /** Restores the processor's state from @p file, as "Load a saved
        state..." does once a file is chosen. @returns false, after telling
        the performer why, when the file is too large or cannot be read. */
    bool loadStateFrom (const juce::File& file);

private:
    // The "Options" button (JUCE's window listens to it privately).
    void buttonClicked (juce::Button*) override;
    void handleOptionsResult (int result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandaloneWindow)
};
} // namespace kelvora
