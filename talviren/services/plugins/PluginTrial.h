#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** The test a plug-in goes through before its first use in a chain, and
    the record of what each test came to.

    The plug-in scanner program runs the plug-in in a process of its own the
    way a chain will (PluginTrialRun): a plug-in that crashes there, hangs
    past the time-out or hands back values that are not numbers is refused,
    and the performer loses one load instead of the set. Tests run one at a
    time on a thread of their own; their results come back on the message
    thread. No test ever involves the audio thread.

    Each result is kept in "plugin-trials.xml" in the host's data folder,
    for the plug-in's file as it is now (its size and modification time, or,
    for a plug-in named by an identifier rather than a file, the time the
    scan recorded for its bundle) and its version: a plug-in is tested once,
    and again only after it changed. The file is written with
    kelvora::SafeFile and read as untrusted (UntrustedFile): a damaged one
    is set aside with a notice and the results start empty.

    A test that could not be made (no program, no process, a plug-in the
    program could not create, a test stopped because the host goes) records
    nothing: the plug-in counts as untested. */
class PluginTrial
{
public:
    /** What a plug-in's test came to. */
    enum class Verdict
    {
        untested,
        passed,
        crashed,
        hung,
        nonNumbers
    };

    /** How long one test may take, in ms, before the plug-in counts as hung. */
    static constexpr int defaultTimeoutMs = 30000;

    /** Largest results file read, in bytes. */
    static constexpr std::size_t maxCacheBytes = 4u << 20;

    /** Name of the results file in the data folder. */
    static const juce::String cacheFileName;

    /** Called on the message thread with a test's verdict. */
    using Done = std::function<void (Verdict)>;

    /** Reads the results kept in @p dataDirectory. The program is the plug-in
        scanner beside the running program. */
    explicit PluginTrial (const juce::File& dataDirectory);

    /** Stops a running test (its process is killed) and drops the waiting
        ones; their Done functions are never called. */
    ~PluginTrial();

    /** The program that runs the tests. */
    void setProgram (const juce::File& program);
    juce::File getProgram() const;

    /** Whether the program is there to run tests. */
    bool canTest() const;

    /** How long one test may take, in ms (at least 1). */
    void setTimeout (int milliseconds);

    /** The kept verdict for @p description's plug-in as its file is now:
        untested when none is kept, or the file or version changed. Message
        thread (reads the plug-in's file). */
    Verdict verdictFor (const juce::PluginDescription& description) const;

    /** True for a verdict that refuses the plug-in. */
    static bool refuses (Verdict verdict) noexcept
    {
        return verdict == Verdict::crashed || verdict == Verdict::hung || verdict == Verdict::nonNumbers;
    }

    /** "crashed when tested", "hung when tested", "output non-numbers when
        tested"; empty for a verdict that does not refuse. */
    static juce::String mark (Verdict verdict);

    /** "<name> crashed when tested and was not loaded" (and the same for the
        other refusing verdicts). */
    static juce::String refusal (const juce::String& pluginName, Verdict verdict);

    /** Tests @p description's plug-in as a chain of @p channels channels at
        @p sampleRate with blocks of up to @p blockSize samples will run it.
        A request for a plug-in already waiting or under test joins it.
        @p onDone gets the verdict on the message thread (untested when no
        test could be made), unless this object is gone. Message thread. */
    void test (const juce::PluginDescription& description, double sampleRate, int blockSize, int channels, Done onDone);

    /** True while a test runs or waits. Any thread. */
    bool isTesting() const noexcept { return pending.load() > 0; }

    /** What was said about the results file since the last call (set aside
        as unreadable), or an empty text; each notice is given once. */
    juce::String takeNotice();

    /** What identifies @p description's plug-in file as it is now: size and
        modification time of the file (for a bundle folder, of the files in
        it), or the bundle time the scan recorded for an identifier. */
    static juce::String fileStamp (const juce::PluginDescription& description);

private:
    class Worker;
    struct Job;

    static juce::String keyOf (const juce::PluginDescription& description);
    void loadResults();
    void record (const juce::PluginDescription& description, const juce::String& stamp, Verdict verdict);
    Verdict runProgram (const Job& job, const std::function<bool()>& shouldStop) const;
    void finished (const juce::String& key, Verdict verdict);

    struct Entry
    {
        juce::String file, version, stamp;
        Verdict verdict = Verdict::untested;
    };

    const juce::File dataFolder;

    /** Guards results, program and timeout. */
    mutable juce::CriticalSection lock;
    std::map<juce::String, Entry> results;
    juce::File program;
    int timeoutMs = defaultTimeoutMs;

    /** Message thread: what waits for each key under test. */
    std::map<juce::String, std::vector<Done>> waiting;
    std::atomic<int> pending { 0 };

    juce::CriticalSection noticeLock;
    juce::StringArray notices;

    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginTrial)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTrial)
};
