// What an outside program started by the application inherits (scheduling,
// signals, descriptors) when the starting thread is a real-time one with
// blocked signals, and that every program is reaped, also one that outlives
// the time a kill waits for it.

#include "services/io/GroupedChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
/** glibc's own two signals (32 and 33), which its posix_spawn leaves
    ignored and every glibc program takes back at its start. */
constexpr juce::uint64 glibcInternalSignals = 0x180000000ull;

/** A signal set of /proc/<pid>/status without glibc's own two signals. */
juce::uint64 signalSet (const juce::String& field)
{
    return (juce::uint64) field.getHexValue64() & ~glibcInternalSignals;
}

/** A field of /proc/<pid>/status, e.g. "SigBlk". */
juce::String statusField (pid_t pid, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString()))
        if (line.startsWith (name + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim();

    return {};
}

int numOpenDescriptors (pid_t pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

/** The descriptors a program holds once it has started: the dynamic loader
    holds each library open for a moment while it loads them, and an
    inherited descriptor stays. A program at idle priority on a busy machine
    may take long to get that far: the bound only guards against a hang. */
int settledDescriptors (pid_t pid)
{
    auto count = numOpenDescriptors (pid);

    for (int waited = 0; count > 3 && waited < 3000; ++waited)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        count = numOpenDescriptors (pid);
    }

    return count;
}

/** What a program saw of its start. */
struct Seen
{
    int policy = -1;
    int nice = -100;
    juce::String blocked, ignored;
    int descriptors = -1;
};

/** Starts `sleep 30` from a thread that asks for SCHED_FIFO and blocks
    SIGTERM and SIGUSR1, in a process that ignores SIGUSR2 and holds a
    descriptor without close-on-exec; records what the program got. */
Seen startFromARealtimeThread (GroupedChildProcess::Priority priority, bool& callerWasRealtime)
{
    Seen seen;
    const int stray = ::open ("/dev/null", O_RDONLY); // no O_CLOEXEC
    struct sigaction previous {}, ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction (SIGUSR2, &ignore, &previous);

    std::thread caller ([&]
    {
        sched_param realtime {};
        realtime.sched_priority = 10;
        callerWasRealtime = ::pthread_setschedparam (::pthread_self(), SCHED_FIFO, &realtime) == 0;

        sigset_t block;
        sigemptyset (&block);
        sigaddset (&block, SIGTERM);
        sigaddset (&block, SIGUSR1);
        ::pthread_sigmask (SIG_BLOCK, &block, nullptr);

        GroupedChildProcess::Options options;
        options.priority = priority;
        GroupedChildProcess process (options);

        if (! process.start ({ "sleep", "30" }))
            return;

        const auto pid = process.getProcessId();
        seen.policy = ::sched_getscheduler (pid);
        errno = 0;
        seen.nice = ::getpriority (PRIO_PROCESS, (id_t) pid);
        seen.blocked = statusField (pid, "SigBlk");
        seen.ignored = statusField (pid, "SigIgn");
        seen.descriptors = settledDescriptors (pid);
        process.killGroup();
    });

    caller.join();
    ::sigaction (SIGUSR2, &previous, nullptr);
    ::close (stray);
    return seen;
}

bool isReaped (pid_t pid)
{
    // A zombie still has its /proc entry; a reaped process has none.
    return ! juce::File ("/proc/" + juce::String (pid)).exists();
}
} // namespace

TEST (GroupedChildProcess, ProgramsStartAtLowPriorityWithDefaultSignalsAndOnlyTheirThreeDescriptors)
{
    bool callerWasRealtime = false;
    const auto idle = startFromARealtimeThread (GroupedChildProcess::Priority::idle, callerWasRealtime);

    EXPECT_EQ (idle.policy, SCHED_IDLE) << "a separator must not compete with the audio thread";
    EXPECT_EQ (signalSet (idle.blocked), 0u) << idle.blocked;
    EXPECT_EQ (signalSet (idle.ignored), 0u) << idle.ignored;
    EXPECT_EQ (idle.descriptors, 3) << "standard input, output and error only";

    const auto background = startFromARealtimeThread (GroupedChildProcess::Priority::background, callerWasRealtime);

    EXPECT_EQ (background.policy, SCHED_OTHER) << "real-time scheduling was passed on";
    EXPECT_GE (background.nice, 10);
    EXPECT_EQ (signalSet (background.blocked), 0u) << background.blocked;
    EXPECT_EQ (signalSet (background.ignored), 0u) << background.ignored;
    EXPECT_EQ (background.descriptors, 3);

    // Tests' own programs: time-shared at this process's nice value.
    const auto normal = startFromARealtimeThread (GroupedChildProcess::Priority::normal, callerWasRealtime);

    errno = 0;
    const auto ownNice = ::getpriority (PRIO_PROCESS, 0);
    EXPECT_EQ (normal.policy, SCHED_OTHER) << "real-time scheduling was passed on";
    EXPECT_EQ (normal.nice, ownNice);
    EXPECT_EQ (normal.descriptors, 3);

    if (! callerWasRealtime)
        std::cout << "[ NOTE     ] SCHED_FIFO was not granted here: the programs were started from a normal thread\n";
}

TEST (GroupedChildProcess, AProgramThatOutlivesTheKillWaitIsReapedLater)
{
    // A kill that waits not at all leaves the program to the reaper.
    GroupedChildProcess::Options options;
    options.killWaitMs = 0;

    juce::Array<pid_t> pids;

    for (int i = 0; i < 4; ++i)
    {
        GroupedChildProcess process (options);
        ASSERT_TRUE (process.start ({ "sleep", "30" }));
        pids.add (process.getProcessId());
        process.killGroup();
        EXPECT_EQ (process.getTerminatingSignal(), SIGKILL);
    }

    for (const auto pid : pids)
    {
        for (int attempt = 0; attempt < 500 && ! isReaped (pid); ++attempt)
            juce::Thread::sleep (10);

        EXPECT_TRUE (isReaped (pid)) << "process " << pid << " was left a " << statusField (pid, "State");
    }
}

TEST (GroupedChildProcess, StandardErrorCanBeLeftOutAndOutputIsCappedVisibly)
{
    GroupedChildProcess::Options options;
    options.captureStandardError = false;
    options.maxKeptOutputBytes = 100;

    GroupedChildProcess process (options);
    ASSERT_TRUE (process.start ({ "/bin/sh", "-c", "echo hidden >&2; head -c 300 /dev/zero | tr '\\0' 'x'" }));

    while (! process.hasEnded())
        process.waitForOutput (50);

    EXPECT_EQ (process.getExitCode(), 0);
    EXPECT_EQ (process.getOutput(), juce::String::repeatedString ("x", 100));
    EXPECT_TRUE (process.outputWasCut());
}
