/*
 * Reads the separator command once at construction, answers status queries from a map keyed by
 * hashForFile or from a fresh cache inspection, and queues at most one pool job per source key.
 * Requests join an existing entry in jobs under jobLock. A job first claims its key in busyKeys so
 * that runs for one source never overlap, then inspects the cache and runs SeparatorRunner when
 * stems are missing. It stores statuses only while it owns its entry, writes manifest.json and
 * posts completions to the message thread. Withdrawing the last request for a source cancels its
 * job and drops its entry and stored status.
 */
#include "services/stems/StemProvider.h"

#include "services/io/JsonTextWriter.h"

#include "shared/UntrustedFile.h"

#include "engine/parameters/EngineParameters.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>

namespace
{
// Parent of both the stem cache root and the "StemProvider" folder that holds the command file, so
// the two always sit side by side.
juce::File talvirenDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Kelvora")
        .getChildFile ("Talviren");
}

juce::File makeCacheRoot()
{
    auto root = talvirenDataFolder().getChildFile ("StemCache");
    root.createDirectory();
    return root;
}

/** The longest separator command file read, in bytes. */
constexpr std::size_t maxCommandFileBytes = 64u << 10;
} // namespace

// Precedence is: a given option, then a non-blank environment variable, then the command file. A
// given empty string still counts as given, so it leaves the provider unconfigured without
// consulting the environment or the file.
StemProvider::CommandSetting StemProvider::readSeparatorCommand (const std::optional<juce::String>& given)
{
    if (given.has_value())
        return { *given, {} };

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KELVORA_TALVIREN_SEPARATOR_CMD", {});

    if (fromEnvironment.trim().isNotEmpty())
        return { fromEnvironment, {} };

    // Read on its own at every start: a damaged file is set aside, not run.
    const auto commandFile = talvirenDataFolder().getChildFile ("StemProvider").getChildFile ("separator-command.txt");
    const auto reading = kelvora::UntrustedFile::readText (commandFile, maxCommandFileBytes);

    // Only an accepted read is decoded as UTF-8 and trimmed; the environment value was returned
    // untrimmed.
    if (reading.outcome == kelvora::UntrustedFile::Reading::Outcome::accepted)
        return { juce::String::fromUTF8 (reading.text.data(), (int) reading.text.size()).trim(), {} };

    // Any other outcome that is not a refusal returns the environment value, which is blank here,
    // so there is no command and no notice.
    if (! reading.wasRefused())
        return { fromEnvironment, {} };

    // A default File in setAsideAs means the rename failed. Example notice: "separator-command.txt
    // was unreadable (reason); it was moved to NAME, so no offline separator is configured."
    const auto where = reading.setAsideAs != juce::File()
                           ? "; it was moved to " + reading.setAsideAs.getFileName() + ","
                           : juce::String (" and could not be moved aside,");

    // The command is still the blank environment value, so isConfigured answers false and the
    // notice takes the place of the generic text.
    return { fromEnvironment,
             commandFile.getFileName() + " was unreadable (" + reading.reason + ")" + where
                 + " so no offline separator is configured." };
}

namespace
{
// The literals passed here carry multi-byte UTF-8 escape sequences, so they are decoded explicitly
// rather than handed to juce::String as plain char text.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// Puts the separator's error text before the inspection message, so the detail line leads with why
// the run failed.
juce::String bulletJoin (const juce::String& front, const juce::String& back)
{
    return front + utf8 (" \xe2\x80\xa2 ") + back;
}
} // namespace

//==============================================================================
class StemProvider::KeyClaim
{
public:
    /** Waits until no other job works on @p job's source, or until the job
        is cancelled. */
    explicit KeyClaim (StemJob& jobToClaimFor) : job (jobToClaimFor), owner (job.owner)
    {
        // busyMutex guards busyKeys; the loop ends either holding the key or because the job was
        // cancelled.
        std::unique_lock<std::mutex> lock (owner.busyMutex);

        while (! job.cancelled.load())
        {
            // insert succeeds only when no other job holds this key; a second job for the same
            // source fails here and waits.
            if (owner.busyKeys.insert (job.key).second)
            {
                // Marks that the destructor must release the key. A claim that gave up on
                // cancellation must not erase a key another job holds.
                held = true;
                return;
            }

            // Cancellation is a flag, not a notification: look again soon.
            owner.busyChanged.wait_for (lock, std::chrono::milliseconds (50));
        }
    }

    // Erases the key under the mutex, then notifies after releasing it. notify_all wakes waiters
    // for every key, and each rechecks only its own.
    ~KeyClaim()
    {
        if (! held)
            return;

        {
            const std::lock_guard<std::mutex> lock (owner.busyMutex);
            owner.busyKeys.erase (job.key);
        }

        owner.busyChanged.notify_all();
    }

    bool isHeld() const noexcept { return held; }

private:
    StemJob& job;
    StemProvider& owner;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (KeyClaim)
};

//==============================================================================
StemProvider::StemJob::StemJob (StemProvider& ownerToUse, const juce::File& sourceFile, const juce::String& sourceKey)
    : juce::ThreadPoolJob ("Talviren offline stem cache"),
      owner (ownerToUse),
      source (sourceFile),
      key (sourceKey)
{
}

// forgetJob runs for every job, run or dropped unrun. Only a job still owning its entry erases it,
// along with the completions waiting there.
StemProvider::StemJob::~StemJob()
{
    // A job dropped from the queue unrun takes its waiting completions with it.
    owner.forgetJob (*this);
}

juce::ThreadPoolJob::JobStatus StemProvider::StemJob::runJob()
{
    // A cancelled job that is still ending keeps the source until it has
    // removed its work folder.
    const KeyClaim claim (*this);

    // The claim is not held only when the job was cancelled while waiting, so there is nothing to
    // do and nothing to report.
    if (! claim.isHeld())
        return jobHasFinished;

    // Sampled once, so the running status and the final status agree on whether a backend exists.
    const auto configured = owner.isConfigured();
    auto result = owner.inspectCache (source);

    // First stored status: jobRunning true and jobQueued false. It replaces the queued status
    // stored by requestStemsAsync.
    owner.storeJobStatus (*this, statusFromResult (result, false, true, configured,
                                                   utf8 ("Preparing premium offline stem cache\xe2\x80\xa6")));

    // A source whose four stems are already cached skips the separator and goes straight to
    // storing and finishing.
    if (! result.allCoreStemsReady)
    {
        SeparatorRunner::Options options;
        options.timeoutMs = owner.separatorTimeoutMs;
        options.priority = owner.separatorPriority;
        // Exits on a pool stop (provider destruction or removeJob) or on the cancelled flag set by
        // withdrawRequest.
        options.shouldExit = [this] { return shouldExit() || cancelled.load(); };

        juce::String error;

        // Re-inspected only on success. On failure, result keeps the pre-run inspection and error
        // carries the failure text.
        if (SeparatorRunner::run (owner.separatorCommand, source, result.cacheDirectory, error, options))
            result = owner.inspectCache (source);

        // Not configured because the command file was set aside: say so.
        if (! configured && owner.configurationNotice.isNotEmpty())
            error = owner.configurationNotice;

        // Example: error "E" and the inspection message "M" give the detail "E", the separator,
        // then "M".
        if (error.isNotEmpty())
            result.message = bulletJoin (error, result.message);
    }

    // Nobody wants this result any more.
    if (cancelled.load())
        return jobHasFinished;

    // An empty message makes the detail the result's own sentence; jobRunning is now false.
    owner.storeJobStatus (*this, statusFromResult (result, false, false, configured, {}));

    // The cache folder exists (every inspection creates it); a failed write
    // leaves the stems usable.
    JsonTextWriter::writeFile (result.cacheDirectory.getChildFile ("manifest.json"), resultToManifest (result));

    // Called after the manifest write, so completions see a cache folder that already holds its
    // manifest.
    owner.finishJob (*this, result);
    return jobHasFinished;
}

//==============================================================================
StemProvider::StemProvider() : StemProvider (Options {})
{
}

// Delegates so the command is read once and both command fields can be const members initialised
// together.
StemProvider::StemProvider (Options options)
    : StemProvider (options, readSeparatorCommand (options.separatorCommand))
{
}

StemProvider::StemProvider (const Options& options, CommandSetting command)
    : cacheRoot (makeCacheRoot()),
      separatorCommand (std::move (command.command)),
      configurationNotice (std::move (command.notice)),
      separatorTimeoutMs (options.separatorTimeoutMs),
      separatorPriority (options.separatorPriority)
{
}

// The destructor body runs while every member is still alive, so the destructors of dropped jobs
// can still take jobLock in forgetJob.
StemProvider::~StemProvider()
{
    stemPool.removeAllJobs (true, 3000);
}

juce::String StemProvider::getName() const
{
    return "Talviren offline cached StemProvider";
}

bool StemProvider::isAvailable() const
{
    return true;
}

bool StemProvider::isConfigured() const
{
    return separatorCommand.trim().isNotEmpty();
}

// Example: "/m/a.wav:1000:5" is hashed to 64 bits and written in hexadecimal. A missing file uses
// size 0 and time 0, so its key depends only on the path. Any change in size or modification time
// gives a new folder and leaves the old one in place.
juce::String StemProvider::hashForFile (const juce::File& file)
{
    const auto exists = file.existsAsFile();
    const auto size = exists ? file.getSize() : (juce::int64) 0;
    const auto modified = exists ? file.getLastModificationTime().toMilliseconds() : (juce::int64) 0;
    const auto text = file.getFullPathName() + ":" + juce::String (size) + ":" + juce::String (modified);

    return juce::String::toHexString (text.hashCode64());
}

juce::String StemProvider::laneCacheName (int lane)
{
    return EngineParameters::laneIdentifier (lane).toLowerCase() + ".wav";
}

StemProvider::Result StemProvider::inspectCache (const juce::File& source) const
{
    Result result;
    result.source = source;
    // Every inspection creates the folder, status queries included.
    result.cacheDirectory = cacheRoot.getChildFile (hashForFile (source));
    result.cacheDirectory.createDirectory();

    for (int lane = 0; lane < numLanes; ++lane)
    {
        auto& entry = result.stems[(size_t) lane];
        entry.lane = lane;
        // Lane 0 is the full mix itself, so it is ready exactly when the source exists; only lanes
        // 1 and up come from the cache.
        entry.file = lane == 0 ? source : result.cacheDirectory.getChildFile (laneCacheName (lane));
        entry.ready = entry.file.existsAsFile();
        entry.status = entry.ready ? "ready" : (lane == 0 ? "source_full_mix" : "missing_cached_offline_stem");
    }

    // begin() + 1 skips lane 0, so completeness depends only on the cached stems.
    result.allCoreStemsReady = std::all_of (result.stems.begin() + 1, result.stems.end(),
                                            [] (const StemEntry& e) { return e.ready; });

    result.message = result.allCoreStemsReady
                         ? "Cached offline stems ready."
                         : "Offline stem cache inspected; separation backend not run yet, so only existing cached WAVs will be loaded.";
    return result;
}

StemProvider::Status StemProvider::statusFromResult (const Result& result, bool jobQueued, bool jobRunning,
                                                     bool backendConfigured, const juce::String& message)
{
    Status status;
    status.source = result.source;
    status.cacheDirectory = result.cacheDirectory;
    // The same lanes 1 and up are counted here, giving 0..4.
    status.readyCoreStems = (int) std::count_if (result.stems.begin() + 1, result.stems.end(),
                                                 [] (const StemEntry& e) { return e.ready; });
    status.totalCoreStems = 4;
    status.allCoreStemsReady = result.allCoreStemsReady;
    status.jobQueued = jobQueued;
    status.jobRunning = jobRunning;
    status.backendConfigured = backendConfigured;

    // Precedence: complete, then running, then queued, then partial, then none. A running job with
    // 2 of 4 stems ready shows the running headline, not "Partial AI stem cache: 2/4".
    if (result.allCoreStemsReady)
        status.headline = utf8 ("AI stems ready \xe2\x80\x94 vocals, drums, bass, music");
    else if (jobRunning)
        status.headline = backendConfigured ? utf8 ("Splitting AI stems offline\xe2\x80\xa6") : "Waiting for AI stem backend";
    else if (jobQueued)
        status.headline = "AI stem split queued";
    else if (status.readyCoreStems > 0)
        status.headline = "Partial AI stem cache: " + juce::String (status.readyCoreStems) + "/" + juce::String (status.totalCoreStems);
    else
        status.headline = backendConfigured ? "AI stems not cached yet" : "AI stem backend not configured";

    // A non-empty message overrides the result's own sentence.
    status.detail = message.isNotEmpty() ? message : result.message;
    return status;
}

void StemProvider::updateStatus (const juce::File& source, const Status& status)
{
    storeStatus (hashForFile (source), status);
}

void StemProvider::storeStatus (const juce::String& key, const Status& status)
{
    const juce::ScopedLock lock (statusLock);
    statuses[key] = status;
}

StemProvider::Status StemProvider::getStatus (const juce::File& source) const
{
    const auto configured = isConfigured();

    // Without a source file, the detail prefers the set-aside notice over the generic unconfigured
    // text.
    if (! source.existsAsFile())
    {
        Status status;
        status.backendConfigured = configured;
        status.headline = "Load a full mix to enable AI stems";
        status.detail = configured ? juce::String ("Offline separator configured.")
                                   : (configurationNotice.isNotEmpty() ? configurationNotice
                                                                       : juce::String ("No offline separator configured."));
        return status;
    }

    const auto key = hashForFile (source);

    {
        const juce::ScopedLock lock (statusLock);

        // A stored status wins over the disk state. Because the key includes size and modification
        // time, a changed file misses here and gets a fresh inspection.
        if (const auto stored = statuses.find (key); stored != statuses.end())
            return stored->second;
    }

    return statusFromResult (inspectCache (source), false, false, configured, {});
}

StemProvider::Ticket StemProvider::requestStemsAsync (const juce::File& source, Completion onDone)
{
    if (! source.existsAsFile())
        return 0;

    const auto key = hashForFile (source);
    StemJob* newJob = nullptr;
    Ticket ticket = 0;

    {
        const juce::ScopedLock lock (jobLock);
        // Tickets are pre-incremented, so the first is 1 and 0 stays free to mean that nothing was
        // queued.
        ticket = ++lastTicket;

        // A job already waiting or working on this source answers this
        // request too; its stored status stays as it is.
        if (const auto entry = jobs.find (key); entry != jobs.end())
        {
            entry->second.waiting.emplace_back (ticket, std::move (onDone));
            return ticket;
        }

        // The job is created and registered under jobLock, but added to the pool only after the
        // queued status is stored. That way the running status it stores later always replaces the
        // queued one.
        newJob = new StemJob (*this, source, key);
        auto& entry = jobs[key];
        entry.job = newJob;
        entry.waiting.emplace_back (ticket, std::move (onDone));
    }

    const auto result = inspectCache (source);
    storeStatus (key, statusFromResult (result, true, false, isConfigured(),
                                        result.allCoreStemsReady ? "Premium stems already cached."
                                                                 : "Queued premium AI stem split."));

    stemPool.addJob (newJob, true);
    return ticket;
}

StemProvider::Ticket StemProvider::requestStems (const juce::File& source, StemSource::Completion onDone)
{
    // A null completion still queues a job; finishJob skips null completions when delivering.
    if (onDone == nullptr)
        return requestStemsAsync (source, {});

    return requestStemsAsync (source, [done = std::move (onDone)] (const Result& result) { done (toStems (result)); });
}

void StemProvider::withdrawRequest (Ticket ticket)
{
    if (ticket == 0)
        return;

    const juce::ScopedLock lock (jobLock);

    // Tickets are not indexed, so every entry's waiting list is scanned; each ticket appears in at
    // most one list.
    for (auto entry = jobs.begin(); entry != jobs.end(); ++entry)
    {
        auto& waiting = entry->second.waiting;
        const auto found = std::find_if (waiting.begin(), waiting.end(), [ticket] (const auto& w) { return w.first == ticket; });

        if (found == waiting.end())
            continue;

        waiting.erase (found);

        if (! waiting.empty())
            return; // another deck still wants this source

        auto* job = entry->second.job;
        // cancelled is read by the exit lambda and by KeyClaim's wait. Clearing ownsEntry stops
        // this job from storing a status into, or erasing, a newer entry for the same key.
        job->cancelled = true;
        job->ownsEntry = false;

        {
            // What the console showed was about the cancelled job.
            const juce::ScopedLock statusScope (statusLock);
            // statusLock is taken inside jobLock, keeping the documented lock order.
            statuses.erase (entry->first);
        }

        jobs.erase (entry);

        // Holding jobLock keeps the job alive: its destructor takes the
        // lock first. A queued job is deleted here; a running one is asked
        // to exit, which kills its separator at once.
        stemPool.removeJob (job, true, 0);
        // At most one ticket matches, so the scan stops after handling it.
        return;
    }
}

StemSource::Stems StemProvider::toStems (const Result& result)
{
    StemSource::Stems stems;
    stems.source = result.source;
    stems.cacheFolder = result.cacheDirectory;
    stems.allCoreStemsReady = result.allCoreStemsReady;
    stems.message = result.message;

    for (size_t lane = 0; lane < result.stems.size(); ++lane)
    {
        stems.lanes[lane].file = result.stems[lane].file;
        stems.lanes[lane].ready = result.stems[lane].ready;
    }

    return stems;
}

void StemProvider::storeJobStatus (StemJob& job, const Status& status)
{
    // A cancelled job's source may already have a new job of its own.
    const juce::ScopedLock lock (jobLock);

    // A job that lost its entry stores nothing, so a newer job's status for the same source is
    // never overwritten.
    if (job.ownsEntry)
        storeStatus (job.key, status);
}

void StemProvider::finishJob (StemJob& job, const Result& result)
{
    std::vector<Completion> completions;

    {
        const juce::ScopedLock lock (jobLock);

        // Completions are taken only by the owning job; a cancelled job finds no entry of its own
        // and delivers nothing.
        if (const auto entry = jobs.find (job.key); entry != jobs.end() && job.ownsEntry)
        {
            for (auto& waiting : entry->second.waiting)
                completions.push_back (std::move (waiting.second));

            jobs.erase (entry);
        }

        // Cleared on every path, so the later destructor call to forgetJob leaves the jobs map
        // alone.
        job.ownsEntry = false;
    }

    if (completions.empty())
        return;

    // The completions hold nothing of the provider: each caller guards its
    // own target.
    juce::MessageManager::callAsync ([result, completions = std::move (completions)]
    {
        // The result and the completions are moved into the lambda by capture. Completions run in
        // the order their requests joined the job.
        for (const auto& completion : completions)
            if (completion != nullptr)
                completion (result);
    });
}

void StemProvider::forgetJob (StemJob& job)
{
    const juce::ScopedLock lock (jobLock);

    // Erases by key only when owning, because the key may already belong to a newer job's entry.
    if (job.ownsEntry)
        jobs.erase (job.key);

    job.ownsEntry = false;
}

bool StemProvider::runSeparatorCommand (const juce::String& commandTemplate, const juce::File& source,
                                        const juce::File& cacheDirectory, juce::String& message)
{
    SeparatorRunner::Options options;
    // Off a pool thread, getCurrentThreadPoolJob gives null, so the run ends only by the program
    // exiting or by the default time limit.
    options.shouldExit = []
    {
        const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        return job != nullptr && job->shouldExit();
    };

    return SeparatorRunner::run (commandTemplate, source, cacheDirectory, message, options);
}

//==============================================================================
juce::var StemProvider::resultToManifest (const Result& result)
{
    // One object per lane, lane 0 included, recording its path, readiness and status string.
    juce::Array<juce::var> lanes;

    for (const auto& entry : result.stems)
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("lane", entry.lane);
        object->setProperty ("id", EngineParameters::laneIdentifier (entry.lane));
        object->setProperty ("label", EngineParameters::laneLabel (entry.lane));
        object->setProperty ("path", entry.file.getFullPathName());
        object->setProperty ("ready", entry.ready);
        object->setProperty ("status", entry.status);
        lanes.add (juce::var (object.get()));
    }

    // The manifest's status counts a cache as configured when it is complete,
    // whatever the separator command.
    const auto status = statusFromResult (result, false, false, result.allCoreStemsReady, {});

    juce::DynamicObject::Ptr premium (new juce::DynamicObject());
    premium->setProperty ("headline", status.headline);
    premium->setProperty ("detail", status.detail);
    premium->setProperty ("readyCoreStems", status.readyCoreStems);
    premium->setProperty ("totalCoreStems", status.totalCoreStems);
    premium->setProperty ("allCoreStemsReady", status.allCoreStemsReady);
    premium->setProperty ("jobQueued", status.jobQueued);
    premium->setProperty ("jobRunning", status.jobRunning);
    premium->setProperty ("backendConfigured", status.backendConfigured);

    juce::DynamicObject::Ptr manifest (new juce::DynamicObject());
    // The schema tag names the manifest layout for readers of the cache folder.
    manifest->setProperty ("schema", "KelvoraTalviren.stemCache.v1");
    manifest->setProperty ("source", result.source.getFullPathName());
    manifest->setProperty ("cacheDirectory", result.cacheDirectory.getFullPathName());
    manifest->setProperty ("allCoreStemsReady", result.allCoreStemsReady);
    manifest->setProperty ("message", result.message);
    manifest->setProperty ("premiumStatus", juce::var (premium.get()));
    manifest->setProperty ("stems", lanes);
    return juce::var (manifest.get());
}
