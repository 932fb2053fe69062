#pragma once

#include "engine/handover/PublishedSlot.h"
#include "engine/handover/ThreadRules.h"
#include "engine/parameters/EngineParameters.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

/** A deck's five lanes (full mix, drums, bass, music, vocals) as the message
    thread hands them to the audio thread: always as one immutable set, so a
    block never mixes lanes of two moments.

    A new track is one hand-over: between beginHandOver and commitHandOver
    the message thread changes a pending set (the new full mix, its lane
    clears, a cue to its start) and the deck's stem-gain and Source BPM
    parameters, and the audio thread sees all of it arrive in one block.
    The parameters cannot travel inside the set, so the hand-over is also a
    sequence lock around them: a block that reads them while a hand-over is
    open takes the values its lanes go with instead (Block) - the ones the
    deck played the old set with, or those the new set was committed with.

    Threads: the message thread publishes (store, the hand-over); the audio
    thread reads one Block per deck per block and holds the set it plays
    (hold) for as long as its sound fades out after being replaced. Lock-free
    and allocation free on the audio thread.

    @tparam Audio  the decoded record a lane holds (LoadedAudio), shared as its Ptr
*/
template <typename Audio>
class DeckLanes
{
public:
    static constexpr int numLanes = EngineParameters::numLanes;

    using Lanes = std::array<typename Audio::Ptr, numLanes>;
    using Values = std::array<float, numLanes>;

    /** One published set of lanes; never changed once published. */
    struct Set
    {
        Lanes lanes;

        /** How many hand-overs so far cued the deck to its start: a set
            whose count differs from the last one the deck saw cues it. */
        juce::uint64 cues = 0;

        /** The hand-over that published this set (its odd sequence
            number); 0 when it was published plainly. */
        juce::uint64 handOver = 0;

        /** The stem gains (dB, lanes 0..4) and Source BPM the hand-over left
            in the deck's parameters. */
        Values laneGainDb {};
        float sourceBpm = 120.0f;
    };

    using Reader = typename PublishedSlot<Set>::Reader;

    //==============================================================================
    // Message thread.

    /** The record in lane 0..4 as the message thread sees it (the pending
        set while a hand-over is open); nullptr when empty or out of range. */
    typename Audio::Ptr load (int lane) const
    {
        return isLane (lane) ? loadAll()[(size_t) lane] : nullptr;
    }

    /** All five lanes as the message thread sees them. */
    Lanes loadAll() const
    {
        if (pending)
            return pending->lanes;

        const auto set = slot.load();
        return set != nullptr ? set->lanes : Lanes {};
    }

    /** Puts @p audio into lane 0..4 and returns the record it replaces:
        published at once, or into the pending set of an open hand-over. */
    typename Audio::Ptr store (int lane, typename Audio::Ptr audio)
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (! isLane (lane))
            return {};

        if (pending)
            return std::exchange (pending->lanes[(size_t) lane], std::move (audio));

        auto set = std::make_shared<Set> (current());
        set->handOver = 0;
        auto replaced = std::exchange (set->lanes[(size_t) lane], std::move (audio));
        slot.publish (std::move (set));
        return replaced;
    }

    /** Opens a hand-over: from now on stores change a pending set, and a
        block reading the parameters takes the values its set goes with. */
    void beginHandOver()
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (pending)
            return;

        pending = current();
        sequence.fetch_add (1, std::memory_order_seq_cst); // odd: open
    }

    /** The pending set cues the deck to its start when it arrives. */
    void cueToStart()
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (pending)
            ++pending->cues;
    }

    /** Publishes the pending set with the parameter values it goes with and
        closes the hand-over (nothing without one open). */
    void commitHandOver (const Values& laneGainDb, float sourceBpm)
    {
        KELVORA_ASSERT_MESSAGE_THREAD;

        if (! pending)
            return;

        auto set = std::make_shared<Set> (std::move (*pending));
        pending.reset();
        set->handOver = sequence.load (std::memory_order_relaxed);
        set->laneGainDb = laneGainDb;
        set->sourceBpm = sourceBpm;
        slot.publish (std::move (set));
        sequence.fetch_add (1, std::memory_order_release); // even: closed
    }

    /** The cue count of the published set; none while nothing was published. */
    std::optional<juce::uint64> publishedCues() const
    {
        const auto set = slot.load();
        return set != nullptr ? std::optional<juce::uint64> (set->cues) : std::nullopt;
    }

    /** Lets go of replaced sets the audio thread neither reads nor holds.
        Returns how many are still kept. */
    size_t releaseRetired() { return slot.releaseRetired(); }

    //==============================================================================
    // Audio thread.

    /** The published set for one block (lock-free); nullptr while nothing
        was ever published. */
    [[nodiscard]] Reader read() const noexcept { return slot.read(); }

    /** Holds @p set (one this deck's live Reader returned, or the one held)
        as the set the deck's sound comes from; nullptr lets go. */
    void hold (const Set* set) const noexcept { slot.hold (0, set); }

    /** The set the deck's sound comes from. */
    const Set* getHeld() const noexcept { return slot.getHeld (0); }

    /** One block's consistent view of a deck: its published set, and the
        stem gains and Source BPM to play it with. Construct once per deck
        per block on the audio thread; the set stays valid while the Block
        exists. */
    class Block
    {
    public:
        /** @param lanes           the deck's lanes
            @param readParameters  called once, between the two reads of the
                                   hand-over's sequence, as
                                   readParameters (Values& laneGainDb, float& sourceBpm):
                                   reads the deck's parameters and fills in the raw
                                   stem gains (dB, lanes 0..4) and Source BPM */
        template <typename ReadParameters>
        Block (DeckLanes& lanes, ReadParameters&& readParameters) noexcept
            : before (lanes.sequence.load (std::memory_order_seq_cst)),
              reader (lanes.slot.read())
        {
            readParameters (gainDb, sourceBpm);
            // A read that cannot move before the parameter reads above: a
            // read-modify-write with release order (a fence would do the
            // same, but the thread checker cannot follow fences).
            const auto after = lanes.sequence.fetch_add (0, std::memory_order_acq_rel);

            if (before == after && (before & 1) == 0)
            {
                lanes.consistentAt = before;
            }
            else if (reader && reader->handOver > lanes.consistentAt)
            {
                // The new set arrived while its parameters were being set.
                gainDb = reader->laneGainDb;
                sourceBpm = reader->sourceBpm;
            }
            else if (lanes.lastUsed)
            {
                // The old set, while the parameters are already the new set's.
                gainDb = lanes.lastUsed->first;
                sourceBpm = lanes.lastUsed->second;
            }

            lanes.lastUsed.emplace (gainDb, sourceBpm);
        }

        /** The block's set, or nullptr. */
        const Set* set() const noexcept { return reader.get(); }

        /** The stem gain (dB) of lane 0..4 to play the set with. */
        const Values& laneGainDb() const noexcept { return gainDb; }

        /** The Source BPM to play the set with. */
        float getSourceBpm() const noexcept { return sourceBpm; }

    private:
        const juce::uint64 before;
        const Reader reader;
        Values gainDb {};
        float sourceBpm = 120.0f;

        JUCE_DECLARE_NON_COPYABLE (Block)
    };

private:
    static constexpr bool isLane (int lane) noexcept { return lane >= 0 && lane < numLanes; }

    /** The set stores start from: the pending one, or a copy of the published one. */
    Set current() const
    {
        if (pending)
            return *pending;

        const auto set = slot.load();
        return set != nullptr ? *set : Set {};
    }

    PublishedSlot<Set> slot;
    std::optional<Set> pending;                  // message thread: the open hand-over
    std::atomic<juce::uint64> sequence { 0 };    // odd while a hand-over is open

    // Audio thread only.
    juce::uint64 consistentAt = 0;                 // the sequence of the last consistent read
    std::optional<std::pair<Values, float>> lastUsed; // the values the last block played with
};
