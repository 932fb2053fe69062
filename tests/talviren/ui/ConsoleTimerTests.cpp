// The console timer's texts: the transport line, each deck's key text and
// status line for given analyses, parameters and transport snapshots, the
// stems line for given stem statuses, and what one tick writes into the
// console (whole texts as tooltips, what fits as label text).

#include "talviren/support/ConsoleTestSupport.h"
#include "talviren/support/DeckTestSupport.h"

#include "ui/ConsoleStatusText.h"

#include <gtest/gtest.h>

namespace
{
using Text = ConsoleStatusText;
using TalvirenTest::setPlain;

// The literals passed here hold multi-byte characters, and fromUTF8 reads them as UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// These are the exact separators the console texts use. bullet and arrow carry spaces on both
// sides.
const juce::String bullet = utf8 (" \xe2\x80\xa2 ");
const juce::String arrow = utf8 (" \xe2\x86\x92 ");
// The suffix a key text gets while live key listening is on and no live result has arrived.
const juce::String listening = utf8 (" \xe2\x80\xa2 live listening\xe2\x80\xa6");

/** A console text written with ASCII stand-ins: " * " for the bullet
    separator, "->" for the arrow and "..." for the ellipsis. */
juce::String words (const char* text)
{
    // The " * " replacement comes first, and none of the three replacements produces text another
    // one matches. "->" becomes an arrow without spaces, as in "120.0->124.0 BPM". A spaced arrow,
    // as after a key, is written " -> " in the expected text.
    return juce::String (text).replace (" * ", bullet).replace ("->", utf8 ("\xe2\x86\x92")).replace ("...", utf8 ("\xe2\x80\xa6"));
}

/** A host whose play head reports what the test sets. */
struct HostPlayHead final : juce::AudioPlayHead
{
    // The info is returned by value on each call, so a test can change the tempo or play state
    // between blocks just by writing to info.
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// key counts from C, so 0 is C and 9 is A. The other fields keep their defaults, so the analysis
// has no tempo, beats or onsets.
TrackAnalysis keyed (int key, bool minor, float confidence)
{
    TrackAnalysis analysis;
    analysis.key = key;
    analysis.minor = minor;
    analysis.keyConfidence = confidence;
    return analysis;
}

/** A deck's inputs with the parameters and transport its block plans
    with: what the audio thread reads and plays to. */
struct Inputs : Text::DeckInputs
{
    // keyTarget is 0 for no target, and 1 upward name keys from C: target 1 is C and target 10 is
    // A, as the key text cases show.
    int keyTarget = 0;
    float pitch = 0.0f;
    bool keyLock = false;
    bool liveSwitch = false;
    // A length of 0 samples means no track, which is how the empty-deck cases plan.
    double planLength = 0.0;
    double planRate = 44100.0;
    float sourceBpm = 120.0f;
    float beatOffset = 0.0f;
    float downbeat = 0.0f;
    // tempoInterpretation 0, 1 and 2 are normal, half-time and double-time. syncMode 0 to 3 are
    // Strict, Groove, Anchor and Free Drift. Both are converted by tempoInterpretationOf and
    // syncModeOf.
    int tempoInterpretation = 0;
    int syncMode = 0;
    // The snapshot holds the master tempo, the playing flag and a third value. The cases write it
    // as { 124.0, true, 17.5 }.
    TransportSync::Snapshot transport;
    bool beatSync = false;
};

/** Inputs of a deck whose full mix has @p analysis and whose key shows from it. */
Inputs deckWith (const TrackAnalysis& analysis)
{
    // Both analyses are the same, and the plan is one minute long: 44100 × 60 = 2,646,000 samples.
    Inputs in;
    in.shownAnalysis = analysis;
    in.fullMixAnalysis = analysis;
    in.planLength = 44100.0 * 60.0;
    return in;
}

/** The console's inputs once the audio thread has planned a block of @p in
    and published it: a numbers-only plan, as the block makes it. */
Text::DeckInputs published (const Inputs& in, const WarpEngine& warp)
{
    // The grid comes from the full mix analysis, while the key shift below comes from the shown
    // analysis. A live key result therefore moves the shift without changing the beat grid.
    const auto grid = BeatSyncEngine::makeGridView (in.fullMixAnalysis, in.sourceBpm, in.beatOffset, in.downbeat,
                                                    BeatSyncEngine::tempoInterpretationOf (in.tempoInterpretation),
                                                    BeatSyncEngine::syncModeOf (in.syncMode));
    // Take A minor at 78% with target 1, which is C: the shift is +3. With a manual pitch of -12,
    // the plan gets -9 semitones.
    const auto shift = MainPluginProcessor::keyShiftFor (in.keyTarget, in.shownAnalysis.key, in.shownAnalysis.keyConfidence);
    const auto plan = warp.makePlan (in.transport, grid, in.planRate, in.planLength, (float) shift + in.pitch, in.keyLock,
                                     in.beatSync);

    // These parameters go into the plan status, so the key text reads the same target, pitch and
    // lock the plan was made with.
    DeckBlockParameters parameters;
    parameters.keyTarget = in.keyTarget;
    parameters.pitch = in.pitch;
    parameters.keyLock = in.keyLock;
    parameters.liveKey = in.liveSwitch;

    // Copying slices off the fields only Inputs has, keeping the DeckInputs part; the plan is then
    // replaced with the one just made.
    Text::DeckInputs out = in;
    out.plan = DeckPlanStatus::of (plan, grid.tempoInterpretation, parameters);
    return out;
}

} // namespace

// The tempo shows with one decimal. The second argument, not the snapshot's own flag, decides
// "host playing" or "host stopped".
TEST (ConsoleTimer, TransportText)
{
    // The tempo of the block played, and the host's state.
    EXPECT_EQ (Text::transportText ({ 124.0, true, 3.0 }, false), "124.0 BPM" + bullet + "host stopped");
    // 87.25 shows as 87.2, so an exact tie at the second decimal does not round up here.
    EXPECT_EQ (Text::transportText ({ 87.25, true, 0.0 }, true), "87.2 BPM" + bullet + "host playing");
}

TEST (ConsoleTimer, HeaderAndDeckLinesShowTheTransportTheAudioPlayed)
{
    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    auto& deckA = e.deckControls[0].deckStatusLabel;
    // The processor is prepared before any processBlock, since tick() plays 512-sample blocks at
    // 44100.
    p.prepareToPlay (44100.0, 512);

    HostPlayHead host;
    p.setPlayHead (&host);
    // Deck A's source tempo is 120 and it is playing, so every tempo ratio below is the leading
    // tempo divided by 120.
    setPlain (p, "deckABpm", 120.0f);
    setPlain (p, "deckAPlay", 1.0f);

    // Each tick plays one silent block and then runs the timer, so the labels show what that block
    // played.
    const auto tick = [&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        e.timerCallback();
    };

    struct Case { const char* name; bool hostPlays; double hostBpm; float masterBpm; const char* header; const char* tempos; const char* ratio; };
    // Worked ratios: 124 / 120 = 1.0333 gives x1.033, 90 / 120 gives x0.750 and 128 / 120 = 1.0667
    // gives x1.067. When the host plays, its 128 leads even with the master at 90. Once the host
    // stops, the master's 124 leads again.
    const Case cases[] = {
        // A standalone application's host never plays: the master tempo leads.
        { "master 124, no host", false, 120.0, 124.0f, "124.0 BPM", "120.0\xe2\x86\x92" "124.0 BPM", "tempo x1.033" },
        { "master 90, no host", false, 120.0, 90.0f, "90.0 BPM", "120.0\xe2\x86\x92" "90.0 BPM", "tempo x0.750" },
        { "host playing at 128", true, 128.0, 90.0f, "128.0 BPM", "120.0\xe2\x86\x92" "128.0 BPM", "tempo x1.067" },
        { "host stopped again", false, 128.0, 124.0f, "124.0 BPM", "120.0\xe2\x86\x92" "124.0 BPM", "tempo x1.033" },
    };

    for (const auto& c : cases)
    {
        // The host's play head is written before the block, so the processor reads these values
        // during that block.
        host.info.setBpm (c.hostBpm);
        host.info.setIsPlaying (c.hostPlays);
        setPlain (p, "masterBpm", c.masterBpm);
        tick();

        EXPECT_EQ (e.transportLabel.getText(), juce::String (c.header) + bullet + (c.hostPlays ? "host playing" : "host stopped")) << c.name;
        // The tooltip holds the whole line; the label text may be shortened to fit.
        EXPECT_TRUE (deckA.getTooltip().contains (utf8 (c.tempos))) << c.name << ": " << deckA.getTooltip();
        EXPECT_TRUE (deckA.getTooltip().contains (c.ratio)) << c.name << ": " << deckA.getTooltip();
    }

    // The play head is a local of this test, so the processor must not keep pointing at it after
    // the test ends.
    p.setPlayHead (nullptr);
}

// Key texts and key shifts come from the inputs alone. The plan fields are set directly, with no
// engine involved.
TEST (ConsoleTimer, KeyTexts)
{
    struct Case
    {
        const char* name;
        TrackAnalysis shown;
        int keyTarget;
        float pitch;
        bool keyLock, liveSwitch, liveValid;
        juce::String expected;
        int shift;
    };

    const auto unknown = TrackAnalysis();
    // Worked shifts: A to C is +3, and from C up to F#/Gb is +6. F#/Gb to C is -6, B to C is +1
    // and C to B is -1, so the shift takes the shorter way round the twelve keys. Confidence
    // rounds half up, so 12.5% shows as 13%. A confidence of 0 counts as no key, and with no key
    // the target moves nothing. A pitch of exactly 0.01 shows no manual part, while 0.02 shows "+
    // manual 0.0 st". A valid live result shows as "Live key:" without the listening suffix.
    const Case cases[] = {
        { "empty deck", unknown, 0, 0.0f, false, false, false, "Key: unknown", 0 },
        { "analysed", keyed (9, true, 0.78f), 0, 0.0f, false, false, false, "Key: A minor (78%)", 0 },
        { "target", keyed (9, true, 0.78f), 1, 0.0f, false, false, false, "Key: A minor (78%)" + arrow + "C (+3 st)", 3 },
        { "target equal to the key", keyed (9, false, 0.5f), 10, 0.0f, false, false, false, "Key: A major (50%)" + arrow + "A (+0 st)", 0 },
        { "C to F#/Gb", keyed (0, false, 0.9f), 7, 0.0f, false, false, false, "Key: C major (90%)" + arrow + "F#/Gb (+6 st)", 6 },
        { "F#/Gb to C", keyed (6, false, 0.9f), 1, 0.0f, false, false, false, "Key: F#/Gb major (90%)" + arrow + "C (-6 st)", -6 },
        { "B to C", keyed (11, false, 0.9f), 1, 0.0f, false, false, false, "Key: B major (90%)" + arrow + "C (+1 st)", 1 },
        { "C to B", keyed (0, false, 0.9f), 12, 0.0f, false, false, false, "Key: C major (90%)" + arrow + "B (-1 st)", -1 },
        { "a half percent rounds up", keyed (2, true, 0.125f), 0, 0.0f, false, false, false, "Key: D minor (13%)", 0 },
        { "another half percent", keyed (2, true, 0.625f), 0, 0.0f, false, false, false, "Key: D minor (63%)", 0 },
        { "target without a key", unknown, 5, 0.0f, false, false, false, "Key: unknown", 0 },
        { "no confidence is no key", keyed (4, false, 0.0f), 5, 0.0f, false, false, false, "Key: unknown", 0 },
        { "pitch exactly 0.01", unknown, 0, 0.01f, false, false, false, "Key: unknown", 0 },
        { "pitch 0.02", unknown, 0, 0.02f, false, false, false, "Key: unknown + manual 0.0 st", 0 },
        { "pitch -2", keyed (9, true, 0.78f), 1, -2.0f, false, false, false,
          "Key: A minor (78%)" + arrow + "C (+3 st) + manual -2.0 st", 3 },
        { "key lock", unknown, 0, 0.0f, true, false, false, "Key: unknown" + bullet + "preserve requested", 0 },
        { "live before a result", keyed (9, true, 0.78f), 0, 0.0f, false, true, false, "Key: A minor (78%)" + listening, 0 },
        { "live without any key", unknown, 0, 0.0f, true, true, false, "Key: unknown" + bullet + "preserve requested" + listening, 0 },
        { "live result", keyed (4, false, 0.6f), 0, 0.0f, false, true, true, "Live key: E major (60%)", 0 },
        { "everything", keyed (10, true, 1.0f), 2, -12.0f, true, true, true,
          "Live key: A#/Bb minor (100%)" + arrow + "C#/Db (+3 st) + manual -12.0 st" + bullet + "preserve requested", 3 },
    };

    for (const auto& c : cases)
    {
        // Only the shown analysis and the plan's key fields matter to keyText and keyShift, so the
        // rest stay at their defaults.
        Text::DeckInputs in;
        in.shownAnalysis = c.shown;
        in.plan.keyTarget = c.keyTarget;
        in.plan.pitch = c.pitch;
        in.plan.keyLock = c.keyLock;
        in.plan.liveKey = c.liveSwitch;
        in.liveResultValid = c.liveValid;

        EXPECT_EQ (Text::keyText (in), c.expected) << c.name;
        EXPECT_EQ (Text::keyShift (in), c.shift) << c.name;
    }
}

// A deck's full status line is checked whole, and its shortened form is checked against the deck
// label's real size.
TEST (ConsoleTimer, DeckStatusLinesAndTheirShortForms)
{
    ConsoleTest::Console console;
    auto& label = console->deckControls[0].deckStatusLabel;
    const auto& warp = console.processor.warpEngine;
    // fits measures with the deck status label itself, so each shortened form is exactly what that
    // label can hold.
    const auto fits = [&] (const juce::String& text) { return ConsoleTest::labelFits (label, text); };

    // These counts show in the line as "512 beats" and "37 anchors", since the onset count is
    // shown as anchors.
    auto analysed = deckWith (keyed (9, true, 0.78f));
    analysed.fullMixAnalysis.bpm = 124.0f;
    analysed.fullMixAnalysis.beats.assign (512, 0.0);
    analysed.fullMixAnalysis.onsets.assign (37, 0.0);
    analysed.sourceBpm = 124.0f;
    analysed.keyTarget = 1;
    analysed.keyLock = true;

    // This deck plays half-time in Anchor Sync against a host at 126. The source 124 becomes 62,
    // and 126 / 62 = 2.032 gives x2.032.
    auto playing = analysed;
    playing.transport = { 126.0, true, 17.5 };
    playing.beatSync = true;
    playing.syncMode = 2;
    playing.tempoInterpretation = 1;

    // The longest texts each part can take.
    auto longest = deckWith (keyed (10, true, 1.0f));
    longest.liveSwitch = longest.liveResultValid = true;
    longest.keyTarget = 2;
    longest.pitch = -12.0f;
    longest.keyLock = true;
    longest.fullMixAnalysis.bpm = 240.0f;
    longest.fullMixAnalysis.beats.assign (2400, 0.0);
    longest.fullMixAnalysis.onsets.assign (256, 0.0);
    longest.sourceBpm = 240.0f;
    longest.tempoInterpretation = 2;
    longest.syncMode = 1;
    longest.transport = { 240.0, true, 10.0 };
    longest.beatSync = true;

    // Live listening is on but no result has come. The shown key C#/Db minor with target 2, also
    // C#/Db, gives +0, so the plan pitch is the manual -12 alone.
    auto listeningAndLocked = longest;
    listeningAndLocked.liveResultValid = false;
    listeningAndLocked.shownAnalysis = keyed (1, true, 1.0f);

    // This analysis has no tempo, beats or onsets. The plan falls back to the default source of
    // 120, and no analysis parts follow.
    auto noTempo = deckWith (keyed (3, false, 0.4f));

    struct Case { const char* name; Inputs in; const char* full; };
    // A full line runs: key text, then "Warp:" with the playback parts, then tempo, pitch, warp
    // mode and backend, then the playback parts again, then any analysis parts. Worked example:
    // the analysed deck at 124 against 120 gives 120 / 124 = 0.9677, shown as x0.968.
    const Case cases[] = {
        { "empty deck", Inputs(),
          "Key: unknown * Warp: Strict Sync * 120.0->120.0 BPM * normal * armed * tempo x1.000 * pitch +0.00 st * resample * backend: Rubber Band R3 * Strict Sync * 120.0->120.0 BPM * normal * armed" },
        { "analysed", analysed,
          "Key: A minor (78%) -> C (+3 st) * preserve requested * Warp: Strict Sync * 124.0->120.0 BPM * normal * armed * tempo x0.968 * pitch +3.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Strict Sync * 124.0->120.0 BPM * normal * armed * detected 124.0 * 512 beats * 37 anchors" },
        { "playing, beat-synced", playing,
          "Key: A minor (78%) -> C (+3 st) * preserve requested * Warp: Anchor Sync * 62.0->126.0 BPM * half-time * grid-locked * tempo x2.032 * pitch +3.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Anchor Sync * 62.0->126.0 BPM * half-time * grid-locked * detected 124.0 * 512 beats * 37 anchors" },
        { "longest", longest,
          "Live key: A#/Bb minor (100%) -> C#/Db (+3 st) + manual -12.0 st * preserve requested * Warp: Groove Sync * 240.0->240.0 BPM * double-time * grid-locked * tempo x1.000 * pitch -9.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Groove Sync * 240.0->240.0 BPM * double-time * grid-locked * detected 240.0 * 2400 beats * 256 anchors" },
        { "listening", listeningAndLocked,
          "Key: C#/Db minor (100%) -> C#/Db (+0 st) + manual -12.0 st * preserve requested * live listening... * Warp: Groove Sync * 240.0->240.0 BPM * double-time * grid-locked * tempo x1.000 * pitch -12.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Groove Sync * 240.0->240.0 BPM * double-time * grid-locked * detected 240.0 * 2400 beats * 256 anchors" },
        { "no tempo found", noTempo,
          "Key: D#/Eb major (40%) * Warp: Strict Sync * 120.0->120.0 BPM * normal * armed * tempo x1.000 * pitch +0.00 st * resample * backend: Rubber Band R3 * Strict Sync * 120.0->120.0 BPM * normal * armed" },
    };

    for (const auto& [name, in, full] : cases)
    {
        const auto line = Text::deckStatus (published (in, warp), warp);
        EXPECT_EQ (line.full, words (full)) << name;

        // The short form: the key text whole, then parts of the line in
        // their order, never the playback status a second time.
        const auto shown = line.shortened (fits);
        EXPECT_TRUE (fits (shown)) << name << ": " << shown;
        // The key text is never cut; the short form always begins with it whole.
        EXPECT_TRUE (shown.startsWith (Text::keyText (published (in, warp)))) << name;

        int from = 0;

        // Each part after "Warp: " must appear in the full line at or after the previous part's
        // position, so the parts keep their order. Because from only moves forward, a part that
        // appears twice still matches.
        for (const auto& part : juce::StringArray::fromTokens (shown.fromFirstOccurrenceOf ("Warp: ", false, false), utf8 ("\xe2\x80\xa2"), {}))
        {
            const auto at = line.full.indexOf (from, part.trim());
            EXPECT_GE (at, 0) << name << ": " << part;
            from = juce::jmax (from, at);
        }
    }

    // No analysis parts without a tempo, beats or onsets.
    EXPECT_FALSE (Text::deckStatus (published (noTempo, warp), warp).full.contains ("detected"));
    EXPECT_FALSE (Text::deckStatus (published (noTempo, warp), warp).full.contains ("beats"));
    // An analysed deck ends with exactly three analysis parts, in this order.
    EXPECT_TRUE (Text::deckStatus (published (analysed, warp), warp).full.endsWith (bullet + "detected 124.0" + bullet + "512 beats" + bullet + "37 anchors"));

    // An ordinary deck loses only the backend and a count; the sync state stays.
    const auto ordinary = Text::deckStatus (published (analysed, warp), warp).shortened (fits);
    EXPECT_TRUE (ordinary.contains ("armed")) << ordinary;
    EXPECT_TRUE (ordinary.contains ("tempo x0.968")) << ordinary;
    EXPECT_FALSE (ordinary.contains ("backend")) << ordinary;

    // An empty deck fits whole but for the repeated playback status.
    const auto empty = Text::deckStatus (published (Inputs(), warp), warp);
    // join(0) equals the full line minus its trailing repeat of the playback status, as the next
    // check builds it, and the empty deck's short form is exactly that.
    EXPECT_EQ (empty.shortened (fits), empty.join (0));
    EXPECT_EQ (empty.join (0), "Key: unknown" + bullet + empty.full.fromFirstOccurrenceOf (bullet, false, false).upToLastOccurrenceOf (bullet + "Strict Sync", false, false));

    // The key shift moves the warp plan; without a key only the manual pitch does.
    auto withoutKey = Inputs();
    withoutKey.keyTarget = 4;
    withoutKey.pitch = -2.0f;
    EXPECT_TRUE (Text::deckStatus (published (withoutKey, warp), warp).full.contains ("pitch -2.00 st"));
    EXPECT_TRUE (Text::deckStatus (published (analysed, warp), warp).full.contains ("pitch +3.00 st"));
}

// Only the playback parts are checked here, for plans made straight from a grid with no analysis.
TEST (ConsoleTimer, PlaybackStatusWords)
{
    // The words of a plan the engine made: sync mode, tempos, interpretation, sync state.
    using TI = BeatSyncEngine::TempoInterpretation;
    using Mode = BeatSyncEngine::SyncMode;
    const WarpEngine warp;
    const double minute = 60.0 * 44100.0;

    struct Case { const char* name; float sourceBpm; TI interpretation; Mode mode; double masterBpm; bool playing; bool beatSync; double length; const char* status; };
    // Half-time of 128 is 64, and double-time of 200 clamps to 240. Stopped, or beat sync off,
    // reads "armed" even in a sync mode, and Free Drift reads "tempo drift". A NaN source and a
    // 0.5 master tempo both become 120. A one-sample track reads "tempo drift" even with beat sync
    // on.
    const Case cases[] = {
        { "half-time against 124", 128.0f, TI::halfTime, Mode::strict, 124.0, true, true, minute, "Strict Sync * 64.0->124.0 BPM * half-time * grid-locked" },
        { "double-time clamps to 240", 200.0f, TI::doubleTime, Mode::groove, 120.0, true, true, minute, "Groove Sync * 240.0->120.0 BPM * double-time * grid-locked" },
        { "ratio clamps to 0.25", 240.0f, TI::normal, Mode::strict, 30.0, true, true, minute, "Strict Sync * 240.0->30.0 BPM * normal * grid-locked" },
        { "transport stopped", 128.0f, TI::normal, Mode::anchor, 124.0, false, true, minute, "Anchor Sync * 128.0->124.0 BPM * normal * armed" },
        { "free drift", 128.0f, TI::normal, Mode::freeDrift, 124.0, true, true, minute, "Free Drift * 128.0->124.0 BPM * normal * tempo drift" },
        { "no beat sync", 120.0f, TI::normal, Mode::strict, 120.0, true, false, minute, "Strict Sync * 120.0->120.0 BPM * normal * armed" },
        { "unusable tempi become 120", NAN, TI::normal, Mode::strict, 0.5, true, true, minute, "Strict Sync * 120.0->120.0 BPM * normal * grid-locked" },
        { "one-sample track", 120.0f, TI::normal, Mode::strict, 120.0, true, true, 1.0, "Strict Sync * 120.0->120.0 BPM * normal * tempo drift" },
    };

    for (const auto& c : cases)
    {
        // The analysis is empty, so the grid rests only on the given source tempo, interpretation
        // and mode.
        const auto grid = BeatSyncEngine::makeGrid ({}, c.sourceBpm, 0.0f, 0.0f, c.interpretation, c.mode);
        const auto plan = warp.makePlan ({ c.masterBpm, c.playing, 3.0 }, grid, 44100.0, c.length, 0.0f, false, c.beatSync);
        // Default parameters are passed, since the playback parts do not read the key fields.
        const auto status = DeckPlanStatus::of (plan, grid.tempoInterpretation, {});
        EXPECT_EQ (Text::playbackParts (status).joinIntoString (bullet), words (c.status)) << c.name;
    }

    // A record with a mode the engine never plans has no mode name.
    DeckPlanStatus unknownMode;
    unknownMode.syncMode = 7;
    EXPECT_EQ (Text::playbackParts (unknownMode)[0], "");
}

// The warp details are checked, where index 2 is the warp mode words and index 3 is the backend
// text.
TEST (ConsoleTimer, WarpDetailWords)
{
    WarpEngine warp;
    const auto gridAt = [] (float sourceBpm)
    {
        return BeatSyncEngine::makeGrid ({}, sourceBpm, 0.0f, 0.0f, BeatSyncEngine::TempoInterpretation::normal,
                                         BeatSyncEngine::SyncMode::strict);
    };
    const auto statusOf = [&] (double masterBpm, float sourceBpm, float semitones, bool keyLock)
    {
        DeckBlockParameters parameters;
        parameters.keyLock = keyLock;
        // keyLock goes into both the plan and the parameters, so the details see the same lock the
        // plan was made with.
        const auto plan = warp.makePlan ({ masterBpm, true, 0.0 }, gridAt (sourceBpm), 44100.0, 44100.0 * 60, semitones, keyLock, false);
        return DeckPlanStatus::of (plan, 0, parameters);
    };

    struct Case { const char* name; double masterBpm; float sourceBpm; float semitones; bool keyLock; const char* mode; };
    // A tempo change with no pitch and no lock reads "resample fallback"; with the lock it reads
    // "Rubber Band key-lock", and "+ pitch" is added when semitones are set. With no change, a
    // lock reads "granular key-lock ready". 30 semitones clamp to 24 but still count as a change.
    // A pitch of -0.0005 counts as no change, and so does the ratio 119.94 / 120 = 0.9995.
    const Case cases[] = {
        { "tempo change without key lock", 124.0, 128.0f, 0.0f, false, "resample fallback" },
        { "tempo change with key lock", 124.0, 128.0f, 0.0f, true, "Rubber Band key-lock" },
        { "tempo and pitch with key lock", 124.0, 128.0f, 2.0f, true, "Rubber Band key-lock + pitch" },
        { "unchanged, key lock requested", 120.0, 120.0f, 0.0f, true, "granular key-lock ready" },
        { "unchanged", 120.0, 120.0f, 0.0f, false, "resample" },
        { "semitones clamp to 24", 120.0, 120.0f, 30.0f, false, "resample fallback" },
        { "tiny pitch counts as unchanged", 120.0, 120.0f, -0.0005f, true, "granular key-lock ready" },
        { "tiny ratio counts as unchanged", 119.94, 120.0f, 0.0f, false, "resample" },
        { "low extreme", 40.0, 160.0f, -24.0f, true, "Rubber Band key-lock + pitch" },
    };

    for (const auto& c : cases)
    {
        // The backend name comes from the engine, so the backend text follows whatever backend the
        // engine reports.
        const auto details = Text::warpDetails (statusOf (c.masterBpm, c.sourceBpm, c.semitones, c.keyLock), warp.backendInfo.name);
        EXPECT_EQ (details[2], c.mode) << c.name;
        EXPECT_EQ (details[3], "backend: Rubber Band R3") << c.name;
    }

    // The warp summary as a deck's line shows it.
    Text::DeckInputs in;
    // 124 / 128 = 0.96875, shown as x0.969.
    in.plan = statusOf (124.0, 128.0f, 0.0f, false);
    const auto status = words ("Strict Sync * 128.0->124.0 BPM * normal * armed");
    EXPECT_TRUE (Text::deckStatus (in, warp).full.contains ("Warp: " + status + words (" * tempo x0.969 * pitch +0.00 st * resample fallback * backend: Rubber Band R3 * ") + status));

    in.plan = statusOf (124.0, 128.0f, -3.0f, true);
    EXPECT_TRUE (Text::deckStatus (in, warp).full.contains (words (" * pitch -3.00 st * Rubber Band key-lock + pitch")));

    // A negative zero still reads as +0.00.
    in.plan = statusOf (120.0, 120.0f, -0.0f, false);
    EXPECT_TRUE (Text::deckStatus (in, warp).full.contains ("pitch +0.00 st"));

    // Without a time-stretch backend the line names none.
    warp.backend.reset();
    warp.prepare (44100.0, 512, 2);
    EXPECT_TRUE (Text::deckStatus (in, warp).full.contains (words ("backend: No time-stretch backend * Strict Sync")));
}

// Full lines are built through published(), so the key shift, the clamps and the grid all come
// from the engine as the audio thread would plan them.
TEST (ConsoleTimer, DeckStatusLineTexts)
{
    // Whole lines for plans the engine makes: every sync mode, interpretation
    // and sync state, every warp mode, key texts with and without a live key.
    const TrackAnalysis none;
    // 16 beats half a second apart at 44100, and 5 onsets, which show as "16 beats" and "5
    // anchors".
    const auto analysed = [&]
    {
        auto a = keyed (9, true, 0.78f);
        a.bpm = 124.0f;
        for (int i = 0; i < 16; ++i)
            a.beats.push_back (i * 22050.0 + 100.0);
        for (int i = 0; i < 5; ++i)
            a.onsets.push_back (i * 11025.0 + 50.0);
        return a;
    }();
    const auto noTempo = keyed (3, false, 0.4f);
    // Beats with no tempo give only a "8 beats" part, with no detected tempo and no anchors.
    const auto beatsOnly = [&]
    {
        TrackAnalysis a;
        for (int i = 0; i < 8; ++i)
            a.beats.push_back (i * 22050.0 + 100.0);
        return a;
    }();

    // noTempoHost's 0.5 BPM cannot be used and becomes 120. fastBehind plays at 240, with its
    // third value below zero.
    const TransportSync::Snapshot stopped { 120.0, false, 0.0 }, playing { 124.0, true, 17.5 }, noTempoHost { 0.5, true, 3.0 },
        fastBehind { 240.0, true, -7.25 };

    // live: 0 off, 1 on before a result, 2 on with the result E major (60%).
    struct Case { const char* name; const TrackAnalysis* analysis; int syncMode; int interpretation; float sourceBpm; bool keyLock;
                  float pitch; int keyTarget; TransportSync::Snapshot transport; bool beatSync; int live; const char* full; };
    // Worked examples: double-time 200 clamps to 240, and 124 / 240 = 0.517. Target 7, F#/Gb, from
    // A is -3, and with a manual -2 the plan pitch is -5.00. Half-time 124 is 62, and 240 / 62 =
    // 3.871. Target 12, B, from A is +2. A manual 0.015 shows as "manual 0.0 st" but as +0.01 in
    // the plan. A manual 30 shows as 30.0 while the plan clamps it to +24.00.
    const Case cases[] = {
        { "empty deck", &none, 0, 0, 120.0f, false, 0.0f, 0, stopped, false, 0,
          "Key: unknown * Warp: Strict Sync * 120.0->120.0 BPM * normal * armed * tempo x1.000 * pitch +0.00 st * resample * backend: Rubber Band R3 * Strict Sync * 120.0->120.0 BPM * normal * armed" },
        { "key target with key lock, stopped", &analysed, 0, 0, 124.0f, true, 0.0f, 1, stopped, false, 0,
          "Key: A minor (78%) -> C (+3 st) * preserve requested * Warp: Strict Sync * 124.0->120.0 BPM * normal * armed * tempo x0.968 * pitch +3.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Strict Sync * 124.0->120.0 BPM * normal * armed * detected 124.0 * 16 beats * 5 anchors" },
        { "groove, half-time, grid-locked", &analysed, 1, 1, 128.0f, false, 0.0f, 0, playing, true, 0,
          "Key: A minor (78%) * Warp: Groove Sync * 64.0->124.0 BPM * half-time * grid-locked * tempo x1.938 * pitch +0.00 st * resample fallback * backend: Rubber Band R3 * Groove Sync * 64.0->124.0 BPM * half-time * grid-locked * detected 124.0 * 16 beats * 5 anchors" },
        { "anchor, double-time, live listening", &analysed, 2, 2, 200.0f, true, -2.0f, 7, playing, true, 1,
          "Key: A minor (78%) -> F#/Gb (-3 st) + manual -2.0 st * preserve requested * live listening... * Warp: Anchor Sync * 240.0->124.0 BPM * double-time * grid-locked * tempo x0.517 * pitch -5.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Anchor Sync * 240.0->124.0 BPM * double-time * grid-locked * detected 124.0 * 16 beats * 5 anchors" },
        { "free drift", &analysed, 3, 0, 128.0f, false, 0.0f, 0, playing, true, 0,
          "Key: A minor (78%) * Warp: Free Drift * 128.0->124.0 BPM * normal * tempo drift * tempo x0.969 * pitch +0.00 st * resample fallback * backend: Rubber Band R3 * Free Drift * 128.0->124.0 BPM * normal * tempo drift * detected 124.0 * 16 beats * 5 anchors" },
        { "no tempo found, live key", &noTempo, 0, 0, 120.0f, false, 0.015f, 0, fastBehind, true, 2,
          "Live key: E major (60%) + manual 0.0 st * Warp: Strict Sync * 120.0->240.0 BPM * normal * grid-locked * tempo x2.000 * pitch +0.01 st * resample fallback * backend: Rubber Band R3 * Strict Sync * 120.0->240.0 BPM * normal * grid-locked" },
        { "no track, unusable host tempo", &none, 0, 0, 120.0f, true, 0.0f, 0, noTempoHost, true, 0,
          "Key: unknown * preserve requested * Warp: Strict Sync * 120.0->120.0 BPM * normal * tempo drift * tempo x1.000 * pitch +0.00 st * granular key-lock ready * backend: Rubber Band R3 * Strict Sync * 120.0->120.0 BPM * normal * tempo drift" },
        { "pitch clamps to 24", &beatsOnly, 1, 0, 120.0f, false, 30.0f, 0, stopped, false, 0,
          "Key: unknown + manual 30.0 st * Warp: Groove Sync * 120.0->120.0 BPM * normal * armed * tempo x1.000 * pitch +24.00 st * resample fallback * backend: Rubber Band R3 * Groove Sync * 120.0->120.0 BPM * normal * armed * 8 beats" },
        { "behind the downbeat", &analysed, 0, 1, 124.0f, true, 0.0f, 12, fastBehind, true, 1,
          "Key: A minor (78%) -> B (+2 st) * preserve requested * live listening... * Warp: Strict Sync * 62.0->240.0 BPM * half-time * grid-locked * tempo x3.871 * pitch +2.00 st * Rubber Band key-lock + pitch * backend: Rubber Band R3 * Strict Sync * 62.0->240.0 BPM * half-time * grid-locked * detected 124.0 * 16 beats * 5 anchors" },
    };

    const WarpEngine warp;

    for (const auto& c : cases)
    {
        const auto& analysis = *c.analysis;
        Inputs in;
        // A live result replaces only the shown key. The full mix analysis still drives the grid
        // and the analysis parts.
        in.shownAnalysis = c.live == 2 ? keyed (4, false, 0.6f) : analysis;
        in.liveResultValid = c.live == 2;
        in.fullMixAnalysis = analysis;
        // A deck with no analysis plans with length 0, as an empty deck does; the others plan 30
        // seconds.
        in.planLength = c.analysis == &none ? 0.0 : 44100.0 * 30.0;
        in.sourceBpm = c.sourceBpm;
        // The same offset and downbeat serve every case, so only the listed fields differ between
        // lines.
        in.beatOffset = 0.25f;
        in.downbeat = 1.0f;
        in.tempoInterpretation = c.interpretation;
        in.syncMode = c.syncMode;
        in.transport = c.transport;
        in.beatSync = c.beatSync;
        in.keyTarget = c.keyTarget;
        in.pitch = c.pitch;
        in.keyLock = c.keyLock;
        in.liveSwitch = c.live > 0;

        EXPECT_EQ (Text::deckStatus (published (in, warp), warp).full, words (c.full)) << c.name;
    }
}

// A stems line is the headline, then the ready count when asked for, then the job state and
// detail.
TEST (ConsoleTimer, StemsLines)
{
    StemProvider::Status status;
    status.headline = "AI stem split queued";
    status.readyCoreStems = 2;

    EXPECT_EQ (Text::stemsLine (status, false), "AI stem split queued");
    // The second argument adds the ready count, shown out of 4.
    EXPECT_EQ (Text::stemsLine (status, true), "AI stem split queued" + bullet + "2/4 stems");

    status.jobQueued = true;
    EXPECT_EQ (Text::stemsLine (status, true), "AI stem split queued" + bullet + "2/4 stems" + bullet + "queued");

    status.jobRunning = true;
    status.detail = "Preparing";
    // While the job runs, "processing" shows in place of "queued", even with jobQueued still true.
    EXPECT_EQ (Text::stemsLine (status, true), "AI stem split queued" + bullet + "2/4 stems" + bullet + "processing" + bullet + "Preparing");

    status.jobQueued = false;
    EXPECT_EQ (Text::stemsLine (status, false), "AI stem split queued" + bullet + "processing" + bullet + "Preparing");

    // Too long for its place: cut at a word, with an ellipsis.
    const auto fitsForty = [] (const juce::String& text) { return text.length() <= 40; };
    // Adding "a rather" makes the text 37 characters, 38 with the ellipsis, which fits within 40.
    // Adding " long" would make it 43, so the cut falls after "rather".
    const auto cut = Text::elided (utf8 ("Partial AI stem cache: 2/4 \xe2\x80\xa2 a rather long detail of the separator"), fitsForty);
    EXPECT_EQ (cut, utf8 ("Partial AI stem cache: 2/4 \xe2\x80\xa2 a rather\xe2\x80\xa6"));
    // At 28 characters the cut falls before the bullet, and the dangling separator is dropped:
    // "Partial AI stem cache: 2/4" is 26 characters, 27 with the ellipsis.
    EXPECT_EQ (Text::elided (utf8 ("Partial AI stem cache: 2/4 \xe2\x80\xa2 detail"), [] (const juce::String& t) { return t.length() <= 28; }),
               utf8 ("Partial AI stem cache: 2/4\xe2\x80\xa6"));
    // A text that already fits comes back unchanged, with no ellipsis.
    EXPECT_EQ (Text::elided ("short", fitsForty), "short");
}

TEST (ConsoleTimer, OneTickWritesEveryLine)
{
    TalvirenTest::ScratchFolder scratch;
    const auto song = scratch.file ("song.wav");
    // One second of sine at 44100, so the loaded deck's plan length is 44100 samples.
    ASSERT_TRUE (TestSignals::writeAudioFile (song, TestSignals::sine (2, 44100, 440.0, 44100.0, 0.5f), 44100.0));

    ConsoleTest::Console console;
    auto& p = console.processor;
    auto& e = *console;
    auto& deckB = e.deckControls[1];

    // Deck B gets a manual pitch of 1.5 and key target 3. Its key stays unknown, so only the
    // manual part shows and the target shifts nothing.
    setPlain (p, "deckBPitch", 1.5f);
    setPlain (p, "deckBKeyTarget", 3.0f);
    p.loadDeckStemFileAsync (1, 0, song);
    // Loading runs off the calling thread; settleLoads waits for it before the block is planned.
    ASSERT_TRUE (TalvirenTest::settleLoads (p));

    // The deck lines show what the audio thread published of its latest block.
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);

    // A single timer tick must fill every label checked below.
    e.timerCallback();

    EXPECT_EQ (e.transportLabel.getText(), Text::transportText (p.status()));
    EXPECT_EQ (e.transportLabel.getText(), "120.0 BPM" + bullet + "host stopped");
    EXPECT_EQ (e.hostStatusLabel.getText(), p.getPluginHostStatus());
    EXPECT_EQ (e.recordButton.getButtonText(), "Record WAV");

    // Each deck's tooltip carries the whole line and its text carries the fitted short form, both
    // built from what readDeck reads back.
    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        auto& c = e.deckControls[(size_t) d];
        const auto line = Text::deckStatus (Text::readDeck (p, d), p.warpEngine);
        EXPECT_EQ (c.deckStatusLabel.getTooltip(), line.full);
        EXPECT_EQ (c.deckStatusLabel.getText(), line.shortened ([&] (const juce::String& t) { return ConsoleTest::labelFits (c.deckStatusLabel, t); }));
        EXPECT_TRUE (ConsoleTest::labelFits (c.deckStatusLabel, c.deckStatusLabel.getText()));
    }

    EXPECT_TRUE (deckB.deckStatusLabel.getTooltip().contains (" + manual 1.5 st")) << deckB.deckStatusLabel.getTooltip();
    EXPECT_EQ (Text::readDeck (p, 1).plan.keyTarget, 3);
    EXPECT_EQ (Text::readDeck (p, 1).plan.lengthSamples, 44100.0);
    // Deck A has no file loaded, so its published plan is 0 samples long.
    EXPECT_EQ (Text::readDeck (p, 0).plan.lengthSamples, 0.0);

    // An empty deck's stems line is known at once; a loaded deck's arrives
    // once the stem status has been looked up off the message thread.
    const auto noSeparator = "Load a full mix to enable AI stems" + bullet + "No offline separator configured.";
    // An empty deck's stems line needs no lookup, so it is right after the first tick, in both the
    // tooltip and the text.
    EXPECT_EQ (e.deckControls[0].stemsLabel.getTooltip(), noSeparator);
    EXPECT_EQ (e.deckControls[0].stemsLabel.getText(), noSeparator);

    // A loaded deck's stem status is looked up off the message thread, so the timer is run
    // repeatedly until the tooltip matches the provider's line for the file.
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&]
    {
        e.timerCallback();
        return deckB.stemsLabel.getTooltip() == Text::stemsLine (e.services.getStemProvider().getStatus (song), true);
    })) << deckB.stemsLabel.getTooltip();

    EXPECT_TRUE (deckB.stemsLabel.getTooltip().contains (bullet + "0/4 stems")) << deckB.stemsLabel.getTooltip();
    // The fitted text is checked against the stems label's real size.
    EXPECT_TRUE (ConsoleTest::labelFits (deckB.stemsLabel, deckB.stemsLabel.getText())) << deckB.stemsLabel.getText();

    // The panel follows the deck's full mix.
    EXPECT_EQ (e.waveforms[1]->getFile(), song);
}

// Stem statuses are looked up without blocking the asking thread, and each answer is tied to one
// deck and one path.
TEST (ConsoleTimer, TheStemStatusIsLookedUpOffTheMessageThread)
{
    TalvirenTest::ScratchFolder scratch;
    const auto song = scratch.file ("song.wav");
    // A tenth of a second is enough, because only the file's existence and stem status are looked
    // up.
    ASSERT_TRUE (TestSignals::writeAudioFile (song, TestSignals::sine (2, 4410, 440.0, 44100.0, 0.5f), 44100.0));

    StemProvider provider (StemProvider::Options { 1000, juce::String() });
    StemStatusMonitor monitor (provider);

    // The first question about a source is only a request; nothing is
    // inspected on the asking thread.
    EXPECT_FALSE (monitor.statusFor (2, song.getFullPathName()).has_value());

    std::optional<StemStatusMonitor::Entry> found;
    // pumpUntil keeps asking until the looked-up entry arrives.
    ASSERT_TRUE (TalvirenTest::pumpUntil ([&]
    {
        found = monitor.statusFor (2, song.getFullPathName());
        return found.has_value();
    }));

    EXPECT_EQ (found->path, song.getFullPathName());
    EXPECT_TRUE (found->sourceExists);
    EXPECT_EQ (found->status.headline, "AI stem backend not configured");

    // Another deck's path, or a changed one, is not answered from this entry.
    EXPECT_FALSE (monitor.statusFor (3, song.getFullPathName()).has_value());
    // A different path for the same deck gets no answer from the cached entry.
    EXPECT_FALSE (monitor.statusFor (2, scratch.file ("other.wav").getFullPathName()).has_value());

    // An empty path is answered at once with the empty-deck status, with no lookup and no waiting.
    const auto none = monitor.statusFor (0, {});
    ASSERT_TRUE (none.has_value());
    EXPECT_EQ (none->status.headline, "Load a full mix to enable AI stems");
    EXPECT_FALSE (none->sourceExists);
}
