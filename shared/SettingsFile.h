#pragma once

#include "shared/UntrustedFile.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <functional>

namespace kelvora
{
/** An application's settings file (~/.config/<application name>.settings):
    the store the standalone window keeps its audio setup, input mute, window
    position, last state file and the processor's state in.

    It keeps the file's name and its XML form (a PROPERTIES root with one
    VALUE per key, a value that is itself XML stored as a child element), so
    files written before and after read alike. What differs from JUCE's
    PropertiesFile is how the file is trusted and how a write is told:

    - The file is read once, through the strict reader with a size cap, before
      anything else sees it. A value that JUCE would later parse as XML (the
      audio setup) must pass the strict reader too. A file that fails any check
      is renamed aside whole (never deleted) and the application starts with
      defaults; notice() then says what happened.
    - A file that is there but could not be read (no read permission, a
      read that failed) or that was refused and could not be set aside is
      never written over: the settings are kept for the session only, every
      save returns false and lastSaveError() says why. So is a path that is a
      symbolic link that loops or leads nowhere (its target's folder does not
      exist): the link is left as it is.
    - A save writes a temporary file beside the target, flushes it to disk,
      checks that every byte arrived and renames it over the target, so a
      full disk or a crash leaves the previous file intact. A settings file
      that is a symbolic link stays one: the file it names is replaced (and
      a damaged one is set aside in that file's folder). A failed save
      returns false, keeps the values pending and says why in lastSaveError().

    Message thread only (it saves from a timer). */
class SettingsFile : public juce::PropertySet,
                     private juce::Timer
{
public:
    /** Largest settings file read, in bytes: room for a 1 MiB processor state
        in base-64 (about 1.4 MB) beside the audio setup and the window keys. */
    static constexpr std::size_t maxFileBytes = 2u << 20;

    /** Delay between a change and its save, in ms (JUCE's own default). */
    static constexpr int defaultSaveDelayMs = 3000;

    /** Opens and checks @p file; a missing file gives empty settings.
        @param saveDelayMs  time from a change to its save; 0 saves at once,
                            a negative value saves only on request */
    explicit SettingsFile (const juce::File& file, int saveDelayMs = defaultSaveDelayMs);

    /** Saves what is pending. */
    ~SettingsFile() override;

    /** The settings file of an application, where JUCE's standalone wrapper
        keeps it on Linux: ~/.config/<application name>.settings. */
    static juce::File defaultFileFor (const juce::String& applicationName);

    /** The file these settings are read from and written to. */
    const juce::File& getFile() const noexcept { return file; }

    /** What opening the file came to. */
    const UntrustedFile::Reading& getOpening() const noexcept { return opening; }

    /** True when the file on disk was refused (and set aside if it could be). */
    bool wasRefused() const noexcept { return opening.wasRefused(); }

    /** True when the file could not be read and still lies where it was, or
        the path is a link that loops or leads nowhere: the file is never
        written and this session's settings are not saved. */
    bool leavesFileAlone() const noexcept { return opening.outcome == UntrustedFile::Reading::Outcome::refused; }

    /** One paragraph for the performer when the file was refused, else empty.
        @param applicationName  the name the text starts with */
    juce::String notice (const juce::String& applicationName) const;

    /** Writes the settings now. @returns false when they could not be written
        whole, or may not be written (leavesFileAlone()); the file on disk is
        then the previous one. */
    bool save();

    /** Writes the settings when something changed since the last save. */
    bool saveIfNeeded();

    /** True when a change has not reached the file yet. */
    bool needsToBeSaved() const;

    /** Why the last save failed; empty after a successful one. */
    juce::String lastSaveError() const;

    /** Called on the message thread when a timed save fails, with the reason.
        A save asked for directly reports through its result instead. */
    std::function<void (const juce::String& reason)> onSaveFailed;

    /** The settings as the XML document they are written as. */
    std::unique_ptr<juce::XmlElement> toXml();

protected:
    void propertyChanged() override;

private:
    void timerCallback() override;
    void load();
    bool write (juce::String& error);

    const juce::File file;

    /** The file the settings are read from: file itself, or the file its
        symbolic links name. */
    juce::File readFrom;

    const int saveDelayMs;
    UntrustedFile::Reading opening;
    bool needsWriting = false;
    juce::String saveError;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
} // namespace kelvora
