#pragma once

#include "engine/render/BlockRenderer.h"
#include "engine/deck/DeckPlayer.h"
#include "engine/parameters/EngineParameters.h"
#include "engine/sync/TransportSync.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>

class EventLog;

/** Turns what the performer does into timeline events while a take records:
    crossfader, tempo, microphone and sync switches, deck starts and stops,
    fader, EQ, filter and grid moves, key-lock and live-key toggles, tempo
    interpretation and sync mode choices.

    Once per block the audio thread compares the parameters the block
    renders with (read once by the renderer) and the block's tempo with the
    values last logged, and hands every change larger than its threshold to a queue
    allocated with the capture, as a plain record: no text is made and no
    lock is waited for there. The message thread turns the queued records
    into events (a timer, and finish()). A change the full queue cannot take
    stays pending and is compared again on the next block.

    The cache is filled, and the snapshot of sample 0 logged, by initialise()
    before any block compares, so a take never compares against the last.

    Threads: initialise(), finish() and flush() on the message thread;
    blockStarting() on the audio thread. */
class PerformanceCapture final : public BlockRenderer::Observer, private juce::Timer
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;

    /** Changes the queue holds until the message thread logs them. */
    static constexpr int queueCapacity = 8192;

    /** How often queued changes are logged while a take records, in ms. */
    static constexpr int flushIntervalMs = 40;

    /** The last logged values of one deck. */
    struct DeckValues
    {
        bool play = false;
        bool keyLock = false;
        bool liveKeyOn = false;
        float bpm = 0.0f;
        float volume = 0.0f;
        float fader = 0.0f;
        float pitch = 0.0f;
        float beatOffset = 0.0f;
        float downbeat = 0.0f;
        float eqLow = 0.0f;
        float eqMid = 0.0f;
        float eqHigh = 0.0f;
        float filter = 0.0f;
        int tempoInterpretation = 0;
        int syncMode = 0;
    };

    /** The last logged values of the whole engine. */
    struct Values
    {
        std::array<DeckValues, numDecks> decks;
        bool micMonitor = false;
        bool hostSync = false;
        bool beatSync = false;
        float crossfader = 0.0f;
        float masterBpm = 0.0f;
        float micGain = 0.0f;
    };

    /** @param parameters  the cached raw values compared every block
        @param decks       the decks whose full-mix paths go into play events */
    PerformanceCapture (const EngineParameters& parameters, const std::array<DeckPlayer, numDecks>& decks);
    ~PerformanceCapture() override;

    /** Fills the cache from the current parameters (the Global Master BPM
        as the tempo), logs them as the take's snapshot at sample 0 into
        @p log and starts comparing. Message thread, right after the take's
        timeline has opened. */
    void initialise (EventLog& log);

    /** Stops comparing and logs every change still queued. Message thread,
        after the last recorded block and before the timeline closes. */
    void finish();

    /** Logs the changes queued so far (message thread). */
    void flush();

    /** True from initialise() until finish(). */
    bool isCapturing() const noexcept { return capturing.load (std::memory_order_acquire); }

    /** Compares this block's values with the cache (audio thread). */
    void blockStarting (juce::int64 timelineSample, const TransportSync::Snapshot& transport,
                        const BlockParameters& block) noexcept override;

private:
    /** What a queued record changed: one row of the comparison table. */
    enum class Row : juce::uint8
    {
        crossfader, masterBpm, micGain, micMonitor, hostSync, beatSync,
        play, bpm, volume, fader, pitch, beatOffset, downbeat,
        eqLow, eqMid, eqHigh, filter, keyLock, liveKey, tempoInterpretation, syncMode
    };

    /** One change, as the audio thread queues it. */
    struct Change
    {
        juce::int64 sample = 0;
        float value = 0.0f;
        Row row = Row::crossfader;
        juce::int8 deck = -1;
    };

    void timerCallback() override { flush(); }

    /** Queues one change; false when the queue is full (audio thread). */
    bool push (juce::int64 sample, Row row, int deck, float value) noexcept;

    void compare (juce::int64 sample, Row row, int deck, float value, float& cached, float threshold) noexcept;
    void compare (juce::int64 sample, Row row, int deck, bool value, bool& cached) noexcept;
    void compare (juce::int64 sample, Row row, int deck, int value, int& cached) noexcept;

    /** The values of @p block, with @p masterBpm as the tempo. */
    static Values valuesOf (const BlockParameters& block, float masterBpm) noexcept;

    void log (const Change& change);
    juce::String fullMixPath (int deck) const;

    const EngineParameters& parameters;
    const std::array<DeckPlayer, numDecks>& decks;

    /** Guards the cache: the message thread holds it while it fills the
        cache, the audio thread only tries it and skips a block it finds held. */
    juce::SpinLock captureLock;
    Values cache;
    std::atomic<bool> capturing { false };

    juce::AbstractFifo queue { queueCapacity };
    std::array<Change, (size_t) queueCapacity> changes {};

    /** Where queued changes are logged (message thread). */
    EventLog* target = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PerformanceCapture)
};
