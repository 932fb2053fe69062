#pragma once

#include "services/io/GroupedChildProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Examines each plug-in candidate of a scan in a scanner program of its own
    (PluginScanProtocol), so that a plug-in that crashes or hangs while it
    is being examined cannot take the application with it.

    Installed as a known-plug-in list's custom scanner: the list asks it
    about each candidate and blacklists the candidate when it answers
    false, as the dead-man's pedal would after a crash. It answers false
    when the scanner program crashes, runs past the time-out, exits with an
    error or writes anything but a well-formed answer about that candidate.
    The answer is read as untrusted text (size cap, UTF-8, the strict XML
    reader). A scan asked to stop kills the scanner program and blacklists
    nothing.
*/
class PluginScanChild final : public juce::KnownPluginList::CustomScanner
{
public:
    /** Largest answer read, in bytes. */
    static constexpr int maxAnswerBytes = 1 << 20;

    /** Most plug-ins one candidate may hold (a shell plug-in holds several). */
    static constexpr int maxPluginsPerCandidate = 1024;

    struct Settings
    {
        /** The scanner program. */
        juce::File program;

        /** How long one candidate may take, in milliseconds. */
        int timeoutMs = 30000;

        /** How the scanner program competes for the CPU: nice +10 in the
            product; tests ask for normal priority, so that a busy machine
            cannot make their scans outlast their waits. */
        GroupedChildProcess::Priority priority = GroupedChildProcess::Priority::background;

        /** True when the scan is to stop. May be empty. */
        std::function<bool()> shouldStop;

        /** A lock the caller holds around the list's scan calls and that is
            let go while the program runs, so the application can use its
            formats meanwhile. May be null. */
        juce::CriticalSection* heldLock = nullptr;
    };

    explicit PluginScanChild (Settings settings);

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Reads a scanner program's answer about @p candidate of @p formatName.
        @returns false when it is not one (nothing is added to @p result) */
    static bool readAnswer (const juce::MemoryBlock& answer,
                            const juce::String& formatName,
                            const juce::String& candidate,
                            juce::OwnedArray<juce::PluginDescription>& result);

private:
    bool stopRequested() const;

    const Settings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScanChild)
};
