#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** An outside program started directly (never through a shell) in a process
    group of its own, with its standard output and standard error captured
    together through one pipe.

    Unlike juce::ChildProcess, ending it ends everything the program started
    (the whole group gets SIGKILL), reading its output never blocks, the kept
    output is capped, and a death by signal is told apart from an exit code.
    Standard input reads from /dev/null and no other descriptor of this
    process reaches the program.

    One thread drives an instance. POSIX only.
*/
class GroupedChildProcess
{
public:
    /** Output kept per run in bytes; further output is read and dropped so the
        program never stalls on a full pipe. */
    static constexpr int maxKeptOutputBytes = 64 * 1024;

    GroupedChildProcess() = default;

    /** Ends a group that still runs (SIGKILL) and reaps the program. */
    ~GroupedChildProcess();

    /** Starts the program; an instance runs one program once.
        @param words  words[0] names the program (searched on PATH when it has
                      no slash); the non-empty words, the first included, are its
                      argument vector, each passed unchanged as one argument
        @returns false when no pipe or no new process could be made. A program
                 that cannot be run still starts a child, which writes one line
                 about it to the captured output and exits with code 255. */
    bool start (const juce::StringArray& words);

    /** Reads whatever output is available now, without waiting. */
    void readAvailableOutput();

    /** Waits until output arrives or @p maxWaitMs milliseconds pass, then
        reads what is available. Never waits longer than @p maxWaitMs. */
    void waitForOutput (int maxWaitMs);

    /** True once the program has ended (exit or signal). Checks without
        blocking. After the program's end, the rest of its group is ended and
        the program reaped, and the output it left in the pipe is read. */
    bool hasEnded();

    /** SIGKILL to the whole group, then reaps the program (waiting at most
        about a second for it). Does nothing when nothing runs. */
    void killGroup();

    /** The program's exit code once it has ended normally, else -1. */
    int getExitCode() const noexcept { return exitCode; }

    /** The signal that ended the program, else 0. */
    int getTerminatingSignal() const noexcept { return terminatingSignal; }

    /** Everything captured so far (standard output and error in the order
        read, at most maxKeptOutputBytes bytes), as UTF-8 text. */
    juce::String getOutput() const;

private:
    void finish();
    void closePipe();

    pid_t pid = -1;
    int outputFd = -1;
    bool running = false;
    int exitCode = -1;
    int terminatingSignal = 0;
    juce::MemoryBlock output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupedChildProcess)
};
