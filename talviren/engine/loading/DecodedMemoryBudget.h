#pragma once

#include "engine/handover/LoadedAudio.h"

#include <memory>

/** One budget for the decoded samples of the whole process: what the decks,
    the pads, replaced records not yet freed and loads in progress hold
    together. A record made here is charged for its samples before they
    exist and gives them back when it is freed, so a new copy of a track is
    refused while the old one still holds the memory it would need. */
namespace DecodedMemoryBudget
{
/** The budget in bytes: the set limit, or half the machine's memory. */
juce::int64 limit();

/** Sets the budget; 0 returns to half the machine's memory. */
void setLimit (juce::int64 bytes) noexcept;

/** Bytes of samples the records still alive hold. */
juce::int64 held() noexcept;

/** An empty record that charges what charge() gives it until it is freed. */
std::shared_ptr<LoadedAudio> newRecord();

/** Charges @p bytes more to @p audio (made by newRecord) when the budget has
    room for them beside everything already held; false leaves it as it was. */
bool charge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes);

/** Makes @p audio's charge @p bytes (fewer than before: its samples shrank). */
void recharge (const std::shared_ptr<LoadedAudio>& audio, juce::int64 bytes);
} // namespace DecodedMemoryBudget
