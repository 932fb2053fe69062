#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** An outside program started directly (never through a shell) in a process
    group of its own, with its standard output (and, unless told otherwise,
    its standard error) captured through one pipe.

    Unlike juce::ChildProcess, ending it ends everything the program started
    (the whole group gets SIGKILL), reading its output never blocks, the kept
    output is capped, and a death by signal is told apart from an exit code.

    The program is started with posix_spawn, never fork: this process may
    hold gigabytes of decoded audio and a real-time audio thread, and a fork
    would copy its page tables and leave it taking copy-on-write faults. The
    program starts at a low CPU priority whatever the calling thread's (it
    never inherits real-time scheduling), with every signal unblocked and at
    its default action, standard input from /dev/null and no other
    descriptor of this process. (Tests may ask for ordinary priority.)

    Every program started is reaped: one that outlives its kill for longer
    than a kill waits is handed to a background reaper.

    One thread drives an instance. POSIX only.
*/
class GroupedChildProcess
{
public:
    /** How the program competes for the CPU. */
    enum class Priority
    {
        /** SCHED_IDLE: runs only on CPU time nothing else wants (a long
            batch job such as a stem separation). */
        idle,

        /** Ordinary time sharing at nice +10 (a short job that must finish
            within a time-out even on a busy machine). */
        background,

        /** Ordinary time sharing at this process's own nice value, never
            real-time: for tests, whose checks must not wait on a program
            that a busy machine leaves no CPU time. */
        normal
    };

    struct Options
    {
        Priority priority = Priority::idle;

        /** Standard error goes into the captured output; when false it goes
            to /dev/null. */
        bool captureStandardError = true;

        /** Output kept per run in bytes; further output is read and dropped
            so the program never stalls on a full pipe. */
        int maxKeptOutputBytes = 64 * 1024;

        /** How long a kill waits for the program to go before the reaper
            takes it over, in milliseconds. */
        int killWaitMs = 1000;
    };

    GroupedChildProcess();
    explicit GroupedChildProcess (Options options);

    /** Ends a group that still runs (SIGKILL) and reaps the program. */
    ~GroupedChildProcess();

    /** Starts the program; an instance runs one program once.
        @param words  words[0] names the program (searched on PATH when it has
                      no slash); the non-empty words, the first included, are its
                      argument vector, each passed unchanged as one argument
        @returns false when no pipe or no new process could be made. A program
                 that cannot be run counts as started and at once ended with
                 exit code 255, with one line about it as its output. */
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
        Options::killWaitMs for it; after that the reaper waits for it).
        Does nothing when nothing runs. */
    void killGroup();

    /** The program's process id while it runs (and after), else -1. */
    pid_t getProcessId() const noexcept { return pid; }

    /** The program's exit code once it has ended normally, else -1. */
    int getExitCode() const noexcept { return exitCode; }

    /** The signal that ended the program, else 0. */
    int getTerminatingSignal() const noexcept { return terminatingSignal; }

    /** True when more output came than Options::maxKeptOutputBytes. */
    bool outputWasCut() const noexcept { return outputCut; }

    /** Everything captured so far (at most Options::maxKeptOutputBytes
        bytes), as UTF-8 text. */
    juce::String getOutput() const;

    /** The captured bytes as they came (zero bytes dropped). */
    const juce::MemoryBlock& getOutputBytes() const noexcept { return output; }

private:
    void finish();
    void closePipe();
    void endAsUnrunnable (const juce::String& line);

    const Options options;
    pid_t pid = -1;
    int outputFd = -1;
    bool running = false;
    int exitCode = -1;
    int terminatingSignal = 0;
    bool outputCut = false;
    juce::MemoryBlock output;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupedChildProcess)
};
