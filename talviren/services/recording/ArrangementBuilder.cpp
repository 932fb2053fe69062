/*
 * Turns a take's events into two JSON trees built from reference-counted DynamicObjects: an event
 * log that lists every event plus the files of the take, and an arrangement of lanes. Both first
 * sort the events by sample. The arrangement sorts once and gives the same sorted list to every
 * helper. songClipsFor and micClipsFor pair start and stop events into clips, and
 * automationPointsFor matches events against the rule tables to fill automation lanes. Nothing is
 * kept between calls; each call builds fresh objects.
 */
#include "services/recording/ArrangementBuilder.h"

#include <algorithm>

// Written as the "schema" property of each root object, so a reader can tell the log and the
// arrangement apart.
const juce::String ArrangementBuilder::eventLogSchema ("KelvoraTalviren.performanceLog.v2");
const juce::String ArrangementBuilder::arrangementSchema ("KelvoraTalviren.arrangement.v2");

namespace
{
using Object = juce::DynamicObject::Ptr;

Object newObject()
{
    // The caller passes the object to a var with get(), and the var then holds its own reference,
    // so the object outlives this local Ptr.
    return new juce::DynamicObject();
}

double secondsOf (juce::int64 samples, double sampleRate)
{
    // A rate of zero, a negative rate or NaN gives 0 s rather than a division by zero; for
    // example, 96000 samples at 48000 Hz gives 2.0 s.
    return sampleRate > 0.0 ? (double) samples / sampleRate : 0.0;
}

/** A track_loaded event that names the deck's song: the full mix (loaded,
    or present when the take started). Stem lanes carry no song of their own. */
bool isFullMixLoad (const PerformanceEvent& event)
{
    return event.parameter == "Full" || event.parameter == "full_mix";
}

// One automation lane: its id, its display name, and the words compared against an event's
// parameter or type.
struct AutomationLaneRule
{
    const char* id;
    const char* name;
    std::initializer_list<const char*> words;
};

// Each rule yields one lane on every deck, even when no event matches it. Words may repeat across
// tables: "fx", "host_sync" and "beat_sync" events of a deck also land on the master lanes, which
// take events of every deck.
const AutomationLaneRule deckAutomation[] = {
    { "fader", "Channel Fader", { "fader" } },
    { "volume", "Trim/Gain", { "volume" } },
    { "pitch", "Pitch", { "pitch" } },
    { "tempo", "Tempo/BPM", { "bpm", "tempo_ratio", "tempo_interpretation" } },
    { "eq", "EQ", { "eq_low", "eq_mid", "eq_high" } },
    { "filter", "Filter", { "filter" } },
    { "loops_cues", "Cues + Loops", { "cue_jump", "cue", "loop", "loop_start", "loop_end" } },
    { "effects", "FX", { "fx", "key_lock", "live_key", "effect_toggle" } },
    { "sync", "Sync Changes", { "sync_mode", "beat_offset", "downbeat", "host_sync", "beat_sync", "sync_change" } },
};

// The only mic lane; it matches "mic_gain" events of any deck.
const AutomationLaneRule micAutomation[] = {
    { "volume", "Mic Volume", { "mic_gain" } },
};

const AutomationLaneRule masterAutomation[] = {
    { "crossfader", "Crossfader", { "crossfader" } },
    { "tempo", "Global Master Tempo", { "master_bpm", "host_sync", "beat_sync" } },
    { "fx", "Master FX", { "master_fx", "fx" } },
};

juce::StringArray wordsOf (const AutomationLaneRule& rule)
{
    // Copied into a StringArray so automationPointsFor can test membership with contains().
    juce::StringArray words;

    for (const auto* word : rule.words)
        words.add (word);

    return words;
}

/** A clip on a lane: start and end in seconds. */
Object clipObject (const juce::String& id, const juce::String& type, const juce::String& source,
                   const juce::String* renderedDeckAudio, double start, double end, bool editable)
{
    auto clip = newObject();
    clip->setProperty ("id", id);
    clip->setProperty ("type", type);
    clip->setProperty ("source", source);

    // Only deck song clips pass a rendered file; mic and master clips leave the property out
    // rather than writing it empty.
    if (renderedDeckAudio != nullptr)
        clip->setProperty ("renderedDeckAudio", *renderedDeckAudio);

    clip->setProperty ("startSeconds", start);
    clip->setProperty ("endSeconds", end);
    // An end before the start gives a duration of 0, not a negative one. This happens when a clip
    // still open at the end is closed at a take duration shorter than its start, for example a
    // start of 12 s in a 10 s take.
    clip->setProperty ("durationSeconds", juce::jmax (end - start, 0.0));
    clip->setProperty ("editable", editable);
    return clip;
}

Object laneObject (const juce::String& id, const juce::String& name, const juce::String& type,
                   const juce::String& renderedAudio, bool editable, const juce::Array<juce::var>& clips,
                   const juce::Array<juce::var>& automationLanes)
{
    auto lane = newObject();
    lane->setProperty ("id", id);
    lane->setProperty ("name", name);
    lane->setProperty ("type", type);
    // The lane's own render as a full path; for deck lanes this is the same file that each song
    // clip names in renderedDeckAudio.
    lane->setProperty ("renderedAudio", renderedAudio);
    lane->setProperty ("editable", editable);
    lane->setProperty ("clips", clips);
    lane->setProperty ("automationLanes", automationLanes);
    return lane;
}
} // namespace

//==============================================================================
std::vector<PerformanceEvent> ArrangementBuilder::inTimelineOrder (const std::vector<PerformanceEvent>& events)
{
    // Events arrive in the order they were accepted, which is not the order
    // they happened in when several threads log: clips are cut from a
    // chronological timeline.
    auto sorted = events;
    // A stable sort keeps events with the same sample in the order they were logged. The input
    // vector is copied and left untouched.
    std::stable_sort (sorted.begin(), sorted.end(),
                      [] (const PerformanceEvent& a, const PerformanceEvent& b) { return a.sample < b.sample; });
    return sorted;
}

juce::var ArrangementBuilder::buildEventLogJson (const std::vector<PerformanceEvent>& events,
                                                 juce::int64 durationSamples, double sampleRate,
                                                 const juce::File& masterAudio, const juce::File& micAudio,
                                                 const DeckFiles& deckAudio, const juce::File& arrangementFile) const
{
    juce::Array<juce::var> eventArray;

    for (const auto& event : inTimelineOrder (events))
    {
        auto item = newObject();
        // The sample is stored as a double, which is exact for any count below 2^53.
        item->setProperty ("sample", (double) event.sample);
        item->setProperty ("timeSeconds", event.timeSeconds);
        item->setProperty ("type", event.type);
        item->setProperty ("deck", event.deck);
        item->setProperty ("parameter", event.parameter);
        item->setProperty ("value", event.value);
        item->setProperty ("path", event.path);
        item->setProperty ("details", event.details);
        eventArray.add (item.get());
    }

    juce::Array<juce::var> decks;

    // One entry per deck index, in index order, so deckAudio[d] must be the file of the deck that
    // deckName(d) names.
    for (int d = 0; d < numDecks; ++d)
    {
        auto item = newObject();
        item->setProperty ("deck", EngineParameters::deckName (d));
        item->setProperty ("path", deckAudio[(size_t) d].getFullPathName());
        decks.add (item.get());
    }

    auto root = newObject();
    root->setProperty ("schema", eventLogSchema);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("durationSamples", (double) durationSamples);
    root->setProperty ("durationSeconds", secondsOf (durationSamples, sampleRate));
    root->setProperty ("masterAudio", masterAudio.getFullPathName());
    root->setProperty ("micAudio", micAudio.getFullPathName());
    root->setProperty ("deckAudio", decks);
    root->setProperty ("arrangement", arrangementFile.getFullPathName());
    root->setProperty ("events", eventArray);
    return root.get();
}

//==============================================================================
juce::Array<juce::var> ArrangementBuilder::automationPointsFor (const std::vector<PerformanceEvent>& events,
                                                                const juce::StringArray& names,
                                                                const juce::String& deck) const
{
    juce::Array<juce::var> points;

    for (const auto& event : events)
    {
        // An empty deck matches every deck; the mic and master lanes call it that way.
        if (deck.isNotEmpty() && event.deck != deck)
            continue;

        // An event whose parameter is empty can still match by type; for example, a "cue_jump"
        // event lands on the "loops_cues" lane.
        if (! names.contains (event.parameter) && ! names.contains (event.type))
            continue;

        auto point = newObject();
        point->setProperty ("timeSeconds", event.timeSeconds);
        point->setProperty ("sample", (double) event.sample);
        // Falls back to the type, so a point matched by type still names what it records.
        point->setProperty ("parameter", event.parameter.isNotEmpty() ? event.parameter : event.type);
        point->setProperty ("value", event.value);
        point->setProperty ("eventType", event.type);
        points.add (point.get());
    }

    return points;
}

void ArrangementBuilder::addAutomationLane (juce::Array<juce::var>& lanes, const juce::String& id,
                                            const juce::String& name, const juce::Array<juce::var>& points) const
{
    auto lane = newObject();
    lane->setProperty ("id", id);
    lane->setProperty ("name", name);
    lane->setProperty ("editable", true);
    // A lane with no points is still added, so every deck always carries all nine lanes in table
    // order.
    lane->setProperty ("placeholder", points.isEmpty());
    lane->setProperty ("points", points);
    lanes.add (lane.get());
}

juce::Array<juce::var> ArrangementBuilder::songClipsFor (const std::vector<PerformanceEvent>& events, int deck,
                                                         const juce::File& deckAudio, double durationSeconds) const
{
    const auto name = EngineParameters::deckName (deck);
    // A name such as "Deck A" becomes "deck_a", the same id that buildArrangementJson gives the
    // deck's lane.
    const auto laneId = name.replaceCharacter (' ', '_').toLowerCase();
    const auto rendered = deckAudio.getFullPathName();

    juce::Array<juce::var> clips;
    // Carries over from clip to clip: the latest full-mix load or play_start path is used, and it
    // stays empty if neither ever set it.
    juce::String source;
    bool open = false;
    double start = 0.0;

    const auto close = [&] (double end)
    {
        // Clips are numbered from 1 by the count so far; the third clip of "Deck A" is
        // "deck_a_clip_3".
        clips.add (clipObject (laneId + "_clip_" + juce::String (clips.size() + 1), "song_clip", source,
                               &rendered, start, end, true).get());
        open = false;
    };

    for (const auto& event : events)
    {
        if (event.deck != name)
            continue;

        if (event.type == "track_loaded")
        {
            // Stem loads are skipped, so loading a stem after the mix does not change the song
            // that clips name.
            if (event.path.isNotEmpty() && isFullMixLoad (event))
                source = event.path;
        }
        else if (event.type == "play_start")
        {
            // A second play_start while a clip is open is ignored, and the clip keeps its first
            // start and source.
            if (! open)
            {
                open = true;
                start = event.timeSeconds;

                if (event.path.isNotEmpty())
                    source = event.path;
            }
        }
        else if (event.type == "play_stop" || event.type == "cue_jump")
        {
            // A stop or cue jump while nothing plays is ignored. For example, play at 10 s, a cue
            // jump at 25 s and a stop at 40 s give clips from 10 to 25 s and from 25 to 40 s, both
            // with the same source.
            if (open)
            {
                close (event.timeSeconds);

                // A cue jump while playing starts the next clip at once.
                if (event.type == "cue_jump")
                {
                    open = true;
                    start = event.timeSeconds;
                }
            }
        }
    }

    // A deck still playing when the events run out is closed at the take's duration.
    if (open)
        close (durationSeconds);

    return clips;
}

juce::Array<juce::var> ArrangementBuilder::micClipsFor (const std::vector<PerformanceEvent>& events,
                                                        const juce::File& micAudio, double durationSeconds) const
{
    const auto source = micAudio.getFullPathName();
    juce::Array<juce::var> clips;
    bool open = false;
    double start = 0.0;

    const auto close = [&] (double end)
    {
        clips.add (clipObject ("mic_clip_" + juce::String (clips.size() + 1), "mic_clip", source, nullptr, start,
                               end, true).get());
        open = false;
    };

    for (const auto& event : events)
    {
        // Mic events of any deck pair up in timeline order. Repeated starts and stray stops are
        // ignored, so each clip runs from the first mic_start to the next mic_stop.
        if (event.type == "mic_start" && ! open)
        {
            open = true;
            start = event.timeSeconds;
        }
        else if (event.type == "mic_stop" && open)
        {
            close (event.timeSeconds);
        }
    }

    if (open)
        close (durationSeconds);

    return clips;
}

juce::var ArrangementBuilder::buildArrangementJson (const std::vector<PerformanceEvent>& unordered,
                                                    juce::int64 durationSamples, double sampleRate,
                                                    const juce::File& masterAudio, const juce::File& micAudio,
                                                    const DeckFiles& deckAudio, const juce::File& eventLogFile) const
{
    // Sorted once here; the clip builders pair start and stop events by walking this list, so they
    // depend on its chronological order.
    const auto events = inTimelineOrder (unordered);
    const auto duration = secondsOf (durationSamples, sampleRate);
    juce::Array<juce::var> lanes;

    for (int d = 0; d < numDecks; ++d)
    {
        const auto name = EngineParameters::deckName (d);
        // songClipsFor takes the index and derives the same deck name itself.
        const auto clips = songClipsFor (events, d, deckAudio[(size_t) d], duration);
        juce::Array<juce::var> automation;

        for (const auto& rule : deckAutomation)
            addAutomationLane (automation, rule.id, rule.name, automationPointsFor (events, wordsOf (rule), name));

        lanes.add (laneObject (name.replaceCharacter (' ', '_').toLowerCase(), name, "deck_lane",
                               deckAudio[(size_t) d].getFullPathName(), true, clips, automation).get());
    }

    {
        juce::Array<juce::var> automation;

        for (const auto& rule : micAutomation)
            addAutomationLane (automation, rule.id, rule.name, automationPointsFor (events, wordsOf (rule), {}));

        lanes.add (laneObject ("mic", "Mic / Vocal", "mic_lane", micAudio.getFullPathName(), true,
                               micClipsFor (events, micAudio, duration), automation).get());
    }

    {
        juce::Array<juce::var> clips;
        // The master clip always spans the whole take and is not editable, unlike every other
        // clip.
        clips.add (clipObject ("master_reference_clip", "master_reference", masterAudio.getFullPathName(), nullptr,
                               0.0, duration, false).get());

        juce::Array<juce::var> automation;

        for (const auto& rule : masterAutomation)
            addAutomationLane (automation, rule.id, rule.name, automationPointsFor (events, wordsOf (rule), {}));

        lanes.add (laneObject ("master_reference", "Master Output", "master_reference_lane",
                               masterAudio.getFullPathName(), false, clips, automation).get());
    }

    {
        // Unlike the other lanes, this one has no renderedAudio property.
        auto placeholder = newObject();
        placeholder->setProperty ("id", "add_new_track");
        placeholder->setProperty ("name", "Add New Track");
        placeholder->setProperty ("type", "placeholder_lane");
        placeholder->setProperty ("editable", true);
        placeholder->setProperty ("placeholder", true);
        placeholder->setProperty ("clips", juce::Array<juce::var>());
        placeholder->setProperty ("automationLanes", juce::Array<juce::var>());
        lanes.add (placeholder.get());
    }

    auto root = newObject();
    root->setProperty ("schema", arrangementSchema);
    root->setProperty ("durationSamples", (double) durationSamples);
    root->setProperty ("durationSeconds", duration);
    root->setProperty ("sampleRate", sampleRate);
    root->setProperty ("masterAudio", masterAudio.getFullPathName());
    root->setProperty ("micAudio", micAudio.getFullPathName());
    root->setProperty ("eventLog", eventLogFile.getFullPathName());
    // A fixed text, the same for every take.
    root->setProperty ("editGoal", "Live 4-deck DJ set converted into DAW-style lanes with deck/mic/master renders, "
                                   "clips, cues, loops, and automation.");
    root->setProperty ("lanes", lanes);
    return root.get();
}
