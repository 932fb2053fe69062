#pragma once

#include "services/recording/PerformanceEvent.h"

#include "engine/ports/EventLog.h"

#include <atomic>
#include <optional>
#include <vector>

/** The timeline of one recording: the performance events logged between
    begin() and end(), from which the event log and the arrangement documents
    are built when the take stops.

    Threads: begin() and end() run on the message thread. logEvent() may be
    called from any thread: on the message thread it waits for the list's
    lock, so events of loads, cues, pads and record start and stop are never
    dropped; any other thread only tries the lock and appends only into the
    capacity reserved by begin(), so the list never grows (allocates) there,
    and an event that finds the lock busy or the reserve full is dropped and
    counted. */
class PerformanceRecorder final : public EventLog
{
public:
    /** Events reserved at begin(), so appends do not allocate. */
    static constexpr int reservedEvents = 8192;

    /** Rate used when begin() is given none. */
    static constexpr double fallbackSampleRate = 44100.0;

    PerformanceRecorder();
    ~PerformanceRecorder() override;

    /** Starts a new timeline for @p masterFile (message thread): clears the
        list, names eventsFile ("-events.json") and arrangementFile
        ("-arrangement.json") beside it (TakeFiles) and logs "record_start" at sample 0
        as the first event, before any other thread can log.
        @param sampleRate  the take's rate in Hz; 44100 when not positive */
    void begin (const juce::File& masterFile, double sampleRate);

    /** Appends one event while the recorder is active ("record_start" is
        accepted at any time). A negative sample is stored as 0; the time
        in seconds is sample / sampleRate. Any thread; see the class notes. */
    void logEvent (juce::int64 timelineSample, const juce::String& type, const juce::String& deck,
                   const juce::String& parameter, const juce::String& value, const juce::String& path,
                   const juce::String& details) override;

    /** Ends the timeline (message thread): deactivates the recorder, logs
        "record_stop" at @p timelineSample as the last event and returns a
        copy of the list. Returns nothing, and changes nothing, when the
        recorder is not active. The recorder keeps its list until the next
        begin(). */
    std::optional<std::vector<PerformanceEvent>> end (juce::int64 timelineSample, const juce::File& masterFile);

    /** True from begin() until end(). Any thread. */
    bool isActive() const noexcept override { return active.load (std::memory_order_acquire); }

    /** Events dropped since begin() because the lock was busy or the reserve
        full on a thread other than the message thread. */
    int getDroppedEvents() const noexcept { return droppedEvents.load (std::memory_order_relaxed); }

    /** A copy of the list as accepted so far (message thread). */
    std::vector<PerformanceEvent> getEvents() const;

    /** Brings @p copy, a copy of this take's list made earlier, up to date by
        appending the events accepted since: the lock is held only while the
        new events are copied. Any thread but the audio thread, between
        begin() and the next begin(). */
    void appendNewEvents (std::vector<PerformanceEvent>& copy) const;

    /** Writes @p document as the application's JSON text into @p file,
        creating its folder when missing; the file holds either its old
        contents or the whole document (JsonTextWriter::writeFile).
        @returns ok, or why the file was not written */
    static juce::Result writeJsonFile (const juce::File& file, const juce::var& document);

    //==============================================================================
    // Read directly by recording control on the message thread; written only
    // by begin() (while no other thread can accept an event).

    /** Rate that turns samples into seconds, in Hz. */
    double sampleRate = fallbackSampleRate;
    /** Event log document of the current or last take. */
    juce::File eventsFile;
    /** Arrangement document of the current or last take. */
    juce::File arrangementFile;
    /** Master recording file given to begin(). */
    juce::File baseFile;

private:
    /** Appends under the held lock, unless the recorder stopped meanwhile. */
    void appendLocked (PerformanceEvent&& event);

    std::atomic<bool> active { false };
    juce::CriticalSection lock;
    std::vector<PerformanceEvent> events;
    std::atomic<int> droppedEvents { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceRecorder)
};
