#pragma once

#include "services/recording/MasterRecorder.h"
#include "services/recording/PerformanceRecorder.h"
#include "services/recording/TakeDocuments.h"

#include "engine/parameters/EngineParameters.h"
#include "engine/ports/TakeRecorder.h"

#include <optional>
#include <vector>

/** A take: the six WAV recorders (master, microphone, decks A..D) and the
    performance recorder whose timeline becomes the take's event log and
    arrangement.

    A take starts whole or not at all: every file is checked before any is
    touched, and a recorder that still fails to start takes the others'
    files (and any folder the start made) with it.

    While the take records, its keeper thread rewrites both documents from
    the events so far every documentIntervalMs (and at once after
    checkpoint()), each replacing its file whole, while every WAV writer
    keeps its own file's header current: a take that ends in a crash or a
    kill leaves six readable WAV files and two valid documents that lack
    only its last seconds.

    Stopping asks all six writers to finish at once and returns; the keeper
    writes the final documents, waits for the writers (up to the stop
    time-out, after which a writer leaves the rest of its queue unwritten
    and its file is reported incomplete), closes the files and files the
    report, which finishStop() hands over.

    A write that fails while the take records (a full disk, a file-size
    limit, a removed drive) cuts that file to the whole frames it holds at
    once, and failure() reports it; when the take stops, every file is cut
    to the shortest of them, so all six stay aligned, and the documents are
    written for that length, their "record_stop" where the audio ends.

    Destroying a recorder while a take runs or is being finished finishes that take (files and
    documents), so quitting never loses a recording.

    The take moves through one TakeState: start() goes starting → recording
    (or back to idle), beginStop() recording → stopping → saving, the
    keeper saving → finished, and finishStop() finished → idle.

    Threads: message thread for everything but captureBlock() (audio thread)
    and isStopping() (any thread). */
class MultitrackRecorder final : public TakeRecorder, private juce::Thread
{
public:
    /** How often the documents are rewritten while a take records, in ms
        (less often when one writing takes more than a twentieth of it). */
    static constexpr int documentIntervalMs = 10000;

    /** How long a stop waits for the writers, all together, in ms. */
    static constexpr int stopTimeoutMs = MasterRecorder::stopTimeoutMs;

    MultitrackRecorder();
    ~MultitrackRecorder() override;

    void prepare (double sampleRate, int outputChannels, int microphoneChannels) override;
    bool start (const Files& files) override;
    void checkpoint() override;
    TakeState::State takeState() const noexcept override { return state.get(); }
    std::optional<Failure> failure() const override;
    void captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept override;
    void beginStop (juce::int64 timelineLength) override;
    std::optional<Report> finishStop (bool wait) override;

    /** The recorder of stream 0..5 (see TakeRecorder::Stream). */
    MasterRecorder& recorderFor (int stream) noexcept;
    const MasterRecorder& recorderFor (int stream) const noexcept;

    /** Gives all six recorders @p factory (tests and benchmarks slow or break the disk). */
    void setStreamFactory (const MasterRecorder::StreamFactory& factory);

    /** Sets how often the documents are rewritten while recording, from the
        next start() on (a test's crash takes less than ten seconds). */
    void setDocumentInterval (int milliseconds) noexcept { documentInterval = juce::jmax (1, milliseconds); }

    /** Times both documents were written during the current or last take,
        the final writing included (any thread). */
    int getDocumentWrites() const noexcept { return documentWrites.load (std::memory_order_relaxed); }

    /** Why the last start() failed, for the console ("" after a good start). */
    const juce::String& getLastStartError() const noexcept { return lastStartError; }

    // Members in construction order: destroyed in reverse, the performance
    // recorder before the WAV recorders, the master recorder last.
    MasterRecorder masterRecorder;
    MasterRecorder micRecorder;
    std::array<MasterRecorder, EngineParameters::numDecks> deckRecorders;
    PerformanceRecorder performanceRecorder;

private:
    /** The keeper thread: documents while recording, then the finish. */
    void run() override;
    void writeProgress();
    void finishTake();
    /** Whether a write of the take has failed (any thread). */
    bool anyWriteFailed() const noexcept;

    /** Why @p file cannot take a recording, or "" when it can. Touches nothing. */
    static juce::String problemWith (const juce::File& file);

    TakeState state;
    // Asks the keeper to write the documents at once (checkpoint()); no state of the take.
    std::atomic<bool> progressRequested { false };
    std::atomic<int> documentWrites { 0 };
    int documentInterval = documentIntervalMs;

    Files currentFiles;
    double currentRate = 44100.0;
    juce::String lastStartError;

    // Set by start() before the keeper starts; read-only while it runs.
    TakeDocuments::Take take;
    // The keeper's copy of the timeline, brought up to date before each writing.
    std::vector<PerformanceEvent> eventsSoFar;
    // Handed to the keeper by beginStop() before the take goes to saving.
    std::optional<std::vector<PerformanceEvent>> finalEvents;
    juce::int64 finalLength = 0;
    double stopStartedMs = 0.0;
    // Filed by the keeper before the take goes to finished.
    Report finishedReport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultitrackRecorder)
};
