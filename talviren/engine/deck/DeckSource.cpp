#include "engine/deck/DeckSource.h"

#include "shared/AudioMath.h"

#include <cmath>

namespace
{
/** A record the deck can read: present, at least 2 samples, a channel and a usable rate. */
bool isReadable (const LoadedAudio* audio) noexcept
{
    return audio != nullptr && audio->buffer.getNumSamples() >= 2 && audio->buffer.getNumChannels() >= 1
           && audio->sampleRate > 0.0 && std::isfinite (audio->sampleRate);
}

/** Below this linear gain a lane is not read at all. */
constexpr float audibleGain = 1.0e-5f;

// The stored gain of a lane without audio (-1 means no gain yet at all).
constexpr float emptyLane = -2.0f;
} // namespace

DeckSource::DeckSource (const Lanes& records, const std::array<float, numLanes>& gainDb,
                        const std::array<float, numLanes>& currentGains, int rampReads) noexcept
{
    // The reference rate is the first valid lane's; the length the longest
    // valid lane's, at that rate.
    for (const auto& record : records)
    {
        if (isReadable (record.get()))
        {
            refRate = record->sampleRate;
            break;
        }
    }

    rampReads = std::max (rampReads, 1);
    bool ramping = false;

    for (size_t j = 0; j < (size_t) numLanes; ++j)
    {
        const auto target = kelvora::decibelsToGain (juce::jlimit (-60.0f, 12.0f, gainDb[j]));
        targets[j] = target;

        const auto* record = records[j].get();

        if (! isReadable (record))
        {
            targets[j] = emptyLane;
            continue;
        }

        const auto samples = record->buffer.getNumSamples();
        length = std::max (length, (double) samples * refRate / record->sampleRate);

        // A lane fading out is still read until its ramp ends. Audio
        // arriving in a lane that was empty rises from silence across the
        // block, whatever its gain was meanwhile: so it glides in with the
        // other lanes when the mix changes with it (stems in, full mix
        // down), and a lane held silent stays silent.
        auto from = target;

        if (const auto current = currentGains[j]; std::isfinite (current) && current >= 0.0f)
            from = current;
        else if (current == emptyLane)
            from = 0.0f;

        if (std::max (from, target) <= audibleGain)
            continue;

        auto& lane = addLane (*record, (int) j);
        lane.gain = from;
        lane.target = target;
        lane.step = (target - from) / (float) rampReads;
        ramping = ramping || from != target;
    }

    rampLeft = ramping ? rampReads : 0;
    loop = length;

    if (! ramping)
        for (int j = 0; j < numContributing; ++j)
            lanes[(size_t) j].gain = lanes[(size_t) j].target;
}

DeckSource::DeckSource (const Lanes& records, const std::array<float, numLanes>& gains) noexcept
{
    for (const auto& record : records)
    {
        if (isReadable (record.get()))
        {
            refRate = record->sampleRate;
            break;
        }
    }

    for (size_t j = 0; j < (size_t) numLanes; ++j)
    {
        const auto* record = records[j].get();
        const auto gain = gains[j] >= 0.0f && std::isfinite (gains[j]) ? gains[j] : 0.0f;
        targets[j] = gain;

        if (! isReadable (record))
            continue;

        const auto samples = record->buffer.getNumSamples();
        length = std::max (length, (double) samples * refRate / record->sampleRate);

        if (gain <= audibleGain)
            continue;

        auto& lane = addLane (*record, (int) j);
        lane.gain = lane.target = gain;
    }

    loop = length;
}

DeckSource::Lane& DeckSource::addLane (const LoadedAudio& record, int index) noexcept
{
    auto& lane = lanes[(size_t) numContributing++];
    lane.left = record.buffer.getReadPointer (0);
    lane.right = record.buffer.getReadPointer (record.buffer.getNumChannels() > 1 ? 1 : 0);
    lane.length = record.buffer.getNumSamples();
    lane.index = index;
    lane.rateFactor = record.sampleRate / refRate;
    return lane;
}

void DeckSource::storeGains (std::array<float, numLanes>& currentGains) const noexcept
{
    currentGains = targets;

    for (int j = 0; j < numContributing; ++j)
        currentGains[(size_t) lanes[(size_t) j].index] = lanes[(size_t) j].gain;
}
