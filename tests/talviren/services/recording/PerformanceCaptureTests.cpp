/*
 * Tests how the processor turns parameter moves during a take into performance events. Each test
 * starts a take on a RecordingRig, then sets parameters and renders blocks. It stops the take and
 * compares the logged events with a list of Seen values, which ignore sample and time. The seen
 * helper can drop the events at sample zero and the closing record_stop. That lets later moves be
 * checked apart from the opening snapshot. The order used throughout is startRecording, then set
 * and render, then stopRecording before events are read.
 */
#include "talviren/support/RecordingRig.h"

#include <gtest/gtest.h>

using RecordingTest::RecordingRig;

namespace
{
/** The fields of an event a test compares (sample and time aside). */
struct Seen
{
    // Leaves every field empty; in the move table an empty type marks a move that must log
    // nothing.
    Seen() = default;
    // Path and details default to empty, so most expected rows give only type, deck, parameter and
    // value.
    Seen (juce::String t, juce::String d, juce::String p, juce::String v, juce::String pa = {}, juce::String de = {})
        : type (t), deck (d), parameter (p), value (v), path (pa), details (de)
    {
    }

    juce::String type, deck, parameter, value, path, details;

    // Compares every text field but leaves sample and timeSeconds out, so expectations do not
    // depend on which block an event fell in.
    bool operator== (const Seen& other) const
    {
        return type == other.type && deck == other.deck && parameter == other.parameter && value == other.value
               && path == other.path && details == other.details;
    }
};

// Lets gtest print a Seen in failure messages, its six fields separated by " | ".
std::ostream& operator<< (std::ostream& out, const Seen& s)
{
    return out << s.type << " | " << s.deck << " | " << s.parameter << " | " << s.value << " | " << s.path << " | "
               << s.details;
}

// With afterSnapshot false every event is kept, in order. With it true, any event at sample 0
// (record_start and the snapshot) and any record_stop are dropped. For example, a change logged at
// sample 0 is removed, while one logged a block later is kept.
std::vector<Seen> seen (const std::vector<PerformanceEvent>& events, bool afterSnapshot)
{
    std::vector<Seen> result;

    for (const auto& e : events)
        if (! afterSnapshot || (e.sample > 0 && e.type != "record_stop"))
            result.push_back ({ e.type, e.deck, e.parameter, e.value, e.path, e.details });

    return result;
}
} // namespace

TEST (PerformanceCapture, ChangesPastTheirThresholdsBecomeEventsWithTheirTexts)
{
    RecordingRig rig;
    const juce::String trackB ("/music/b.wav");
    // Loads trackB onto deck index 1, so Deck B's play events below carry its path.
    rig.processor->publishDeckAudio (1, 0, RecordingTest::trackAt (trackB));

    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("moves.wav")));
    // Two blocks pass before the first move, so every move lands after sample 0 and survives the
    // seen filter.
    rig.render (2);

    struct Move
    {
        const char* id;
        float value;
        // Moves whose expected type stays empty must be swallowed because they fall under the
        // threshold.
        Seen expected; // empty type: nothing is logged
    };

    // About twice each threshold (the parameters move on a 0.001 grid), and
    // moves under the threshold that log nothing.
    const Move moves[] = {
        { "crossfader", 0.501f, {} },
        { "crossfader", 0.504f, { "parameter_change", "", "crossfader", "0.5040" } },
        { "masterBpm", 120.02f, { "parameter_change", "", "master_bpm", "120.02" } },
        { "micGain", -11.98f, {} },
        { "micGain", -11.9f, { "parameter_change", "", "mic_gain", "-11.90" } },
        { "micMonitor", 1.0f, { "mic_start", "", "mic_monitor", "on" } },
        { "micMonitor", 0.0f, { "mic_stop", "", "mic_monitor", "off" } },
        { "hostSync", 0.0f, { "sync_change", "", "host_sync", "off" } },
        { "beatSync", 1.0f, { "sync_change", "", "beat_sync", "on" } },
        { "deckBPlay", 1.0f, { "play_start", "Deck B", "play", "on", trackB } },
        { "deckBPlay", 0.0f, { "play_stop", "Deck B", "play", "off", trackB } },
        { "deckABpm", 120.005f, {} },
        { "deckABpm", 120.02f, { "parameter_change", "Deck A", "bpm", "120.0200" } },
        { "deckAVolume", 0.1f, { "parameter_change", "Deck A", "volume", "0.1000" } },
        { "deckAFader", 0.996f, { "parameter_change", "Deck A", "fader", "0.9960" } },
        { "deckAPitch", 0.02f, { "parameter_change", "Deck A", "pitch", "0.0200" } },
        { "deckABeatOffset", -0.02f, { "parameter_change", "Deck A", "beat_offset", "-0.0200" } },
        { "deckADownbeat", 0.02f, { "parameter_change", "Deck A", "downbeat", "0.0200" } },
        { "deckDLow", 0.1f, { "parameter_change", "Deck D", "eq_low", "0.1000" } },
        { "deckDMid", -0.1f, { "parameter_change", "Deck D", "eq_mid", "-0.1000" } },
        { "deckDHigh", 0.1f, { "parameter_change", "Deck D", "eq_high", "0.1000" } },
        { "deckDFilter", 0.004f, { "parameter_change", "Deck D", "filter", "0.0040" } },
        { "deckDFilter", 0.005f, {} },
        { "deckCKeyLock", 1.0f, { "effect_toggle", "Deck C", "key_lock", "on" } },
        { "deckCLiveKey", 1.0f, { "effect_toggle", "Deck C", "live_key", "on" } },
        { "deckCTempoInterpretation", 2.0f, { "sync_change", "Deck C", "tempo_interpretation", "2" } },
        { "deckCSyncMode", 3.0f, { "sync_change", "Deck C", "sync_mode", "3" } },
    };

    // Filled in table order, which is the order the events must appear in.
    std::vector<Seen> expected;

    for (const auto& move : moves)
    {
        // One block per move, so each change is sampled on its own before the next one overwrites
        // it.
        rig.set (move.id, move.value);
        rig.render (1);

        if (move.expected.type.isNotEmpty())
            expected.push_back (move.expected);
    }

    rig.processor->stopRecording();
    EXPECT_EQ (seen (rig.events(), true), expected);
}

TEST (PerformanceCapture, SmallMovesAddUpAgainstTheLastLoggedValue)
{
    // No snapshot filtering is needed beyond seen's: volume starts at 0 and the steps come after
    // sample 0.
    RecordingRig rig;
    ASSERT_TRUE (rig.processor->startRecording (rig.scratch.file ("drift.wav")));

    // Steps on the 0.001 grid, each under the 0.05 threshold of the gain.
    for (const auto value : { 0.02f, 0.04f, 0.06f, 0.09f, 0.12f })
    {
        // The threshold is measured from the last logged value, not the previous step. So 0.02 and
        // 0.04 log nothing, 0.09 is only 0.03 past 0.06, and 0.12 is 0.06 past it.
        rig.set ("deckAVolume", value);
        rig.render (1);
    }

    rig.processor->stopRecording();

    // 0.06 is the first more than 0.05 from 0; 0.12 the first more than 0.05 from 0.06.
    EXPECT_EQ (seen (rig.events(), true), (std::vector<Seen> { { "parameter_change", "Deck A", "volume", "0.0600" },
                                                               { "parameter_change", "Deck A", "volume", "0.1200" } }));
}

TEST (PerformanceCapture, EachTakeStartsWithASnapshotOfSampleZero)
{
    RecordingRig rig;
    const juce::String trackA ("/music/a.wav");
    rig.processor->publishDeckAudio (0, 0, RecordingTest::trackAt (trackA));
    // Deck A plays from before the take, so the snapshot must report play_start for it and
    // play_stop for the other decks.
    rig.set ("deckAPlay", 1.0f);

    // Changes before a take are not events of it, nor compared against later.
    rig.render (2);
    // These moves before the take must show up only as snapshot values (0.75 and sync mode 1), not
    // as changes.
    rig.set ("crossfader", 0.75f);
    rig.set ("deckCSyncMode", 1.0f);
    rig.render (2);

    const auto master = rig.scratch.file ("snapshot.wav");
    ASSERT_TRUE (rig.processor->startRecording (master));
    // Three blocks with no moves: everything but record_stop must come from the sample-0 snapshot.
    rig.render (3);
    rig.processor->stopRecording();

    // Global state comes first in the snapshot, then each deck in turn from A to D.
    std::vector<Seen> expected {
        { "record_start", "", "", "", master.getFullPathName(), "Performance recorder started" },
        { "parameter_change", "", "crossfader", "0.7500" },
        { "parameter_change", "", "master_bpm", "120.00" },
        { "mic_stop", "", "mic_monitor", "off" },
        { "sync_change", "", "host_sync", "on" },
        { "sync_change", "", "beat_sync", "off" },
    };

    for (int d = 0; d < 4; ++d)
    {
        const auto name = "Deck " + EngineParameters::deckLetter (d);
        // Only deck A has a loaded track, so only its play row carries a path.
        const auto path = d == 0 ? trackA : juce::String();

        // track_loaded appears only for a deck with a source, here deck A, before its play row.
        if (d == 0)
            expected.push_back ({ "track_loaded", name, "full_mix", "a.wav", trackA, "Initial deck source" });

        expected.push_back ({ d == 0 ? "play_start" : "play_stop", name, "play", d == 0 ? "on" : "off", path });

        // Each deck reports these eight parameters in this fixed order after its play state.
        for (const auto& [parameter, value] : { std::pair { "bpm", "120.00" }, { "volume", "0.00" }, { "fader", "1.0000" },
                                                { "pitch", "0.00" }, { "eq_low", "0.00" }, { "eq_mid", "0.00" },
                                                { "eq_high", "0.00" }, { "filter", "0.0000" } })
            expected.push_back ({ "parameter_change", name, parameter, value });

        // Deck index 2 is Deck C, set to sync mode 1 before the take; the others keep 0.
        expected.push_back ({ "sync_change", name, "sync_mode", d == 2 ? "1" : "0" });
    }

    expected.push_back ({ "record_stop", "", "", "", master.getFullPathName(), "Performance recorder stopped" });

    const auto events = rig.events();
    // Passing false keeps everything, so the snapshot, record_start and record_stop are all
    // compared.
    EXPECT_EQ (seen (events, false), expected);

    for (size_t i = 0; i + 1 < events.size(); ++i)
        EXPECT_EQ (events[i].sample, 0) << i;

    // record_stop is stamped at the take's length: three rendered blocks of blockSize samples.
    EXPECT_EQ (events.back().sample, 3 * RecordingRig::blockSize);
}
