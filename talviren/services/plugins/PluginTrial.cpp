/*
 * Tries each plug-in once in a process of its own, running the scanner program with the trial
 * option, and remembers whether it passed, crashed, hung or output non-numbers. Results are keyed
 * by the description's identifier string and carry a file stamp, so a changed version, path or
 * binary reads as untested again. test() queues a Job for the Worker thread, and a second request
 * for the same key joins the test already under way. The worker runs runProgram, has every verdict
 * but untested recorded and written to "plugin-trials.xml", then posts finished() to the message
 * thread, which calls every waiting callback. The results map is guarded by lock and is read from
 * the file once, at construction.
 */
#include "services/plugins/PluginTrial.h"

#include "services/io/GroupedChildProcess.h"
#include "services/plugins/PluginScanProtocol.h"

#include "shared/SafeFile.h"
#include "shared/UntrustedFile.h"

#include <deque>
#include <optional>

#include <unistd.h>

const juce::String PluginTrial::cacheFileName { "plugin-trials.xml" };

namespace
{
/** Longest wait between two looks at the running test, in milliseconds.
    The waits start at 1 ms and double: a program that has closed its output
    is only slept on, and most end soon after their answer. */
constexpr int pollIntervalMs = 20;

/** Most files of a bundle folder looked at for its stamp. */
constexpr int maxStampedFiles = 10000;

const char* const rootTag = "PLUGINTRIALS";
const char* const entryTag = "PLUGIN";

// Untested maps to empty text, so verdictNamed never returns it by name and it never reaches the
// file.
juce::String resultName (PluginTrial::Verdict verdict)
{
    switch (verdict)
    {
        case PluginTrial::Verdict::passed:     return "passed";
        case PluginTrial::Verdict::crashed:    return "crashed";
        case PluginTrial::Verdict::hung:       return "hung";
        case PluginTrial::Verdict::nonNumbers: return "non-numbers";
        case PluginTrial::Verdict::untested:   break;
    }

    return {};
}

// Any unknown, empty or damaged name comes back as untested, which loadResults then drops.
PluginTrial::Verdict verdictNamed (const juce::String& name)
{
    for (auto v : { PluginTrial::Verdict::passed, PluginTrial::Verdict::crashed,
                     PluginTrial::Verdict::hung, PluginTrial::Verdict::nonNumbers })
        if (resultName (v) == name)
            return v;

    return PluginTrial::Verdict::untested;
}
} // namespace

//==============================================================================
struct PluginTrial::Job
{
    juce::String key;
    juce::PluginDescription description;
    // Taken by test() when the request is made, so the recorded verdict belongs to the file as it
    // was then.
    juce::String stamp;
    double sampleRate = 44100.0;
    int blockSize = 512;
    int channels = 2;
};

/** Runs the tests one after the other, off the message thread. */
class PluginTrial::Worker : public juce::Thread
{
public:
    explicit Worker (PluginTrial& ownerIn)
        : juce::Thread ("Plug-in trial"), owner (ownerIn), self (&ownerIn)
    {
    }

    ~Worker() override { stop(); }

    // The thread starts on the first job. The signal is sent after the lock is released so the
    // worker finds the job when it wakes.
    void add (Job job)
    {
        {
            const juce::ScopedLock sl (queueLock);
            queue.push_back (std::move (job));
        }

        if (! isThreadRunning())
            startThread();

        wake.signal();
    }

    // Exit is flagged before the wake, so a worker blocked in wake.wait sees threadShouldExit at
    // once. The endless join is bounded by runProgram, which checks shouldStop on every poll and
    // kills the child.
    void stop()
    {
        signalThreadShouldExit();
        wake.signal();
        stopThread (-1);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // The job is taken under queueLock but run outside it, so add() is never blocked by a
            // test in progress.
            std::optional<Job> job;

            {
                const juce::ScopedLock sl (queueLock);

                if (! queue.empty())
                {
                    job = std::move (queue.front());
                    queue.pop_front();
                }
            }

            if (! job.has_value())
            {
                // The event resets itself on a wait, and a signal sent while a test runs is kept.
                // The next wait then returns at once, so no job is left unseen.
                wake.wait (-1);
                continue;
            }

            const auto verdict = owner.runProgram (*job, [this] { return threadShouldExit(); });

            if (threadShouldExit())
                return; // the owner goes: nobody is told

            // Untested means the test could not be made, so nothing is stored and the next request
            // tries again. The waiting callbacks are still told.
            if (verdict != Verdict::untested)
                owner.record (job->description, job->stamp, verdict);

            // The PluginTrial may be destroyed before this runs on the message thread; the weak
            // reference then yields null and nobody is called.
            juce::MessageManager::callAsync ([weak = self, key = job->key, verdict]
            {
                if (auto* trial = weak.get())
                    trial->finished (key, verdict);
            });
        }
    }

    PluginTrial& owner;
    const juce::WeakReference<PluginTrial> self; // made on the message thread
    juce::CriticalSection queueLock;
    std::deque<Job> queue;
    juce::WaitableEvent wake;
};

//==============================================================================
PluginTrial::PluginTrial (const juce::File& dataDirectory)
    : dataFolder (dataDirectory),
      program (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                   .getSiblingFile (PluginScanProtocol::programName))
{
    // The worker's thread does not start here; add() starts it with the first job.
    worker = std::make_unique<Worker> (*this);
    loadResults();
}

PluginTrial::~PluginTrial()
{
    // The worker is joined while the rest of the object is still whole, because a running test
    // calls record(), which uses lock and results.
    worker->stop();
}

void PluginTrial::setProgram (const juce::File& programToUse)
{
    const juce::ScopedLock sl (lock);
    program = programToUse;
}

juce::File PluginTrial::getProgram() const
{
    const juce::ScopedLock sl (lock);
    return program;
}

bool PluginTrial::canTest() const
{
    const auto file = getProgram();
    // The file must exist and be executable by this process, as access() reports it.
    return file.existsAsFile() && ::access (file.getFullPathName().toRawUTF8(), X_OK) == 0;
}

void PluginTrial::setTimeout (int milliseconds)
{
    const juce::ScopedLock sl (lock);
    // Any value below 1, such as 0 or -5, becomes 1 ms.
    timeoutMs = juce::jmax (1, milliseconds);
}

juce::String PluginTrial::keyOf (const juce::PluginDescription& description)
{
    return description.createIdentifierString();
}

juce::String PluginTrial::fileStamp (const juce::PluginDescription& description)
{
    const auto& id = description.fileOrIdentifier;

    // An LV2 plug-in is named by its URI; its bundle's time is what the scan saw.
    if (! juce::File::isAbsolutePath (id))
        return "scanned:" + juce::String (description.lastFileModTime.toMilliseconds());

    const juce::File file (id);

    if (file.existsAsFile())
        return "file:" + juce::String (file.getSize()) + ":" + juce::String (file.getLastModificationTime().toMilliseconds());

    if (! file.isDirectory())
        return "missing";

    // A bundle: its binary may be replaced without the folder itself changing.
    juce::int64 count = 0, bytes = 0, newest = 0;

    // Looks at files only, recursively, and at most maxStampedFiles of them. For example, three
    // files of 100, 200 and 300 bytes give "bundle:3:600:" followed by the newest time in ms.
    for (const auto& entry : juce::RangedDirectoryIterator (file, true, "*", juce::File::findFiles))
    {
        ++count;
        bytes += entry.getFileSize();
        newest = juce::jmax (newest, entry.getModificationTime().toMilliseconds());

        if (count >= maxStampedFiles)
            break;
    }

    return "bundle:" + juce::String (count) + ":" + juce::String (bytes) + ":" + juce::String (newest);
}

PluginTrial::Verdict PluginTrial::verdictFor (const juce::PluginDescription& description) const
{
    Entry entry;

    {
        const juce::ScopedLock sl (lock);
        const auto it = results.find (keyOf (description));

        if (it == results.end())
            return Verdict::untested;

        entry = it->second;
    }

    // Any difference in version, path or stamp counts as untested, even if a verdict is stored for
    // that key.
    if (entry.version != description.version || entry.file != description.fileOrIdentifier
        || entry.stamp != fileStamp (description))
        return Verdict::untested;

    return entry.verdict;
}

// Passed and untested give empty text: they leave nothing to mark.
juce::String PluginTrial::mark (Verdict verdict)
{
    switch (verdict)
    {
        case Verdict::crashed:    return "crashed when tested";
        case Verdict::hung:       return "hung when tested";
        case Verdict::nonNumbers: return "output non-numbers when tested";
        case Verdict::untested:
        case Verdict::passed:     break;
    }

    return {};
}

juce::String PluginTrial::refusal (const juce::String& pluginName, Verdict verdict)
{
    // For example, "Foo" with crashed gives "Foo crashed when tested and was not loaded".
    return pluginName + " " + mark (verdict) + " and was not loaded";
}

void PluginTrial::test (const juce::PluginDescription& description, double sampleRate, int blockSize, int channels, Done onDone)
{
    const auto key = keyOf (description);
    // waiting and pending are changed here and in finished() without a lock; finished() runs on
    // the message thread.
    auto& callbacks = waiting[key];
    callbacks.push_back (std::move (onDone));

    // The same plug-in under test already: this request waits for that test.
    if (callbacks.size() > 1)
        return;

    // pending counts keys under test, not callbacks: requests that join an earlier one do not add
    // to it.
    ++pending;

    Job job;
    job.key = key;
    job.description = description;
    job.stamp = fileStamp (description);
    job.sampleRate = sampleRate;
    job.blockSize = blockSize;
    job.channels = channels;
    worker->add (std::move (job));
}

void PluginTrial::finished (const juce::String& key, Verdict verdict)
{
    auto it = waiting.find (key);

    if (it == waiting.end())
        return;

    // The callbacks are moved out and the entry erased before any is called. A callback that asks
    // to test the same key again then starts a new test instead of joining the finished one.
    auto callbacks = std::move (it->second);
    waiting.erase (it);
    --pending;

    for (auto& done : callbacks)
        if (done != nullptr)
            done (verdict);
}

PluginTrial::Verdict PluginTrial::runProgram (const Job& job, const std::function<bool()>& shouldStop) const
{
    juce::File programFile;
    int timeout = defaultTimeoutMs;

    {
        // Program and timeout are copied once, so a change made during a test takes effect with
        // the next one.
        const juce::ScopedLock sl (lock);
        programFile = program;
        timeout = timeoutMs;
    }

    const auto xml = job.description.createXml();

    if (xml == nullptr)
        return Verdict::untested;

    GroupedChildProcess::Options options;
    options.priority = GroupedChildProcess::Priority::background;
    options.captureStandardError = false;
    // Only the first line of output is read, so 4096 bytes is enough.
    options.maxKeptOutputBytes = 4096;
    GroupedChildProcess child (options);

    // The description goes as one line of XML with no header. The sample rate has three decimals,
    // so 48000 is sent as "48000.000".
    const juce::StringArray words { programFile.getFullPathName(),
                                    PluginScanProtocol::trialOption,
                                    xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
                                    juce::String (job.sampleRate, 3),
                                    juce::String (job.blockSize),
                                    juce::String (job.channels) };

    // No process could be made: not the plug-in's fault.
    if (! child.start (words))
        return Verdict::untested;

    const auto startMs = juce::Time::getMillisecondCounter();
    // The waits go 1, 2, 4, 8, 16 ms, then 20 ms each time after that.
    int waitMs = 1;

    while (! child.hasEnded())
    {
        if (shouldStop())
        {
            child.killGroup();
            return Verdict::untested;
        }

        // The subtraction is unsigned, so the elapsed time stays right when the millisecond
        // counter wraps around.
        if (juce::Time::getMillisecondCounter() - startMs > (juce::uint32) timeout)
        {
            child.killGroup();
            return Verdict::hung;
        }

        child.waitForOutput (waitMs);
        waitMs = juce::jmin (pollIntervalMs, waitMs * 2);
    }

    // Death by a signal counts as a crash, whatever was written before it.
    if (child.getTerminatingSignal() != 0)
        return Verdict::crashed;

    // The text before the first newline, without the newline itself; it is empty when nothing was
    // written.
    const auto answer = child.getOutput().upToFirstOccurrenceOf ("\n", false, false);

    switch (child.getExitCode())
    {
        case 0:
            if (answer == PluginScanProtocol::trialPassed)
                return Verdict::passed;

            if (answer == PluginScanProtocol::trialNonNumbers)
                return Verdict::nonNumbers;

            // The format could not make it: the load will say why.
            if (answer.startsWith (juce::String (PluginScanProtocol::trialNotCreated) + " ") || answer == PluginScanProtocol::trialNotCreated)
                return Verdict::untested;

            // The plug-in ended the process before the test was through.
            return Verdict::crashed;

        // The program did not understand the request, or could not be run.
        case PluginScanProtocol::usageError:
        case PluginScanProtocol::unknownFormat:
        case 255:
            return Verdict::untested;

        // Any other nonzero exit code is taken as the plug-in's doing.
        default:
            return Verdict::crashed;
    }
}

//==============================================================================
void PluginTrial::loadResults()
{
    const auto file = dataFolder.getChildFile (cacheFileName);
    // A refused file leaves a notice. A missing file or a file with the wrong root tag is passed
    // over without one, and the list then starts empty.
    const auto reading = kelvora::UntrustedFile::readXml (file, maxCacheBytes);

    if (reading.wasRefused())
    {
        const juce::ScopedLock sl (noticeLock);
        notices.add (kelvora::UntrustedFile::describe (reading, cacheFileName));
    }

    if (reading.xml == nullptr || reading.xml->getTagName() != rootTag)
        return;

    const juce::ScopedLock sl (lock);

    for (const auto* element : reading.xml->getChildWithTagNameIterator (entryTag))
    {
        Entry entry;
        entry.file = element->getStringAttribute ("file");
        entry.version = element->getStringAttribute ("version");
        entry.stamp = element->getStringAttribute ("stamp");
        entry.verdict = verdictNamed (element->getStringAttribute ("result"));
        const auto id = element->getStringAttribute ("id");

        // Entries without an id or with an unknown result are skipped. When two entries share an
        // id, the later one wins.
        if (id.isNotEmpty() && entry.verdict != Verdict::untested)
            results[id] = entry;
    }
}

void PluginTrial::record (const juce::PluginDescription& description, const juce::String& stamp, Verdict verdict)
{
    juce::XmlElement root (rootTag);

    {
        const juce::ScopedLock sl (lock);
        // The whole map is written out on every call, so the file holds every result, not just
        // this one. The file is written after the lock is released, so verdictFor is not held up
        // by disk writes.
        results[keyOf (description)] = Entry { description.fileOrIdentifier, description.version, stamp, verdict };

        for (const auto& [id, entry] : results)
        {
            auto* element = root.createNewChildElement (entryTag);
            element->setAttribute ("id", id);
            element->setAttribute ("file", entry.file);
            element->setAttribute ("version", entry.version);
            element->setAttribute ("stamp", entry.stamp);
            element->setAttribute ("result", resultName (entry.verdict));
        }
    }

    // Only this thread writes the file. A failed write costs a test at the
    // next run; the result in memory stands.
    kelvora::SafeFile::replace (dataFolder.getChildFile (cacheFileName),
                                [&root] (juce::OutputStream& out) { root.writeTo (out); });
}

juce::String PluginTrial::takeNotice()
{
    const juce::ScopedLock sl (noticeLock);
    // Notices are joined with spaces and cleared, so each one is given only once.
    const auto text = notices.joinIntoString (" ");
    notices.clear();
    return text;
}
