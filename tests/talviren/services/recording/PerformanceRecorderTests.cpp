/*
 * Tests PerformanceRecorder directly. begin opens a take and names its sibling documents, then
 * logs record_start. logEvent appends events, turning samples into seconds, and end closes the
 * take with record_stop and returns the list. Two tests run a second thread alongside the test's
 * own thread. Events from that thread go into a fixed reserve and are counted as dropped once it
 * is full, while the test thread's events are all kept and may grow the list. writeJsonFile and
 * TakeFiles::sibling are checked for file names and exact output.
 */
#include "talviren/support/TalvirenTestSupport.h"

#include "common/AllocationCounter.h"
#include "engine/recording/TakeFiles.h"
#include "services/recording/PerformanceRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// A child of the temp directory; the recorder tests only compare paths built from it.
const juce::File musicFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Music");
} // namespace

TEST (PerformanceRecorder, BeginNamesTheDocumentsAndStartsWithRecordStart)
{
    PerformanceRecorder recorder;
    const auto master = musicFolder.getChildFile ("set.wav");
    recorder.begin (master, 48000.0);

    EXPECT_TRUE (recorder.isActive());
    // Both documents take the master's stem plus a suffix, with a .json extension, in the master's
    // folder.
    EXPECT_EQ (recorder.eventsFile, musicFolder.getChildFile ("set-events.json"));
    EXPECT_EQ (recorder.arrangementFile, musicFolder.getChildFile ("set-arrangement.json"));
    EXPECT_EQ (recorder.baseFile, master);
    EXPECT_EQ (recorder.sampleRate, 48000.0);

    // begin logs record_start by itself, at sample 0 with the master's full path.
    const auto events = recorder.getEvents();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].sample, 0);
    EXPECT_EQ (events[0].timeSeconds, 0.0);
    EXPECT_EQ (events[0].type, "record_start");
    EXPECT_EQ (events[0].deck, "");
    EXPECT_EQ (events[0].parameter, "");
    EXPECT_EQ (events[0].value, "");
    EXPECT_EQ (events[0].path, master.getFullPathName());
    EXPECT_EQ (events[0].details, "Performance recorder started");
}

TEST (PerformanceRecorder, SamplesBecomeSecondsAndNegativeSamplesZero)
{
    PerformanceRecorder recorder;
    // A rate of 0 is replaced by 44100, as the next line checks.
    recorder.begin (musicFolder.getChildFile ("set.wav"), 0.0);
    EXPECT_EQ (recorder.sampleRate, 44100.0);

    // 44100 samples at 44100 Hz gives timeSeconds 1.0.
    recorder.logEvent (44100, "pad_trigger", "", "pad", "1", "", "");
    // A negative sample is clamped to 0, so its time is 0.0 as well.
    recorder.logEvent (-5, "cue_jump", "Deck A", "cue", "start", "", "");

    const auto events = recorder.getEvents();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[1].timeSeconds, 1.0);
    EXPECT_EQ (events[2].sample, 0);
    EXPECT_EQ (events[2].timeSeconds, 0.0);
}

TEST (PerformanceRecorder, AcceptsEventsOnlyBetweenBeginAndEnd)
{
    PerformanceRecorder recorder;
    const auto master = musicFolder.getChildFile ("set.wav");

    // Before begin nothing is stored, and end has no take to close, so it returns an empty
    // optional.
    recorder.logEvent (10, "pad_trigger", "", "pad", "1", "", "");
    EXPECT_TRUE (recorder.getEvents().empty());
    EXPECT_FALSE (recorder.end (10, master).has_value());

    recorder.begin (master, 44100.0);
    recorder.logEvent (10, "pad_trigger", "", "pad", "1", "", "");
    // The list holds record_start, the pad event and record_stop; 88200 samples at 44100 Hz is 2.0
    // s.
    const auto list = recorder.end (88200, master);

    ASSERT_TRUE (list.has_value());
    ASSERT_EQ (list->size(), 3u);
    EXPECT_EQ (list->back().type, "record_stop");
    EXPECT_EQ (list->back().sample, 88200);
    EXPECT_EQ (list->back().timeSeconds, 2.0);
    EXPECT_EQ (list->back().path, master.getFullPathName());
    EXPECT_EQ (list->back().details, "Performance recorder stopped");

    // After the end nothing more is taken, and a second end returns nothing.
    recorder.logEvent (90000, "pad_trigger", "", "pad", "2", "", "");
    EXPECT_FALSE (recorder.isActive());
    EXPECT_EQ (recorder.getEvents().size(), 3u);
    EXPECT_FALSE (recorder.end (90000, master).has_value());

    // The next take starts empty.
    recorder.begin (master, 44100.0);
    EXPECT_EQ (recorder.getEvents().size(), 1u);
}

TEST (PerformanceRecorder, MessageThreadEventsAreNeverDroppedWhileAnotherThreadLogs)
{
    PerformanceRecorder recorder;
    recorder.begin (musicFolder.getChildFile ("busy.wav"), 44100.0);

    std::atomic<bool> stop { false };
    std::atomic<int> offered { 0 };
    const juce::String type ("parameter_change"), deck ("Deck A"), parameter ("fader"), value ("0.5000"), none;

    // Logs as fast as it can until told to stop, counting each offer whether or not it was kept.
    std::thread other ([&]
    {
        while (! stop.load())
        {
            recorder.logEvent (1, type, deck, parameter, value, none, none);
            ++offered;
        }
    });

    // Waits until the other thread is surely running, so the 1000 events below compete with it.
    while (offered.load() < 100)
        std::this_thread::yield();

    for (int i = 0; i < 1000; ++i)
        recorder.logEvent (2, "pad_trigger", "", "pad", juce::String (i), "", "");

    stop = true;
    other.join();

    // The events counted as dropped are only the other thread's. Its kept events are the total
    // minus record_start minus the pads. Kept plus dropped must equal offered, e.g. 400 kept and
    // 25 dropped for 425 offered.
    const auto events = recorder.getEvents();
    int pads = 0;

    for (const auto& event : events)
        pads += event.type == "pad_trigger" ? 1 : 0;

    EXPECT_EQ (pads, 1000);

    // Whatever the other thread could not append it counted.
    EXPECT_EQ ((int) events.size() - 1 - pads + recorder.getDroppedEvents(), offered.load());
}

TEST (PerformanceRecorder, OtherThreadsAppendWithoutAllocatingAndNeverGrowTheList)
{
    PerformanceRecorder recorder;
    recorder.begin (musicFolder.getChildFile ("reserve.wav"), 44100.0);

    const juce::String type ("play_start"), deck ("Deck B"), parameter ("play"), value ("on"), none;
    std::size_t allocations = 0;

    std::thread other ([&]
    {
        // Counts allocations made on this thread while the scope lives.
        AllocationCounter::Scope scope;

        // record_start already holds one reserved slot, so reservedEvents - 1 of these fit and the
        // other 11 are dropped.
        for (int i = 0; i < PerformanceRecorder::reservedEvents + 10; ++i)
            recorder.logEvent (i, type, deck, parameter, value, none, none);

        allocations = scope.count();
    });
    other.join();

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (recorder.getEvents().size(), (size_t) PerformanceRecorder::reservedEvents);
    EXPECT_EQ (recorder.getDroppedEvents(), 11);

    // The message thread grows the list past the reserve.
    recorder.logEvent (99999, "cue_jump", "Deck B", "cue", "start", "", "");
    // The test thread's cue_jump and the closing record_stop both go past the reserve, hence
    // reservedEvents + 2.
    const auto list = recorder.end (100000, recorder.baseFile);
    ASSERT_TRUE (list.has_value());
    EXPECT_EQ (list->size(), (size_t) PerformanceRecorder::reservedEvents + 2);
    EXPECT_EQ (list->back().type, "record_stop");
}

TEST (PerformanceRecorder, DocumentNamesAndJsonFiles)
{
    const auto file = musicFolder.getChildFile ("take.aiff");
    // The extension is accepted with or without its leading dot.
    EXPECT_EQ (TakeFiles::sibling (file, "-events", ".json"), musicFolder.getChildFile ("take-events.json"));
    EXPECT_EQ (TakeFiles::sibling (file, "-arrangement", "json"),
               musicFolder.getChildFile ("take-arrangement.json"));

    TalvirenTest::ScratchFolder scratch;
    juce::DynamicObject::Ptr document (new juce::DynamicObject());
    document->setProperty ("schema", "x");

    // The folder "new" does not exist yet; the write is still expected to succeed and produce the
    // file.
    const auto nested = scratch.file ("new").getChildFile ("doc.json");
    EXPECT_TRUE (PerformanceRecorder::writeJsonFile (nested, juce::var (document.get())));
    // The exact text checks the output format: one space after the colon, no line breaks.
    EXPECT_EQ (nested.loadFileAsString(), "{\"schema\": \"x\"}");
    // A default-constructed File cannot be written, so the call reports failure.
    EXPECT_FALSE (PerformanceRecorder::writeJsonFile (juce::File(), juce::var (document.get())));
}
