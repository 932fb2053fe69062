/*
 * Turns the engine's parameter changes into timeline events for the event log. At each block start
 * the audio thread compares the block's values with a cache of the values last logged and pushes
 * each change into the queue's ring of Change records, never waiting. The message thread drains
 * that ring in flush() and formats each change through rowTexts into logEvent(). initialise() logs
 * a snapshot at sample 0, reloads the cache to match it and turns capture on; finish() turns
 * capture off, drains the queue and detaches the log. captureLock is shared: the message thread
 * holds it around those switches, while the audio thread only tries it.
 */
#include "engine/recording/PerformanceCapture.h"

#include "engine/ports/EventLog.h"

#include <cmath>
#include <cstdio>

namespace
{
using Parameters = EngineParameters;

// Both are negative, so neither can be mistaken for a count of decimals.
constexpr int asSwitch = -1;
constexpr int asChoice = -2;

/** How a change of one row is written: types for on and off (the same for
    everything but switches with two types), parameter name, and decimals
    (or asSwitch / asChoice). */
struct RowText
{
    const char* type;
    const char* typeWhenOff;
    const char* parameter;
    int decimals;
};

// In the order of PerformanceCapture::Row.
const RowText rowTexts[] = {
    { "parameter_change", "parameter_change", "crossfader", 4 },
    { "parameter_change", "parameter_change", "master_bpm", 2 },
    { "parameter_change", "parameter_change", "mic_gain", 2 },
    { "mic_start", "mic_stop", "mic_monitor", asSwitch },
    { "sync_change", "sync_change", "host_sync", asSwitch },
    { "sync_change", "sync_change", "beat_sync", asSwitch },
    { "play_start", "play_stop", "play", asSwitch },
    { "parameter_change", "parameter_change", "bpm", 4 },
    { "parameter_change", "parameter_change", "volume", 4 },
    { "parameter_change", "parameter_change", "fader", 4 },
    { "parameter_change", "parameter_change", "pitch", 4 },
    { "parameter_change", "parameter_change", "beat_offset", 4 },
    { "parameter_change", "parameter_change", "downbeat", 4 },
    { "parameter_change", "parameter_change", "eq_low", 4 },
    { "parameter_change", "parameter_change", "eq_mid", 4 },
    { "parameter_change", "parameter_change", "eq_high", 4 },
    { "parameter_change", "parameter_change", "filter", 4 },
    { "effect_toggle", "effect_toggle", "key_lock", asSwitch },
    { "effect_toggle", "effect_toggle", "live_key", asSwitch },
    { "sync_change", "sync_change", "tempo_interpretation", asChoice },
    { "sync_change", "sync_change", "sync_mode", asChoice },
};

/** A number in fixed notation with @p decimals decimals; a value that rounds
    to zero is written without a minus sign. */
juce::String fixed (double value, int decimals)
{
    char text[64];
    // A negative value that rounds to zero, such as -0.00004 at 4 decimals, prints as "-0.0000";
    // the digits after the sign hold no 1 to 9, so "0.0000" is returned, while -0.5 at 2 decimals
    // keeps its sign as "-0.50". A value that is not finite is written as zero.
    std::snprintf (text, sizeof (text), "%.*f", decimals, std::isfinite (value) ? value : 0.0);

    const auto* digits = text[0] == '-' ? text + 1 : text;

    if (juce::String (digits).containsAnyOf ("123456789"))
        return text;

    return digits;
}

juce::String onOff (bool on)
{
    return on ? "on" : "off";
}
} // namespace

//==============================================================================
PerformanceCapture::PerformanceCapture (const EngineParameters& parametersToRead,
                                        const std::array<DeckPlayer, numDecks>& decksToName)
    : parameters (parametersToRead), decks (decksToName)
{
    // Until the first take the cache holds the parameters' defaults.
    const auto now = BlockParameters::read (parameters);
    cache = valuesOf (now, now.masterBpm);
}

PerformanceCapture::~PerformanceCapture()
{
    stopTimer();
}

// Copies the block parameters the log follows into one Values, so the cache and each block compare
// field by field. The master tempo is a separate argument: the constructor and initialise pass the
// parameters' value, while blockStarting passes the transport's.
PerformanceCapture::Values PerformanceCapture::valuesOf (const BlockParameters& block, float masterBpm) noexcept
{
    Values values;

    for (int d = 0; d < numDecks; ++d)
    {
        const auto& p = block.decks[(size_t) d];
        auto& v = values.decks[(size_t) d];
        v.play = p.play;
        v.keyLock = p.keyLock;
        v.liveKeyOn = p.liveKey;
        v.bpm = p.sourceBpm;
        v.volume = p.volumeDb;
        v.fader = p.fader;
        v.pitch = p.pitch;
        v.beatOffset = p.beatOffset;
        v.downbeat = p.downbeat;
        v.eqLow = p.lowDb;
        v.eqMid = p.midDb;
        v.eqHigh = p.highDb;
        v.filter = p.filter;
        v.tempoInterpretation = p.tempoInterpretation;
        v.syncMode = p.syncMode;
    }

    values.micMonitor = block.micMonitor;
    values.hostSync = block.hostSync;
    values.beatSync = block.beatSync;
    values.crossfader = block.crossfader;
    values.masterBpm = masterBpm;
    values.micGain = block.micGainDb;
    return values;
}

//==============================================================================
void PerformanceCapture::initialise (EventLog& eventLog)
{
    // Ends any earlier capture first, so its queued changes reach the old log before the target
    // changes.
    finish();

    {
        // Holding the lock keeps the audio thread's try-lock out, so no block pushes while the
        // queue is reset and the cache reloaded.
        const juce::SpinLock::ScopedLockType lock (captureLock);

        // Anything left from an earlier take goes unlogged.
        queue.reset();
        const auto now = BlockParameters::read (parameters);
        // The cache now equals the snapshot logged below at sample 0, so the first block logs only
        // what differs from it.
        cache = valuesOf (now, now.masterBpm);
        target = &eventLog;
    }

    const auto& v = cache;
    eventLog.logEvent (0, "parameter_change", {}, "crossfader", fixed (v.crossfader, 4), {}, {});
    eventLog.logEvent (0, "parameter_change", {}, "master_bpm", fixed (v.masterBpm, 2), {}, {});
    eventLog.logEvent (0, v.micMonitor ? "mic_start" : "mic_stop", {}, "mic_monitor", onOff (v.micMonitor), {}, {});
    eventLog.logEvent (0, "sync_change", {}, "host_sync", onOff (v.hostSync), {}, {});
    eventLog.logEvent (0, "sync_change", {}, "beat_sync", onOff (v.beatSync), {}, {});

    for (int d = 0; d < numDecks; ++d)
    {
        const auto& deck = v.decks[(size_t) d];
        const auto name = Parameters::deckName (d);
        const auto path = fullMixPath (d);

        // A deck with nothing loaded gets no track_loaded event, and its play event carries an
        // empty path.
        if (path.isNotEmpty())
            eventLog.logEvent (0, "track_loaded", name, "full_mix", juce::File (path).getFileName(), path,
                               "Initial deck source");

        eventLog.logEvent (0, deck.play ? "play_start" : "play_stop", name, "play", onOff (deck.play), path, {});

        const std::pair<const char*, juce::String> numbers[] = {
            { "bpm", fixed (deck.bpm, 2) },       { "volume", fixed (deck.volume, 2) },
            { "fader", fixed (deck.fader, 4) },   { "pitch", fixed (deck.pitch, 2) },
            { "eq_low", fixed (deck.eqLow, 2) },  { "eq_mid", fixed (deck.eqMid, 2) },
            { "eq_high", fixed (deck.eqHigh, 2) }, { "filter", fixed (deck.filter, 4) },
        };

        for (const auto& [parameter, value] : numbers)
            eventLog.logEvent (0, "parameter_change", name, parameter, value, {}, {});

        eventLog.logEvent (0, "sync_change", name, "sync_mode", juce::String (deck.syncMode), {}, {});
    }

    // Blocks compare only from here on; until then blockStarting returns at once.
    capturing.store (true, std::memory_order_release);
    startTimer (flushIntervalMs);
}

void PerformanceCapture::finish()
{
    {
        // Held, so no block is half-way through its comparison afterwards.
        const juce::SpinLock::ScopedLockType lock (captureLock);
        capturing.store (false, std::memory_order_release);
    }

    stopTimer();
    // Drains what blocks queued before capture stopped; this must come before the target is
    // cleared, since log() drops changes when there is no target.
    flush();
    target = nullptr;
}

void PerformanceCapture::flush()
{
    int start1, size1, start2, size2;
    // Takes everything ready at once; the ready region may wrap past the end of changes, so it
    // comes in two parts, logged in queue order.
    queue.prepareToRead (queue.getNumReady(), start1, size1, start2, size2);

    for (int i = 0; i < size1; ++i)
        log (changes[(size_t) (start1 + i)]);

    for (int i = 0; i < size2; ++i)
        log (changes[(size_t) (start2 + i)]);

    // Slots are freed only after logging, so a change is not overwritten while it is still being
    // read.
    queue.finishedRead (size1 + size2);
}

juce::String PerformanceCapture::fullMixPath (int deck) const
{
    // Slot 0 of a deck's loads holds its full mix; with nothing there the path is empty.
    const auto full = decks[(size_t) deck].loadSlot (0);
    return full != nullptr ? full->path : juce::String();
}

void PerformanceCapture::log (const Change& change)
{
    if (target == nullptr)
        return;

    const auto& text = rowTexts[(size_t) change.row];
    // Switch rows carry 1 or 0, so anything above 0.5 reads as on.
    const auto on = change.value > 0.5f;
    const auto deck = change.deck >= 0 ? Parameters::deckName (change.deck) : juce::String();

    juce::String value;

    if (text.decimals == asSwitch)
        value = onOff (on);
    else if (text.decimals == asChoice)
        value = juce::String ((int) change.value);
    else
        value = fixed (change.value, text.decimals);

    // The full mix the deck plays when the change is logged.
    const auto path = change.row == Row::play && change.deck >= 0 ? fullMixPath (change.deck) : juce::String();

    // Only switch rows use typeWhenOff: a play row with value 0 is logged as play_stop, while a
    // filter row of 0 stays parameter_change.
    target->logEvent (change.sample, on || text.decimals != asSwitch ? text.type : text.typeWhenOff, deck,
                      text.parameter, value, path, {});
}

//==============================================================================
bool PerformanceCapture::push (juce::int64 sample, Row row, int deck, float value) noexcept
{
    // A full queue refuses the change rather than waiting, and the caller keeps its old cached
    // value.
    if (queue.getFreeSpace() < 1)
        return false;

    int start1, size1, start2, size2;
    queue.prepareToWrite (1, start1, size1, start2, size2);
    // With one slot asked for, the first region holds it unless it is empty, in which case the
    // second does. Rows that belong to no deck store deck -1.
    changes[(size_t) (size1 > 0 ? start1 : start2)] = { sample, value, row, (juce::int8) deck };
    queue.finishedWrite (1);
    return true;
}

// With the fader threshold of 0.002 and a cached 0.5000, moves to 0.5010 and 0.5015 log nothing,
// while 0.5025 is logged and becomes the new cache.
void PerformanceCapture::compare (juce::int64 sample, Row row, int deck, float value, float& cached,
                                  float threshold) noexcept
{
    // Small moves add up until they pass the threshold against the value
    // last logged; a change the queue cannot take is tried again next block.
    if (std::abs (value - cached) > threshold && push (sample, row, deck, value))
        cached = value;
}

void PerformanceCapture::compare (juce::int64 sample, Row row, int deck, bool value, bool& cached) noexcept
{
    // Switch values go on the queue as 1.0 or 0.0, which log() reads back against 0.5.
    if (value != cached && push (sample, row, deck, value ? 1.0f : 0.0f))
        cached = value;
}

void PerformanceCapture::compare (juce::int64 sample, Row row, int deck, int value, int& cached) noexcept
{
    if (value != cached && push (sample, row, deck, (float) value))
        cached = value;
}

void PerformanceCapture::blockStarting (juce::int64 sample, const TransportSync::Snapshot& transport,
                                        const BlockParameters& block) noexcept
{
    // An unlocked check first keeps blocks from touching the lock while nothing is captured.
    if (! isCapturing())
        return;

    // Held by an initialisation or a finish: this block's comparison is skipped.
    const juce::SpinLock::ScopedTryLockType lock (captureLock);

    // A try-lock never makes the audio thread wait. capturing is read again because a finish may
    // have cleared it between the first check and the lock.
    if (! lock.isLocked() || ! isCapturing())
        return;

    // The master tempo here comes from the transport snapshot, not from the block's parameters.
    const auto now = valuesOf (block, (float) transport.bpm);
    auto& c = cache;

    // Thresholds differ by parameter: 0.002 for the crossfader, faders and filters; 0.01 for
    // tempos, pitch and beat positions; 0.05 for gains, volume and EQ.
    compare (sample, Row::crossfader, -1, now.crossfader, c.crossfader, 0.002f);
    compare (sample, Row::masterBpm, -1, now.masterBpm, c.masterBpm, 0.01f);
    compare (sample, Row::micGain, -1, now.micGain, c.micGain, 0.05f);
    compare (sample, Row::micMonitor, -1, now.micMonitor, c.micMonitor);
    compare (sample, Row::hostSync, -1, now.hostSync, c.hostSync);
    compare (sample, Row::beatSync, -1, now.beatSync, c.beatSync);

    for (int d = 0; d < numDecks; ++d)
    {
        const auto& v = now.decks[(size_t) d];
        auto& k = c.decks[(size_t) d];

        // Switches and choices log on any change, while numbers log only once they pass their
        // threshold.
        compare (sample, Row::play, d, v.play, k.play);
        compare (sample, Row::bpm, d, v.bpm, k.bpm, 0.01f);
        compare (sample, Row::volume, d, v.volume, k.volume, 0.05f);
        compare (sample, Row::fader, d, v.fader, k.fader, 0.002f);
        compare (sample, Row::pitch, d, v.pitch, k.pitch, 0.01f);
        compare (sample, Row::beatOffset, d, v.beatOffset, k.beatOffset, 0.01f);
        compare (sample, Row::downbeat, d, v.downbeat, k.downbeat, 0.01f);
        compare (sample, Row::eqLow, d, v.eqLow, k.eqLow, 0.05f);
        compare (sample, Row::eqMid, d, v.eqMid, k.eqMid, 0.05f);
        compare (sample, Row::eqHigh, d, v.eqHigh, k.eqHigh, 0.05f);
        compare (sample, Row::filter, d, v.filter, k.filter, 0.002f);
        compare (sample, Row::keyLock, d, v.keyLock, k.keyLock);
        compare (sample, Row::liveKey, d, v.liveKeyOn, k.liveKeyOn);
        compare (sample, Row::tempoInterpretation, d, v.tempoInterpretation, k.tempoInterpretation);
        compare (sample, Row::syncMode, d, v.syncMode, k.syncMode);
    }
}
