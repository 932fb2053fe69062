#pragma once

#include "engine/handover/LoadedAudio.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

/** Where replaced decoded records go to be freed: on the message thread,
    once nobody else holds them.

    A decoded file can take hundreds of MB; freeing one must never stall the
    audio callback or a reader that still uses it. Records replaced in a deck
    lane or a pad are kept here until this list holds the only reference,
    and freed then. The published slots keep what the audio thread may still
    read; this list first lets them release that (releaseSlots), so a record
    the audio thread has let go of becomes free here.

    Message thread only. A timer checks again while anything is kept.
*/
class RetiredAudio final : private juce::Timer
{
public:
    /** @param releaseSlots  lets the published slots release what the audio
                             thread no longer reads; returns how many they still keep */
    explicit RetiredAudio (std::function<size_t()> releaseSlots);
    ~RetiredAudio() override;

    /** Keeps @p replaced (nullptr adds nothing) and frees what can go. */
    void keep (LoadedAudio::Ptr replaced);

    /** Frees every kept record nobody else holds. */
    void release();

    /** Records still kept. */
    size_t size() const noexcept { return records.size(); }

private:
    void timerCallback() override { release(); }

    static constexpr int checkIntervalMs = 200;

    std::function<size_t()> releaseSlots;
    std::vector<LoadedAudio::Ptr> records;

    JUCE_DECLARE_NON_COPYABLE (RetiredAudio)
};
