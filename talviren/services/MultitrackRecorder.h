#pragma once

#include "MasterRecorder.h"
#include "PerformanceRecorder.h"

#include "engine/TakeRecorder.h"

/** A take: the six WAV recorders (master, microphone, decks A..D) and the
    performance recorder whose timeline becomes the take's event log and
    arrangement when it stops.

    A take starts whole or not at all: every file is checked before any is
    touched, and a recorder that still fails to start takes the others'
    files (and any folder the start made) with it. Stopping drains every
    writer, then writes both documents, and reports what was written and
    what failed. Destroying a recorder while a take runs finishes that take
    (files and documents), so quitting never loses a recording.

    Threads: message thread for everything but captureBlock() (audio thread). */
class MultitrackRecorder final : public TakeRecorder
{
public:
    MultitrackRecorder();
    ~MultitrackRecorder() override;

    void prepare (double sampleRate, int outputChannels, int microphoneChannels) override;
    bool start (const Files& files) override;
    bool isRecording() const noexcept override { return running.load (std::memory_order_acquire); }
    void captureBlock (int stream, const juce::AudioBuffer<float>& block, int numSamples) noexcept override;
    Report stop (juce::int64 timelineLength) override;

    /** The recorder of stream 0..5 (see TakeRecorder::Stream). */
    MasterRecorder& recorderFor (int stream) noexcept;

    /** Gives all six recorders @p factory (tests and benchmarks slow or break the disk). */
    void setStreamFactory (const MasterRecorder::StreamFactory& factory);

    /** Why the last start() failed, for the console ("" after a good start). */
    const juce::String& getLastStartError() const noexcept { return lastStartError; }

    /** The report of the last stop() (message thread). */
    const Report& getLastReport() const noexcept { return lastReport; }

    // Members in construction order: destroyed in reverse, the performance
    // recorder before the WAV recorders, the master recorder last.
    MasterRecorder masterRecorder;
    MasterRecorder micRecorder;
    std::array<MasterRecorder, 4> deckRecorders;
    PerformanceRecorder performanceRecorder;

private:
    /** Why @p file cannot take a recording, or "" when it can. Touches nothing. */
    static juce::String problemWith (const juce::File& file);

    std::atomic<bool> running { false };
    Files currentFiles;
    double currentRate = 44100.0;
    juce::String lastStartError;
    Report lastReport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultitrackRecorder)
};
