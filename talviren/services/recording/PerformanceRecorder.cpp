#include "services/recording/PerformanceRecorder.h"

#include "services/io/JsonTextWriter.h"
#include "engine/recording/TakeFiles.h"
#include "shared/AudioMath.h"

#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
const juce::String recordStart ("record_start");
const juce::String recordStop ("record_stop");
} // namespace

PerformanceRecorder::PerformanceRecorder() = default;
PerformanceRecorder::~PerformanceRecorder() = default;

void PerformanceRecorder::begin (const juce::File& masterFile, double rate)
{
    active.store (false, std::memory_order_release);

    const juce::ScopedLock sl (lock);

    // A new take starts over; the old list goes without documents.
    events.clear();
    events.reserve ((size_t) reservedEvents);
    droppedEvents.store (0, std::memory_order_relaxed);

    sampleRate = kelvora::usableSampleRate (rate);
    baseFile = masterFile;
    eventsFile = TakeFiles::eventsFile (masterFile);
    arrangementFile = TakeFiles::arrangementFile (masterFile);

    // Appended while the lock is still held, so no other thread's event can
    // come first.
    events.push_back ({ 0, 0.0, recordStart, {}, {}, {}, masterFile.getFullPathName(),
                        "Performance recorder started" });

    active.store (true, std::memory_order_release);
}

void PerformanceRecorder::logEvent (juce::int64 timelineSample, const juce::String& type, const juce::String& deck,
                                    const juce::String& parameter, const juce::String& value,
                                    const juce::String& path, const juce::String& details)
{
    if (! isActive() && type != recordStart)
        return;

    PerformanceEvent event { juce::jmax<juce::int64> (0, timelineSample), 0.0, type, deck, parameter, value, path, details };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Events of the user's gestures wait their turn rather than vanish:
        // other threads hold the lock only for one append.
        const juce::ScopedLock sl (lock);
        appendLocked (std::move (event));
        return;
    }

    const juce::ScopedTryLock sl (lock);

    // Never grown off the message thread: past the reserve the event is dropped.
    if (! sl.isLocked() || events.size() >= events.capacity())
    {
        droppedEvents.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    appendLocked (std::move (event));
}

void PerformanceRecorder::appendLocked (PerformanceEvent&& event)
{
    // end() may have run between the first check and the lock.
    if (! isActive() && event.type != recordStart)
        return;

    event.timeSeconds = sampleRate > 0.0 ? (double) event.sample / sampleRate : 0.0;
    events.push_back (std::move (event));
}

std::optional<std::vector<PerformanceEvent>> PerformanceRecorder::end (juce::int64 timelineSample,
                                                                       const juce::File& masterFile)
{
    // Deactivated first, so "record_stop" stays the last event of the copy.
    if (! active.exchange (false, std::memory_order_acq_rel))
        return std::nullopt;

    const juce::ScopedLock sl (lock);
    const auto sample = juce::jmax<juce::int64> (0, timelineSample);
    events.push_back ({ sample, sampleRate > 0.0 ? (double) sample / sampleRate : 0.0, recordStop, {}, {}, {},
                        masterFile.getFullPathName(), "Performance recorder stopped" });
    return events;
}

std::vector<PerformanceEvent> PerformanceRecorder::getEvents() const
{
    const juce::ScopedLock sl (lock);
    return events;
}

void PerformanceRecorder::appendNewEvents (std::vector<PerformanceEvent>& copy) const
{
    const juce::ScopedLock sl (lock);

    if (copy.size() < events.size())
        copy.insert (copy.end(), events.begin() + (std::ptrdiff_t) copy.size(), events.end());
}

juce::Result PerformanceRecorder::writeJsonFile (const juce::File& file, const juce::var& document)
{
    return JsonTextWriter::writeFile (file, document);
}
