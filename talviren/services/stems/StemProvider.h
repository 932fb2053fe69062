#pragma once

#include "services/stems/SeparatorRunner.h"
#include "services/stems/StemRemovalAdapter.h"
#include "engine/ports/StemSource.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

/** Separated stems (drums, bass, music, vocals) of full-mix files, kept in a
    cache folder per source so a file is separated once.

    The cache root is "Kelvora"/"Talviren"/"StemCache" in the user's
    application-data folder; each source gets the sub-folder named by
    hashForFile, holding "drums.wav", "bass.wav", "music.wav", "vocals.wav"
    and "manifest.json". Separations run the user's outside separator
    (SeparatorRunner) on a pool of two threads; results come back as
    completions on the message thread.

    One job exists per source at a time: a request for a source whose job is
    queued or running joins that job and gets its result. A request can be
    withdrawn; a job that no request wants any more is cancelled (a queued
    one never runs, a running one has its separator killed with everything
    it started, and neither stores a result or calls back). Jobs of one
    source never overlap, even while a cancelled one is still ending.
    Destroying the provider drops queued jobs (their completions never run)
    and ends running separators within about one poll interval.

    The separator runs at the lowest CPU priority (SeparatorRunner), so it
    never competes with the audio thread.

    The engine reaches it as its StemSource.
*/
class StemProvider : public StemRemovalAdapter,
                     public StemSource
{
public:
    /** One lane of a result. */
    struct StemEntry
    {
        int lane = 0;        ///< 0..4
        juce::File file;     ///< the source for lane 0, the lane's cache file for 1..4
        bool ready = false;  ///< file exists as a file
        juce::String status; ///< "ready", "source_full_mix" or "missing_cached_offline_stem"
    };

    /** What a cache folder holds for one source. A value, copied freely. */
    struct Result
    {
        juce::File source;                      ///< the full-mix file
        juce::File cacheDirectory;              ///< the source's cache folder
        std::array<StemEntry, numLanes> stems;  ///< lanes 0..4 in lane order
        bool allCoreStemsReady = false;         ///< lanes 1..4 all ready
        juce::String message;                   ///< a sentence about the cache state
    };

    /** What the console shows for one source. */
    struct Status
    {
        juce::File source;
        juce::File cacheDirectory;
        int readyCoreStems = 0;         ///< 0..4
        int totalCoreStems = 4;         ///< always 4
        bool allCoreStemsReady = false;
        bool jobQueued = false;         ///< a job is queued and has not started
        bool jobRunning = false;        ///< a job is working on the source
        bool backendConfigured = false; ///< a separator command is configured
        juce::String headline;          ///< one-line summary
        juce::String detail;            ///< the latest message
    };

    /** Called once on the message thread with a job's final result. */
    using Completion = std::function<void (const Result&)>;

    struct Options
    {
        /** Run time limit of one separation in milliseconds. */
        int separatorTimeoutMs = SeparatorRunner::defaultTimeoutMs;

        /** When set, the command template used in place of the environment
            variable and the command file. */
        std::optional<juce::String> separatorCommand;

        /** How the separator competes for the CPU (SeparatorRunner::Options). */
        GroupedChildProcess::Priority separatorPriority = GroupedChildProcess::Priority::idle;
    };

    /** A job working on one source, on the provider's pool. */
    class StemJob : public juce::ThreadPoolJob
    {
    public:
        StemJob (StemProvider& owner, const juce::File& source, const juce::String& key);
        ~StemJob() override;

        JobStatus runJob() override;

    private:
        StemProvider& owner;
        const juce::File source;
        const juce::String key; ///< hashForFile of the source at request time
        bool ownsEntry = true;  ///< the provider's job entry for key still belongs to this job (jobLock)
        std::atomic<bool> cancelled { false }; ///< every request for it was withdrawn

        friend class StemProvider;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemJob)
    };

    /** Reads the separator command: the environment variable
        "KELVORA_TALVIREN_SEPARATOR_CMD" (untrimmed), or when that is blank the
        trimmed text of "separator-command.txt" in the folder "StemProvider"
        beside the cache. That file is untrusted: one larger than 64 KiB or
        not UTF-8 is renamed aside, no separator is configured, and the stem
        statuses say why (getConfigurationNotice). Creates the cache root
        when missing. */
    StemProvider();
    explicit StemProvider (Options options);

    /** Drops queued jobs and ends running ones (waits up to 3000 ms). */
    ~StemProvider() override;

    juce::String getName() const override;
    bool isAvailable() const override;

    /** The cache key of a file: hashCode64 of "path:size:modification ms" in
        lower-case hexadecimal. A changed file gets a new key. */
    static juce::String hashForFile (const juce::File& file);

    /** The cache file name of lane 0..4, e.g. "drums.wav" for lane 1. */
    static juce::String laneCacheName (int lane);

    /** What the source's cache folder holds; creates the folder. Any thread. */
    Result inspectCache (const juce::File& source) const;

    /** The status record of a result (pure). */
    static Status statusFromResult (const Result& result, bool jobQueued, bool jobRunning,
                                    bool backendConfigured, const juce::String& message);

    /** Stores a status for a source, replacing the last one. Any thread. */
    void updateStatus (const juce::File& source, const Status& status);

    /** The last stored status of a source, or a fresh inspection when none
        was stored. Message thread (the console asks every 125 ms). */
    Status getStatus (const juce::File& source) const;

    /** Asks for the stems of @p source. Returns at once; @p onDone is called
        once on the message thread with the final result, or never when the
        source is not an existing file, the request is withdrawn or the
        provider is destroyed first. Message thread.
        @returns the request's ticket for withdrawRequest, 0 when nothing was queued */
    Ticket requestStemsAsync (const juce::File& source, Completion onDone);

    /** The engine's request: requestStemsAsync with the result handed on as
        StemSource::Stems. Message thread. */
    Ticket requestStems (const juce::File& source, StemSource::Completion onDone) override;

    /** Withdraws a request (its completion is never called). When no request
        for its source is left, the source's job is cancelled: dropped from
        the queue, or its separator killed at once, and the source's stored
        status is forgotten. Message thread. */
    void withdrawRequest (Ticket ticket) override;

    /** A result in the engine's terms. */
    static StemSource::Stems toStems (const Result& result);

    /** One separator run with the product's time limit, watching the exit
        request of the pool job running on the calling thread. */
    static bool runSeparatorCommand (const juce::String& commandTemplate, const juce::File& source,
                                     const juce::File& cacheDirectory, juce::String& message);

    /** The "manifest.json" document of a result. */
    static juce::var resultToManifest (const Result& result);

    /** True while the separator command, trimmed, is not empty. */
    bool isConfigured() const;

    /** The command template as read at construction. */
    const juce::String& getSeparatorCommand() const noexcept { return separatorCommand; }

    /** Why no separator is configured when the command file was set aside
        at construction, else empty. It stands where the statuses would say
        that no separator is configured. */
    const juce::String& getConfigurationNotice() const noexcept { return configurationNotice; }

    /** Root folder of all stem caches. */
    const juce::File& getCacheRoot() const noexcept { return cacheRoot; }

private:
    /** The separator command and, when its file was set aside, why. */
    struct CommandSetting
    {
        juce::String command;
        juce::String notice;
    };

    StemProvider (const Options& options, CommandSetting command);
    static CommandSetting readSeparatorCommand (const std::optional<juce::String>& given);

    /** A job's source key, held while the job works on it. */
    class KeyClaim;

    /** A source's job and the requests waiting for it. */
    struct JobEntry
    {
        StemJob* job = nullptr;
        std::vector<std::pair<Ticket, Completion>> waiting;
    };

    void storeStatus (const juce::String& key, const Status& status);
    void storeJobStatus (StemJob& job, const Status& status);
    void finishJob (StemJob& job, const Result& result);
    void forgetJob (StemJob& job);

    const juce::File cacheRoot;
    const juce::String separatorCommand;
    const juce::String configurationNotice;
    const int separatorTimeoutMs;
    const GroupedChildProcess::Priority separatorPriority;

    mutable juce::CriticalSection statusLock;
    std::map<juce::String, Status> statuses;

    /** Per source key, the job and its requests; an entry exists while
        that source's job is queued or running and wanted. Taken before
        statusLock when both are needed. */
    juce::CriticalSection jobLock;
    std::map<juce::String, JobEntry> jobs;
    Ticket lastTicket = 0;

    /** Keys a job is working on: a job waits for its key to be free. */
    std::mutex busyMutex;
    std::condition_variable busyChanged;
    std::set<juce::String> busyKeys;

    // Last, so it goes first: no job outlives the members it uses.
    juce::ThreadPool stemPool { 2 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemProvider)
};
