#include "engine/loading/RetiredAudio.h"

#include <algorithm>

RetiredAudio::RetiredAudio (std::function<size_t()> releaseSlotsFunction)
    : releaseSlots (std::move (releaseSlotsFunction))
{
}

RetiredAudio::~RetiredAudio()
{
    stopTimer();
}

void RetiredAudio::keep (LoadedAudio::Ptr replaced)
{
    // Kept once: a record retired from two slots is freed when both let go.
    if (replaced != nullptr && std::find (records.begin(), records.end(), replaced) == records.end())
        records.push_back (std::move (replaced));

    release();
}

void RetiredAudio::release()
{
    const auto keptBySlots = releaseSlots != nullptr ? releaseSlots() : 0;

    // A retired record is in no slot any more, so once this list holds its
    // only reference nobody can take a new one: it is freed here. The count
    // read here is only a hint; the freeing itself is ordered by the shared
    // pointer's own count: every other owner let go with a release on it,
    // and dropping the last reference reads it with acquire before the
    // record is destroyed, so what another thread did with the record
    // happens before it is freed.
    records.erase (std::remove_if (records.begin(), records.end(),
                                   [] (const LoadedAudio::Ptr& audio) { return audio.use_count() == 1; }),
                   records.end());

    if (records.empty() && keptBySlots == 0)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (checkIntervalMs);
}
