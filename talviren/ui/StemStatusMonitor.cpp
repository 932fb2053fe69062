/*
 * Keeps each deck's stem status current off the message thread. statusFor records the wanted path
 * under the lock, returns the last entry found for that same path and wakes the thread. run sleeps
 * until woken and copies the wanted paths. It then asks the provider and the disk about each path
 * outside the lock, storing each entry back under it.
 */
#include "ui/StemStatusMonitor.h"

StemStatusMonitor::StemStatusMonitor (StemProvider& providerToWatch)
    : juce::Thread ("Stem status"),
      provider (providerToWatch)
{
    startThread();
}

StemStatusMonitor::~StemStatusMonitor()
{
    // A look in progress ends on its own; a thread killed inside the
    // provider could leave its lock held.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

std::optional<StemStatusMonitor::Entry> StemStatusMonitor::statusFor (int deck, const juce::String& path)
{
    jassert (deck >= 0 && deck < numDecks);
    // Release builds clamp a bad deck index into range instead of indexing out of bounds.
    const auto d = (size_t) juce::jlimit (0, numDecks - 1, deck);

    // No path: the provider answers without touching the disk.
    if (path.isEmpty())
        return Entry { {}, provider.getStatus (juce::File()), false };

    std::optional<Entry> latest;

    {
        const juce::ScopedLock sl (lock);
        wanted[d] = path;

        // An entry for an older path is not returned, so a deck that switches files shows nothing
        // until the new look ends.
        if (found[d].has_value() && found[d]->path == path)
            latest = found[d];
    }

    notify();
    return latest;
}

void StemStatusMonitor::run()
{
    while (! threadShouldExit())
    {
        // Several notifies before a wake collapse into one pass over the latest wanted paths.
        wait (-1);

        if (threadShouldExit())
            break;

        std::array<juce::String, numDecks> paths;

        {
            const juce::ScopedLock sl (lock);
            paths = wanted;
        }

        for (size_t d = 0; d < paths.size() && ! threadShouldExit(); ++d)
        {
            if (paths[d].isEmpty())
                continue;

            const juce::File source (paths[d]);
            Entry entry { paths[d], provider.getStatus (source), source.existsAsFile() };

            const juce::ScopedLock sl (lock);
            found[d] = std::move (entry);
        }
    }
}
