/*
 * Checks the two JSON documents ArrangementBuilder makes for a take. The event log holds the
 * take's paths and its events sorted by sample, with ties kept in the order they were logged. The
 * arrangement holds seven fixed lanes whose clips and automation points are cut from the same
 * events. The helpers fix a 1000 Hz rate so that seconds map to samples times 1000, name every
 * file under /takes, and read back key lists and clip spans. The tests compare exact
 * JsonTextWriter text or key order, because insertion order is part of what the builder must
 * produce.
 */
#include "services/recording/ArrangementBuilder.h"
#include "services/io/JsonTextWriter.h"

#include <gtest/gtest.h>

namespace
{
// Nothing is created under this folder; the builder only writes its paths into the documents.
const juce::File folder ("/takes");

struct TakeFiles
{
    juce::File master = folder.getChildFile ("set.wav");
    juce::File mic = folder.getChildFile ("set-mic.wav");
    // The deck files run A to D, so index k matches lane k of the arrangement and entry k of
    // deckAudio.
    ArrangementBuilder::DeckFiles decks { folder.getChildFile ("set-deck-A.wav"), folder.getChildFile ("set-deck-B.wav"),
                                          folder.getChildFile ("set-deck-C.wav"), folder.getChildFile ("set-deck-D.wav") };
    juce::File events = folder.getChildFile ("set-events.json");
    juce::File arrangement = folder.getChildFile ("set-arrangement.json");
};

/** An event at @p seconds of a 1000 Hz take. */
PerformanceEvent at (double seconds, const juce::String& type, const juce::String& deck = {},
                     const juce::String& parameter = {}, const juce::String& value = {}, const juce::String& path = {})
{
    // llround picks the nearest sample, so 1.5 s gives 1500; a cast alone would turn a product
    // such as 0.29 × 1000 = 289.99... into 289.
    const auto sample = (juce::int64) std::llround (seconds * 1000.0);
    // The time is recomputed from the rounded sample so that sample and time always agree; the
    // last field, details, is left empty.
    return { sample, (double) sample / 1000.0, type, deck, parameter, value, path, {} };
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    // A value that is not an object yields an empty list.
    if (auto* o = object.getDynamicObject())
        for (const auto& member : o->getProperties())
            keys.add (member.name.toString());

    return keys;
}

juce::var arrangementOf (const std::vector<PerformanceEvent>& events, double seconds = 10.0, double rate = 1000.0)
{
    const TakeFiles files;
    // The length in samples is always seconds × 1000, whatever the rate. With rate 0 it stays
    // 10000 samples while the arrangement reports 0 s, as the test at the end shows.
    return ArrangementBuilder().buildArrangementJson (events, (juce::int64) (seconds * 1000.0), rate, files.master,
                                                      files.mic, files.decks, files.events);
}

/** (start, end, source) of every clip of a lane. */
std::vector<std::tuple<double, double, juce::String>> clipsOf (const juce::var& arrangement, int lane)
{
    std::vector<std::tuple<double, double, juce::String>> clips;

    // The lane must exist and hold a clips array, since the array pointer is dereferenced without
    // a check.
    for (const auto& clip : *arrangement["lanes"][lane]["clips"].getArray())
        clips.emplace_back ((double) clip["startSeconds"], (double) clip["endSeconds"], clip["source"].toString());

    return clips;
}
} // namespace

TEST (ArrangementBuilder, EventLogTextOfAScriptedTake)
{
    const TakeFiles files;

    // Logged out of order, as a message-thread event can be: the log is in
    // timeline order, equal samples in the order they were logged.
    const std::vector<PerformanceEvent> events {
        at (0.0, "record_start", {}, {}, {}, files.master.getFullPathName()),
        at (1.5, "play_start", "Deck A", "play", "on", "/music/a.wav"),
        at (0.25, "cue_jump", "Deck B", "cue", "start"),
        at (1.5, "parameter_change", {}, "crossfader", "0.2500"),
        at (2.0, "record_stop", {}, {}, {}, files.master.getFullPathName()),
    };

    // 2000 samples at 1000 Hz gives the durationSeconds of 2 in the expected text.
    const auto document = ArrangementBuilder().buildEventLogJson (events, 2000, 1000.0, files.master, files.mic,
                                                                  files.decks, files.arrangement);

    // The cue_jump at sample 250 moves ahead of the play_start at 1500. The play_start and
    // parameter_change, both at 1500, keep their logged order. Every event carries all eight keys,
    // with empty strings for fields it lacks, and whole numbers are written without a decimal
    // point (1000, 2).
    const juce::String expected =
        "{\"schema\": \"KelvoraTalviren.performanceLog.v2\", \"sampleRate\": 1000, \"durationSamples\": 2000, "
        "\"durationSeconds\": 2, \"masterAudio\": \"/takes/set.wav\", \"micAudio\": \"/takes/set-mic.wav\", "
        "\"deckAudio\": [{\"deck\": \"Deck A\", \"path\": \"/takes/set-deck-A.wav\"}, "
        "{\"deck\": \"Deck B\", \"path\": \"/takes/set-deck-B.wav\"}, "
        "{\"deck\": \"Deck C\", \"path\": \"/takes/set-deck-C.wav\"}, "
        "{\"deck\": \"Deck D\", \"path\": \"/takes/set-deck-D.wav\"}], "
        "\"arrangement\": \"/takes/set-arrangement.json\", \"events\": ["
        "{\"sample\": 0, \"timeSeconds\": 0, \"type\": \"record_start\", \"deck\": \"\", \"parameter\": \"\", "
        "\"value\": \"\", \"path\": \"/takes/set.wav\", \"details\": \"\"}, "
        "{\"sample\": 250, \"timeSeconds\": 0.25, \"type\": \"cue_jump\", \"deck\": \"Deck B\", \"parameter\": \"cue\", "
        "\"value\": \"start\", \"path\": \"\", \"details\": \"\"}, "
        "{\"sample\": 1500, \"timeSeconds\": 1.5, \"type\": \"play_start\", \"deck\": \"Deck A\", \"parameter\": \"play\", "
        "\"value\": \"on\", \"path\": \"/music/a.wav\", \"details\": \"\"}, "
        "{\"sample\": 1500, \"timeSeconds\": 1.5, \"type\": \"parameter_change\", \"deck\": \"\", "
        "\"parameter\": \"crossfader\", \"value\": \"0.2500\", \"path\": \"\", \"details\": \"\"}, "
        "{\"sample\": 2000, \"timeSeconds\": 2, \"type\": \"record_stop\", \"deck\": \"\", \"parameter\": \"\", "
        "\"value\": \"\", \"path\": \"/takes/set.wav\", \"details\": \"\"}]}";

    EXPECT_EQ (JsonTextWriter::toText (document), expected);

    // No events and no rate: an empty list and a duration of 0 s.
    const auto empty = ArrangementBuilder().buildEventLogJson ({}, 88200, 0.0, {}, {}, {}, {});
    // With a rate of 0 the seconds come out as 0, not a division by zero, while the sample count
    // is kept.
    EXPECT_EQ ((double) empty["durationSeconds"], 0.0);
    EXPECT_EQ ((double) empty["durationSamples"], 88200.0);
    EXPECT_TRUE (empty["events"].getArray()->isEmpty());
    // deckAudio always lists four decks, with empty paths when no deck files are given.
    EXPECT_EQ (empty["deckAudio"].getArray()->size(), 4);
    EXPECT_EQ (empty["deckAudio"][3]["path"].toString(), "");
}

TEST (ArrangementBuilder, ArrangementKeyOrderAndValuesOfAScriptedTake)
{
    const TakeFiles files;
    const std::vector<PerformanceEvent> events {
        at (0.0, "record_start"),
        at (0.0, "track_loaded", "Deck A", "full_mix", "a.wav", "/music/a.wav"),
        at (1.0, "play_start", "Deck A", "play", "on", "/music/a.wav"),
        at (2.0, "parameter_change", "Deck A", "fader", "0.8000"),
        at (3.0, "sync_change", "Deck A", "tempo_interpretation", "2"),
        at (4.0, "mic_start", {}, "mic_monitor", "on"),
        at (5.0, "parameter_change", {}, "crossfader", "0.7500"),
        at (6.0, "parameter_change", {}, "mic_gain", "-6.00"),
        at (10.0, "record_stop"),
    };

    const auto doc = arrangementOf (events);

    EXPECT_EQ (keysOf (doc).joinIntoString (","),
               "schema,durationSamples,durationSeconds,sampleRate,masterAudio,micAudio,eventLog,editGoal,lanes");
    EXPECT_EQ (doc["schema"].toString(), "KelvoraTalviren.arrangement.v2");
    EXPECT_EQ ((double) doc["durationSamples"], 10000.0);
    EXPECT_EQ ((double) doc["durationSeconds"], 10.0);
    EXPECT_EQ ((double) doc["sampleRate"], 1000.0);
    EXPECT_EQ (doc["eventLog"].toString(), files.events.getFullPathName());
    EXPECT_EQ (doc["editGoal"].toString(), "Live 4-deck DJ set converted into DAW-style lanes with deck/mic/master "
                                           "renders, clips, cues, loops, and automation.");

    const auto& lanes = *doc["lanes"].getArray();
    // All seven lanes are present even though decks B to D and the last lane get no events.
    ASSERT_EQ (lanes.size(), 7);

    const char* ids[] = { "deck_a", "deck_b", "deck_c", "deck_d", "mic", "master_reference", "add_new_track" };
    const char* names[] = { "Deck A", "Deck B", "Deck C", "Deck D", "Mic / Vocal", "Master Output", "Add New Track" };
    const char* types[] = { "deck_lane", "deck_lane", "deck_lane", "deck_lane", "mic_lane", "master_reference_lane",
                            "placeholder_lane" };

    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (lanes[i]["id"].toString(), ids[i]);
        EXPECT_EQ (lanes[i]["name"].toString(), names[i]);
        EXPECT_EQ (lanes[i]["type"].toString(), types[i]);
        // The first six lanes carry renderedAudio; the seventh has placeholder in its place.
        EXPECT_EQ (keysOf (lanes[i]).joinIntoString (","),
                   i < 6 ? "id,name,type,renderedAudio,editable,clips,automationLanes"
                         : "id,name,type,editable,placeholder,clips,automationLanes");
    }

    // Lane 1 points at decks[1], the Deck B recording.
    EXPECT_EQ (lanes[1]["renderedAudio"].toString(), files.decks[1].getFullPathName());
    EXPECT_EQ (lanes[4]["renderedAudio"].toString(), files.mic.getFullPathName());
    EXPECT_FALSE ((bool) lanes[5]["editable"]);
    EXPECT_TRUE ((bool) lanes[6]["placeholder"]);
    EXPECT_TRUE (lanes[6]["clips"].getArray()->isEmpty());

    // Deck A: one song clip from 1 s to the end, with the loaded source.
    const auto& clip = lanes[0]["clips"][0];
    EXPECT_EQ (keysOf (clip).joinIntoString (","),
               "id,type,source,renderedDeckAudio,startSeconds,endSeconds,durationSeconds,editable");
    EXPECT_EQ (clip["id"].toString(), "deck_a_clip_1");
    EXPECT_EQ (clip["type"].toString(), "song_clip");
    // The source is the track path; here the load at 0 s and the play at 1 s both name
    // /music/a.wav.
    EXPECT_EQ (clip["source"].toString(), "/music/a.wav");
    EXPECT_EQ (clip["renderedDeckAudio"].toString(), files.decks[0].getFullPathName());
    // Play starts at 1 s with no stop, so the clip runs to the 10 s end: 10 - 1 = 9.
    EXPECT_EQ ((double) clip["durationSeconds"], 9.0);

    // Nine deck automation lanes; one event can sit in two of them.
    juce::StringArray laneIds;

    for (const auto& lane : *lanes[0]["automationLanes"].getArray())
        laneIds.add (lane["id"].toString());

    // Every deck lane gets the same nine automation lanes in this order.
    EXPECT_EQ (laneIds.joinIntoString (","), "fader,volume,pitch,tempo,eq,filter,loops_cues,effects,sync");

    const auto& fader = lanes[0]["automationLanes"][0];
    EXPECT_EQ (keysOf (fader).joinIntoString (","), "id,name,editable,placeholder,points");
    EXPECT_EQ (fader["name"].toString(), "Channel Fader");
    EXPECT_FALSE ((bool) fader["placeholder"]);

    const auto& point = fader["points"][0];
    EXPECT_EQ (keysOf (point).joinIntoString (","), "timeSeconds,sample,parameter,value,eventType");
    EXPECT_EQ ((double) point["timeSeconds"], 2.0);
    EXPECT_EQ ((double) point["sample"], 2000.0);
    EXPECT_EQ (point["value"].toString(), "0.8000");
    EXPECT_EQ (point["eventType"].toString(), "parameter_change");

    // The single sync_change with parameter tempo_interpretation is counted in both the tempo lane
    // and the sync lane.
    EXPECT_EQ (lanes[0]["automationLanes"][3]["points"].getArray()->size(), 1);  // tempo
    EXPECT_EQ (lanes[0]["automationLanes"][8]["points"].getArray()->size(), 1);  // sync
    // No event here feeds the volume lane, which comes out flagged placeholder with no points.
    EXPECT_TRUE ((bool) lanes[0]["automationLanes"][1]["placeholder"]);          // volume
    EXPECT_TRUE (lanes[0]["automationLanes"][1]["points"].getArray()->isEmpty());
    // Deck B got no events, and its fader lane is flagged placeholder, while Deck A's fader lane,
    // which has a point, is not.
    EXPECT_TRUE ((bool) lanes[1]["automationLanes"][0]["placeholder"]);          // deck B's fader

    // Microphone: one clip from 4 s to the end and the gain lane.
    EXPECT_EQ (keysOf (lanes[4]["clips"][0]).joinIntoString (","),
               "id,type,source,startSeconds,endSeconds,durationSeconds,editable");
    EXPECT_EQ (lanes[4]["clips"][0]["id"].toString(), "mic_clip_1");
    // The mic clip runs from mic_start at 4 s to the end of the take, and its source is the mic
    // recording rather than a music file.
    EXPECT_EQ (clipsOf (doc, 4), (std::vector<std::tuple<double, double, juce::String>> {
                                     { 4.0, 10.0, files.mic.getFullPathName() } }));
    EXPECT_EQ (lanes[4]["automationLanes"][0]["name"].toString(), "Mic Volume");
    // The mic_gain change at 6 s is the one point on the mic lane's first automation lane.
    EXPECT_EQ (lanes[4]["automationLanes"][0]["points"].getArray()->size(), 1);

    // Master: the reference clip over the whole take and three lanes.
    const auto& reference = lanes[5]["clips"][0];
    EXPECT_EQ (reference["id"].toString(), "master_reference_clip");
    EXPECT_EQ (reference["type"].toString(), "master_reference");
    // The reference clip spans the whole 10 s take.
    EXPECT_EQ ((double) reference["endSeconds"], 10.0);
    EXPECT_FALSE ((bool) reference["editable"]);
    // The crossfader change at 5 s is the single point on the master lane's first automation lane.
    EXPECT_EQ (lanes[5]["automationLanes"][0]["points"].getArray()->size(), 1);  // crossfader
    EXPECT_EQ (lanes[5]["automationLanes"][1]["name"].toString(), "Global Master Tempo");
}

TEST (ArrangementBuilder, SongClipsAreCutFromPlayCueAndStop)
{
    using Clips = std::vector<std::tuple<double, double, juce::String>>;

    struct Case
    {
        const char* name;
        std::vector<PerformanceEvent> events;
        Clips deckA;
    };

    const juce::String a ("/music/a.wav"), b ("/music/b.wav"), drums ("/stems/drums.wav");

    // The cases set the cutting rules. play_start opens a clip and play_stop closes it. A cue_jump
    // while a clip is open closes it and opens the next at the same time. A clip still open at the
    // end runs to 10 s. A second play_start while open changes nothing. A stop or cue with no clip
    // open does nothing. A "Full" track_loaded replaces the open clip's source, while a "Drums"
    // one does not. Events for other decks or no deck never touch Deck A. Events are sorted by
    // time before cutting.
    const Case cases[] = {
        { "play and stop", { at (1, "play_start", "Deck A", "play", "on", a), at (5, "play_stop", "Deck A") },
          { { 1, 5, a } } },
        { "cue while playing",
          { at (1, "play_start", "Deck A", "play", "on", a), at (3, "cue_jump", "Deck A"), at (6, "play_stop", "Deck A") },
          { { 1, 3, a }, { 3, 6, a } } },
        { "no stop", { at (2, "play_start", "Deck A", "play", "on", a) }, { { 2, 10, a } } },
        { "second start changes nothing",
          { at (1, "play_start", "Deck A", "play", "on", a), at (2, "play_start", "Deck A", "play", "on", b),
            at (4, "play_stop", "Deck A") },
          { { 1, 4, a } } },
        { "stop and cue with no clip open",
          { at (1, "play_stop", "Deck A"), at (2, "cue_jump", "Deck A") }, {} },
        { "full-mix load while playing gives the clip its source",
          { at (1, "play_start", "Deck A", "play", "on", a), at (2, "track_loaded", "Deck A", "Full", "b.wav", b),
            at (3, "play_stop", "Deck A") },
          { { 1, 3, b } } },
        { "stem loads name no song",
          { at (1, "play_start", "Deck A", "play", "on", a),
            at (2, "track_loaded", "Deck A", "Drums", "drums.wav", drums), at (3, "play_stop", "Deck A") },
          { { 1, 3, a } } },
        { "other decks and no deck never cut",
          { at (1, "play_start", "Deck A", "play", "on", a), at (2, "play_stop", "Deck B"), at (3, "cue_jump"),
            at (4, "play_stop", "") },
          { { 1, 10, a } } },
        { "out of order: the stop logged first still ends the clip",
          { at (5, "play_stop", "Deck A"), at (1, "play_start", "Deck A", "play", "on", a) }, { { 1, 5, a } } },
    };

    // Only Deck A's lane is compared in each case.
    for (const auto& c : cases)
        EXPECT_EQ (clipsOf (arrangementOf (c.events), 0), c.deckA) << c.name;

    // Clip numbers count up per lane.
    const auto doc = arrangementOf (cases[1].events);
    // The cue case cuts two clips, numbered _1 and _2 on the same lane.
    EXPECT_EQ (doc["lanes"][0]["clips"][1]["id"].toString(), "deck_a_clip_2");

    // Without a rate the take lasts 0 s: an open clip ends at 0, never before its start.
    const auto noRate = arrangementOf ({ at (2, "play_start", "Deck A", "play", "on", a) }, 10.0, 0.0);
    // With rate 0 the take lasts 0 s, so both the still-open song clip and the master reference
    // come out with a length of 0.
    EXPECT_EQ ((double) noRate["lanes"][0]["clips"][0]["endSeconds"], 0.0);
    EXPECT_EQ ((double) noRate["lanes"][0]["clips"][0]["durationSeconds"], 0.0);
    EXPECT_EQ ((double) noRate["lanes"][5]["clips"][0]["durationSeconds"], 0.0);
}
