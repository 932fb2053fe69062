#pragma once

#include "services/io/GroupedChildProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

/** Fills and keeps the plug-in host's list of known plug-ins: scans each
    plug-in format's folders a few dozen candidates at a time, going on
    where the previous scan stopped (kept in "scan-position.xml", so also
    after a restart), and reads and writes the list's cache file
    "known-plugins.xml".

    Each candidate is examined by the plug-in scanner program in a process
    of its own (PluginScanChild): a plug-in that crashes, hangs past the
    time-out or answers nonsense is blacklisted and the scan goes on, while
    the application lives on. The dead-man's-pedal file per format still
    records the candidate being examined, for a scan that the application's
    own end interrupts.

    The files it reads on its own, the cache, the scan position and the
    pedal files, are untrusted (UntrustedFile): one that is too large, not
    UTF-8 or not in the strict form is renamed aside, the list (or the
    position) starts empty, and a notice says so once (takeNotice). A pedal file holding nothing but a byte-order mark
    is what JUCE leaves after a clean scan: it is empty, not damaged.

    The scanner works for one HostGraph, whose format manager and known list it
    is given; it owns the background thread that runs a scan on request and
    stops and joins it before it goes. Calls into the plug-in formats are
    serialised with the host's loads through the shared format lock, because
    JUCE's formats keep unguarded state (the VST3 module cache, the LV2 world). */
class PluginScanner
{
public:
    /** The outcome of one scan. */
    struct Result
    {
        /** Every format of the host, in format order (scanned or not). */
        juce::StringArray formats;
        /** The whole known list after the scan. */
        juce::Array<juce::PluginDescription> plugins;
        /** Every blacklisted file or identifier of the known list, once
            each (empty when no format was scanned). */
        juce::StringArray failedFiles;
        /** One line per format, then a sample of the known plug-ins. */
        juce::StringArray messages;
        /** Over the scanned formats: the candidates taken so far in the
            current pass through their lists (this scan's and the earlier
            scans' it resumed from), and all their candidates. */
        int scannedCandidates = 0;
        int totalCandidates = 0;

        /** Candidates a further scan would take before the pass is through. */
        int remainingCandidates() const noexcept { return juce::jmax (0, totalCandidates - scannedCandidates); }
    };

    /** The most candidates one scan takes from one format. */
    static constexpr int candidatesPerScan = 48;

    /** How long the scanner program may take over one candidate, in ms. */
    static constexpr int defaultCandidateTimeoutMs = 30000;

    /** Largest cache file read, in bytes. */
    static constexpr std::size_t maxCacheBytes = 4u << 20;

    /** Largest dead-man's-pedal file read, in bytes. */
    static constexpr std::size_t maxPedalBytes = 256u << 10;

    /** Name of the cache file in the data folder. */
    static const juce::String cacheFileName;

    /** Name of the file in the data folder that keeps, per format, the
        candidate the next scan starts with. */
    static const juce::String positionFileName;

    /** Largest scan position file read, in bytes. */
    static constexpr std::size_t maxPositionBytes = 1u << 20;

    /** @param formats        the host's plug-in formats
        @param knownPlugins   the host's known list, extended by scans
        @param formatLock     held around every call into a format
        @param dataDirectory  folder of the cache and the pedal files (created when needed) */
    PluginScanner (juce::AudioPluginFormatManager& formats,
                   juce::KnownPluginList& knownPlugins,
                   juce::CriticalSection& formatLock,
                   const juce::File& dataDirectory);

    /** Stops a running scan between two files and waits for it. */
    ~PluginScanner();

    /** The folder "HostGraph" in "Kelvora"/"Talviren" under the user's
        application-data folder; created (failure ignored) on every call. */
    static juce::File defaultDataDirectory();

    /** The dead-man's-pedal file name of a format: the name with everything but
        ASCII letters, digits, '-', '_' and spaces removed, trimmed, spaces
        turned into '-', followed by "-dead-mans-pedal.txt". */
    static juce::String deadMansPedalFileName (const juce::String& formatName);

    /** "known-plugins.xml" in the data folder. */
    juce::File getCacheFile() const;

    /** Replaces the known list with the cache file's contents.
        @returns false (list unchanged) when the file is missing or refused;
                 a refused file is renamed aside and a notice kept */
    bool loadCache();

    /** What the scanner had to say about its files since the last call (a
        cache or pedal file set aside), or an empty text; each notice is
        given once. Any thread. */
    juce::String takeNotice();

    /** The scanner program: by default "kelvora-talviren-plugin-scan" beside
        the running program. */
    void setScannerProgram (const juce::File& program);
    juce::File getScannerProgram() const;

    /** How long the scanner program may take over one candidate. */
    void setCandidateTimeout (int milliseconds);

    /** How the scanner program competes for the CPU (nice +10 unless a
        test asks for normal priority). */
    void setScannerPriority (GroupedChildProcess::Priority priority);

    /** Scans every format once (at most candidatesPerScan candidates each),
        adds what it finds to the known list and writes the cache. Resumes each
        format at the candidate where its previous scan stopped, also one of
        an earlier run (the position file). Any thread;
        one scan runs at a time (a second caller waits). Stops early, between
        two files, when the scanner is being destroyed or the calling JUCE
        thread is asked to exit. */
    Result scan();

    /** Runs scan() on the scanner's own thread and hands the result to
        @p onDone on the message thread, unless the scanner is gone by then.
        Message thread. @returns false (nothing started) while a scan runs */
    bool startScan (std::function<void (Result)> onDone);

    /** Asks a running scan to stop after the file it is examining and waits
        for it; later scans return at once. */
    void stop();

    /** True from startScan until its result has been posted. */
    bool isScanning() const noexcept { return backgroundScanRunning.load(); }

    /** Searches @p path instead of the default folders of the format named
        @p formatName (an empty path restores the default). */
    void setSearchPath (const juce::String& formatName, const juce::FileSearchPath& path);

private:
    class ScanThread;

    juce::File dataDirectory() const;
    juce::FileSearchPath searchPathFor (juce::AudioPluginFormat&);
    bool hasSearchPath (const juce::String& formatName) const;
    juce::String scanFormat (juce::AudioPluginFormat&, juce::KnownPluginList& scanList, Result& result);
    void loadPositions();
    void savePositions();
    void checkPedalFile (const juce::File& pedal);
    void addNotice (const juce::String& text);
    bool shouldStop() const;

    juce::AudioPluginFormatManager& formatManager;
    juce::KnownPluginList& knownPlugins;
    juce::CriticalSection& formatLock;
    const juce::File dataFolder;

    /** Held by loadCache and by a scan's merge-and-write, so a reload can
        neither interleave with the merge nor be overwritten by a partial list. */
    juce::CriticalSection cacheLock;
    /** Held for a whole scan: one scan at a time. */
    juce::CriticalSection scanLock;
    /** Guards searchPaths. */
    mutable juce::CriticalSection settingsLock;

    std::map<juce::String, juce::FileSearchPath> searchPaths;
    juce::File scannerProgram;
    int candidateTimeoutMs = defaultCandidateTimeoutMs;
    GroupedChildProcess::Priority scannerPriority = GroupedChildProcess::Priority::background;

    /** Guards notices. */
    juce::CriticalSection noticeLock;
    juce::StringArray notices;
    /** Per format, the candidate the next scan starts with (scanLock),
        kept in the position file. */
    std::map<juce::String, juce::String> resumeAt;
    bool positionsLoaded = false;

    std::atomic<bool> stopping { false };
    std::atomic<bool> backgroundScanRunning { false };
    std::unique_ptr<ScanThread> thread;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginScanner)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScanner)
};
