#include "engine/loading/DecodedMemoryBudget.h"

#include <atomic>
#include <limits>

namespace
{
/** 0: half the machine's memory. */
std::atomic<juce::int64> decodedBytesLimit { 0 };

/** Bytes of samples the decoded records still alive hold. */
std::atomic<juce::int64> decodedBytesInRecords { 0 };

/** A decoded record's deleter: gives its samples' bytes back to the budget. */
struct BudgetCharge
{
    juce::int64 bytes = 0;

    void operator() (LoadedAudio* audio) const noexcept
    {
        delete audio;
        decodedBytesInRecords -= bytes;
    }
};
} // namespace

namespace DecodedMemoryBudget
{
juce::int64 limit()
{
    if (const auto set = decodedBytesLimit.load(); set > 0)
        return set;

    const auto megabytes = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();

    // A system that does not tell leaves the allocator to refuse.
    return megabytes > 0 ? megabytes * 1024 * 1024 / 2 : std::numeric_limits<juce::int64>::max();
}

void setLimit (juce::int64 bytes) noexcept
{
    decodedBytesLimit = juce::jmax ((juce::int64) 0, bytes);
}

juce::int64 held() noexcept
{
    return decodedBytesInRecords.load();
}

std::shared_ptr<LoadedAudio> newRecord()
{
    return std::shared_ptr<LoadedAudio> (new LoadedAudio(), BudgetCharge {});
}

bool charge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes)
{
    const auto most = limit();
    auto heldNow = decodedBytesInRecords.load();

    do
    {
        if (bytes > most - heldNow)
            return false;
    }
    while (! decodedBytesInRecords.compare_exchange_weak (heldNow, heldNow + bytes));

    std::get_deleter<BudgetCharge> (audio)->bytes += bytes;
    return true;
}

void recharge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes)
{
    auto& charged = std::get_deleter<BudgetCharge> (audio)->bytes;
    decodedBytesInRecords -= charged - bytes;
    charged = bytes;
}
} // namespace DecodedMemoryBudget
