#include "services/plugins/PluginScanner.h"

#include "services/plugins/Lv2Bundles.h"
#include "services/plugins/PluginScanChild.h"
#include "services/plugins/PluginScanProtocol.h"

#include "shared/SafeFile.h"
#include "shared/UntrustedFile.h"

#include <unistd.h>

const juce::String PluginScanner::cacheFileName { "known-plugins.xml" };
const juce::String PluginScanner::positionFileName { "scan-position.xml" };

namespace
{
/** What identifies one scanned description: a rescan that changes nothing
    gives the same key. */
juce::String entryKey (const juce::PluginDescription& d)
{
    return d.createIdentifierString() + "|" + juce::String (d.lastInfoUpdateTime.toMilliseconds());
}

/** "Known plugin sample: " and up to eight "name (format)" entries. */
juce::String sampleLine (const juce::Array<juce::PluginDescription>& plugins)
{
    juce::StringArray entries;

    for (int i = 0; i < juce::jmin (8, plugins.size()); ++i)
        entries.add (plugins.getReference (i).name + " (" + plugins.getReference (i).pluginFormatName + ")");

    return "Known plugin sample: " + entries.joinIntoString (", ");
}

/** Whether @p file holds nothing but, at most, a byte-order mark: JUCE's
    scanner writes its dead-man's pedal as UTF-16 text, so an empty one is
    the two bytes ff fe. */
bool holdsNoText (const juce::File& file)
{
    const auto size = file.getSize();

    if (! file.existsAsFile() || size > 3)
        return false;

    juce::MemoryBlock bytes;

    if (size > 0 && ! file.loadFileAsData (bytes))
        return false;

    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    const auto n = bytes.getSize();

    return n == 0
        || (n == 2 && ((b[0] == 0xff && b[1] == 0xfe) || (b[0] == 0xfe && b[1] == 0xff)))
        || (n == 3 && b[0] == 0xef && b[1] == 0xbb && b[2] == 0xbf);
}
} // namespace

//==============================================================================
class PluginScanner::ScanThread : public juce::Thread
{
public:
    explicit ScanThread (PluginScanner& ownerIn) : juce::Thread ("Plug-in scan"), owner (ownerIn) {}

    ~ScanThread() override { stopThread (-1); }

    void start (std::function<void (Result)> onDoneIn)
    {
        // A finished scan may still be returning from run(): let it end first.
        waitForThreadToExit (-1);
        onDone = std::move (onDoneIn);
        scanner = &owner;
        startThread();
    }

private:
    void run() override
    {
        auto result = owner.scan();

        juce::MessageManager::callAsync ([weak = scanner, done = onDone, r = std::move (result)]() mutable
        {
            if (weak.get() != nullptr && done != nullptr)
                done (std::move (r));
        });

        owner.backgroundScanRunning = false;
    }

    PluginScanner& owner;
    juce::WeakReference<PluginScanner> scanner;
    std::function<void (Result)> onDone;
};

//==============================================================================
PluginScanner::PluginScanner (juce::AudioPluginFormatManager& formats,
                              juce::KnownPluginList& known,
                              juce::CriticalSection& formatLockToUse,
                              const juce::File& dataDirectoryToUse)
    : formatManager (formats),
      knownPlugins (known),
      formatLock (formatLockToUse),
      dataFolder (dataDirectoryToUse),
      scannerProgram (juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getSiblingFile (PluginScanProtocol::programName)),
      thread (std::make_unique<ScanThread> (*this))
{
}

PluginScanner::~PluginScanner()
{
    stop();
}

void PluginScanner::stop()
{
    stopping = true;
    thread->stopThread (-1);

    // A scan running on a thread of someone else's stops at its next file.
    const juce::ScopedLock waitForScan (scanLock);
}

juce::File PluginScanner::defaultDataDirectory()
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Kelvora")
                      .getChildFile ("Talviren")
                      .getChildFile ("HostGraph");
    folder.createDirectory();
    return folder;
}

juce::String PluginScanner::deadMansPedalFileName (const juce::String& formatName)
{
    juce::String kept;

    for (auto c : formatName)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '-' || c == '_' || c == ' ')
            kept << juce::String::charToString (c);

    return kept.trim().replaceCharacter (' ', '-') + "-dead-mans-pedal.txt";
}

juce::File PluginScanner::dataDirectory() const
{
    dataFolder.createDirectory();
    return dataFolder;
}

juce::File PluginScanner::getCacheFile() const
{
    return dataDirectory().getChildFile (cacheFileName);
}

bool PluginScanner::loadCache()
{
    // Under the lock a scan writes the file with, so a reload never meets
    // a file being replaced.
    const juce::ScopedLock sl (cacheLock);
    const auto reading = kelvora::UntrustedFile::readXml (getCacheFile(), maxCacheBytes);

    if (reading.wasRefused())
        addNotice (kelvora::UntrustedFile::describe (reading, cacheFileName));

    if (reading.xml == nullptr)
        return false;

    knownPlugins.recreateFromXml (*reading.xml);
    return true;
}

void PluginScanner::addNotice (const juce::String& text)
{
    const juce::ScopedLock sl (noticeLock);
    notices.add (text);
}

juce::String PluginScanner::takeNotice()
{
    const juce::ScopedLock sl (noticeLock);
    const auto text = notices.joinIntoString (" ");
    notices.clear();
    return text;
}

void PluginScanner::setScannerProgram (const juce::File& program)
{
    const juce::ScopedLock sl (settingsLock);
    scannerProgram = program;
}

juce::File PluginScanner::getScannerProgram() const
{
    const juce::ScopedLock sl (settingsLock);
    return scannerProgram;
}

void PluginScanner::setCandidateTimeout (int milliseconds)
{
    const juce::ScopedLock sl (settingsLock);
    candidateTimeoutMs = juce::jmax (1, milliseconds);
}

void PluginScanner::setScannerPriority (GroupedChildProcess::Priority priority)
{
    const juce::ScopedLock sl (settingsLock);
    scannerPriority = priority;
}

void PluginScanner::setSearchPath (const juce::String& formatName, const juce::FileSearchPath& path)
{
    const juce::ScopedLock sl (settingsLock);

    if (path.getNumPaths() == 0)
        searchPaths.erase (formatName);
    else
        searchPaths[formatName] = path;
}

bool PluginScanner::hasSearchPath (const juce::String& formatName) const
{
    const juce::ScopedLock sl (settingsLock);
    return searchPaths.count (formatName) > 0;
}

juce::FileSearchPath PluginScanner::searchPathFor (juce::AudioPluginFormat& format)
{
    {
        const juce::ScopedLock sl (settingsLock);

        if (auto it = searchPaths.find (format.getName()); it != searchPaths.end())
            return it->second;
    }

    const juce::ScopedLock fl (formatLock);
    return format.getDefaultLocationsToSearch();
}

bool PluginScanner::shouldStop() const
{
    return stopping.load() || juce::Thread::currentThreadShouldExit();
}

bool PluginScanner::startScan (std::function<void (Result)> onDone)
{
    if (backgroundScanRunning.exchange (true))
        return false;

    thread->start (std::move (onDone));
    return true;
}

//==============================================================================
PluginScanner::Result PluginScanner::scan()
{
    const juce::ScopedLock oneScanAtATime (scanLock);
    Result result;

    if (! positionsLoaded)
        loadPositions();

    const auto positionsBefore = resumeAt;
    bool anyScanned = false;

    // The scan fills a list of its own, seeded with what is known, so a
    // "Reload Cache" meanwhile never meets a half-updated list; only what this
    // scan adds is merged back at the end.
    juce::KnownPluginList scanList;
    juce::StringArray seededEntries, seededBlacklist;

    // Every candidate is examined by the scanner program, never in here.
    PluginScanChild::Settings child;

    {
        const juce::ScopedLock sl (settingsLock);
        child.program = scannerProgram;
        child.timeoutMs = candidateTimeoutMs;
        child.priority = scannerPriority;
    }

    child.shouldStop = [this] { return shouldStop(); };
    child.heldLock = &formatLock;

    const auto programPath = child.program.getFullPathName();
    const bool canExamine = child.program.existsAsFile() && ::access (programPath.toRawUTF8(), X_OK) == 0;
    scanList.setCustomScanner (std::make_unique<PluginScanChild> (std::move (child)));

    {
        const juce::ScopedLock sl (cacheLock);

        for (const auto& d : knownPlugins.getTypes())
        {
            scanList.addType (d);
            seededEntries.add (entryKey (d));
        }

        seededBlacklist = knownPlugins.getBlacklistedFiles();

        for (const auto& id : seededBlacklist)
            scanList.addToBlacklist (id);
    }

    for (auto* format : formatManager.getFormats())
    {
        const auto name = format->getName();
        result.formats.add (name);

        if (shouldStop())
            continue;

        if (! format->canScanForPlugins())
        {
            result.messages.add (name + ": no directory scanner exposed.");
            continue;
        }

        if (searchPathFor (*format).getNumPaths() == 0)
        {
            result.messages.add (name + ": no default search path.");
            continue;
        }

        // Without it every candidate would count as one that crashed.
        if (! canExamine)
        {
            result.messages.add (name + ": plug-in scanner program not found: " + programPath);
            continue;
        }

        result.messages.add (scanFormat (*format, scanList, result));
        anyScanned = true;
    }

    // Each blacklisted plug-in once, however many formats were scanned.
    if (anyScanned)
        result.failedFiles = scanList.getBlacklistedFiles();

    if (resumeAt != positionsBefore)
        savePositions();

    {
        const juce::ScopedLock sl (cacheLock);

        const auto found = scanList.getTypes();

        // Oldest first: the list puts each added entry in front.
        for (int i = found.size(); --i >= 0;)
            if (! seededEntries.contains (entryKey (found.getReference (i))))
                knownPlugins.addType (found.getReference (i));

        for (const auto& id : scanList.getBlacklistedFiles())
            if (! seededBlacklist.contains (id))
                knownPlugins.addToBlacklist (id);

        // A failed write is not fatal: the list in memory is complete.
        if (const auto xml = knownPlugins.createXml())
            kelvora::SafeFile::replace (getCacheFile(), [&xml] (juce::OutputStream& out) { xml->writeTo (out); });

        result.plugins = knownPlugins.getTypes();
    }

    if (! result.plugins.isEmpty())
        result.messages.add (sampleLine (result.plugins));

    return result;
}

juce::String PluginScanner::scanFormat (juce::AudioPluginFormat& format, juce::KnownPluginList& scanList, Result& result)
{
    const auto name = format.getName();
    const auto pedal = dataDirectory().getChildFile (deadMansPedalFileName (name));
    const auto path = searchPathFor (format);
    checkPedalFile (pedal);

    auto makeScanner = [&]
    {
        const juce::ScopedLock fl (formatLock);
        return std::make_unique<juce::PluginDirectoryScanner> (scanList, format, path, true, pedal, true);
    };

    auto scanner = makeScanner();

    // LV2 plug-ins are offered from every installed bundle; a search path
    // set for the format keeps the scan to the bundles in it.
    std::optional<std::set<juce::String>> onlyThese;

    if (name == "LV2" && hasSearchPath (name))
        onlyThese = Lv2Bundles::pluginUrisIn (path);

    auto nextCandidate = [&]
    {
        const juce::ScopedLock fl (formatLock);

        if (onlyThese.has_value())
            while (scanner->getNextPluginFileThatWillBeScanned().isNotEmpty()
                   && onlyThese->count (scanner->getNextPluginFileThatWillBeScanned()) == 0)
                scanner->skipNextFile();

        return scanner->getNextPluginFileThatWillBeScanned();
    };

    // Every scanner lists the candidates afresh and takes them from the same
    // end, so without a resume point a format with many candidates would
    // spend every scan on the same first few dozen.
    int skipped = 0;

    if (const auto it = resumeAt.find (name); it != resumeAt.end())
    {
        while (nextCandidate().isNotEmpty() && nextCandidate() != it->second)
        {
            scanner->skipNextFile();
            ++skipped;
        }

        if (nextCandidate().isEmpty())
        {
            scanner = makeScanner(); // that candidate is gone: start over
            skipped = 0;
        }
    }

    int taken = 0;

    while (taken < candidatesPerScan && ! shouldStop() && nextCandidate().isNotEmpty())
    {
        juce::String examined;

        {
            const juce::ScopedLock fl (formatLock);
            scanner->scanNextFile (true, examined);
        }

        ++taken;
    }

    const auto next = nextCandidate();

    if (next.isEmpty())
        resumeAt.erase (name);
    else
        resumeAt[name] = next;

    // What is left of the pass, counted without examining anything.
    int left = 0;

    {
        const juce::ScopedLock fl (formatLock);

        while (nextCandidate().isNotEmpty())
        {
            scanner->skipNextFile();
            ++left;
        }
    }

    result.scannedCandidates += skipped + taken;
    result.totalCandidates += skipped + taken + left;

    return name + ": scanned " + juce::String (taken) + " candidate" + (taken == 1 ? "" : "s")
           + "; next: " + next;
}

void PluginScanner::checkPedalFile (const juce::File& pedal)
{
    // The pedal JUCE leaves after a clean scan: empty, not damaged.
    if (holdsNoText (pedal))
        return;

    // JUCE's scanner reads the pedal file as it finds it: a damaged one is
    // set aside first, and the scan starts without it.
    const auto reading = kelvora::UntrustedFile::readText (pedal, maxPedalBytes);

    if (reading.wasRefused())
        addNotice (kelvora::UntrustedFile::describe (reading, pedal.getFileName()));
}

//==============================================================================
void PluginScanner::loadPositions()
{
    positionsLoaded = true;

    const auto file = dataDirectory().getChildFile (positionFileName);
    const auto reading = kelvora::UntrustedFile::readXml (file, maxPositionBytes);

    if (reading.wasRefused())
        addNotice (kelvora::UntrustedFile::describe (reading, positionFileName));

    if (reading.xml == nullptr || reading.xml->getTagName() != "SCANPOSITION")
        return;

    for (const auto* element : reading.xml->getChildWithTagNameIterator ("FORMAT"))
    {
        const auto name = element->getStringAttribute ("name");
        const auto next = element->getStringAttribute ("next");

        if (name.isNotEmpty() && next.isNotEmpty())
            resumeAt[name] = next;
    }
}

void PluginScanner::savePositions()
{
    juce::XmlElement root ("SCANPOSITION");

    for (const auto& [name, next] : resumeAt)
    {
        auto* element = root.createNewChildElement ("FORMAT");
        element->setAttribute ("name", name);
        element->setAttribute ("next", next);
    }

    // A failed write costs a restart from the first candidate, nothing more.
    kelvora::SafeFile::replace (dataDirectory().getChildFile (positionFileName),
                                [&root] (juce::OutputStream& out) { root.writeTo (out); });
}
