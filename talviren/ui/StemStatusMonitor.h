#pragma once

#include "engine/MainPluginProcessor.h"
#include "services/stems/StemProvider.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

/** The stem status of each deck's full mix, as the console's stems lines
    show it, kept current by a background thread.

    Asking the stem provider touches the disk (a source's cache key reads
    its size and time; a source nobody has asked stems for is inspected in
    its cache folder), and the console's timer must never wait for a disk.
    The timer reads what this thread last found and asks it to look again;
    the answer shows on a later tick.
*/
class StemStatusMonitor : private juce::Thread
{
public:
    static constexpr int numDecks = MainPluginProcessor::numDecks;

    /** What was found for one source. */
    struct Entry
    {
        juce::String path;             ///< the full mix it is for
        StemProvider::Status status;   ///< the provider's status of it
        bool sourceExists = false;     ///< the full mix exists as a file
    };

    /** @param provider  the stem provider; must outlive the monitor */
    explicit StemStatusMonitor (StemProvider& provider);

    /** Waits for a look in progress to end. */
    ~StemStatusMonitor() override;

    /** The latest status found for deck 0..3's full mix @p path, and a
        request to look again. An empty path (no full mix) is answered at
        once, as it involves no disk. Message thread; never waits for a disk.
        @returns nothing while no look at @p path has finished yet */
    std::optional<Entry> statusFor (int deck, const juce::String& path);

private:
    void run() override;

    StemProvider& provider;

    /** Guards wanted and found; held only while they are copied. */
    juce::CriticalSection lock;
    std::array<juce::String, numDecks> wanted;
    std::array<std::optional<Entry>, numDecks> found;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StemStatusMonitor)
};
