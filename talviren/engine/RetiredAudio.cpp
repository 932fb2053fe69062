#include "RetiredAudio.h"

#include <algorithm>

RetiredAudio::RetiredAudio (std::function<size_t()> releaseSlotsFunction)
    : releaseSlots (std::move (releaseSlotsFunction))
{
}

RetiredAudio::~RetiredAudio()
{
    stopTimer();
}

void RetiredAudio::keep (DeckPlayer::AudioPtr replaced)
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
    // only reference nobody can take a new one: it is freed here.
    records.erase (std::remove_if (records.begin(), records.end(),
                                   [] (const DeckPlayer::AudioPtr& audio)
                                   {
                                       if (audio.use_count() != 1)
                                           return false;

                                       // Pairs with the release of another thread's last reference.
                                       std::atomic_thread_fence (std::memory_order_acquire);
                                       return true;
                                   }),
                   records.end());

    if (records.empty() && keptBySlots == 0)
        stopTimer();
    else if (! isTimerRunning())
        startTimer (checkIntervalMs);
}
