#include "services/io/GroupedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** Nice value of a background program. */
constexpr int backgroundNice = 10;

bool makePipe (int (&fds)[2]) noexcept
{
   #if defined(__linux__)
    return ::pipe2 (fds, O_CLOEXEC) == 0;
   #else
    if (::pipe (fds) != 0)
        return false;

    ::fcntl (fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl (fds[1], F_SETFD, FD_CLOEXEC);
    return true;
   #endif
}

/** Waits for a program that outlived its kill, on a thread of its own, so
    that it never stays a zombie. */
void reapLater (pid_t pid)
{
    std::thread ([pid]
    {
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();
}

/** Frees the spawn attributes and file actions however start() returns. */
struct SpawnSetup
{
    SpawnSetup()
    {
        actionsMade = ::posix_spawn_file_actions_init (&actions) == 0;
        attributesMade = ::posix_spawnattr_init (&attributes) == 0;
    }

    ~SpawnSetup()
    {
        if (actionsMade)
            ::posix_spawn_file_actions_destroy (&actions);

        if (attributesMade)
            ::posix_spawnattr_destroy (&attributes);
    }

    bool isValid() const noexcept { return actionsMade && attributesMade; }

    posix_spawn_file_actions_t actions {};
    posix_spawnattr_t attributes {};
    bool actionsMade = false, attributesMade = false;

    JUCE_DECLARE_NON_COPYABLE (SpawnSetup)
};

/** Errors of posix_spawn that say no process could be made, as opposed to
    a program that could not be run. */
bool isResourceShortage (int error) noexcept
{
    return error == EAGAIN || error == ENOMEM;
}
} // namespace

GroupedChildProcess::GroupedChildProcess() : GroupedChildProcess (Options {})
{
}

GroupedChildProcess::GroupedChildProcess (Options optionsToUse) : options (optionsToUse)
{
}

GroupedChildProcess::~GroupedChildProcess()
{
    killGroup();
    closePipe();
}

bool GroupedChildProcess::start (const juce::StringArray& words)
{
    if (pid >= 0 || exitCode >= 0)
        return false;

    const std::string program = words.isEmpty() ? std::string() : words[0].toStdString();
    std::vector<std::string> arguments;

    for (const auto& word : words)
        if (word.isNotEmpty())
            arguments.push_back (word.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    int pipeFds[2] = { -1, -1 };

    if (! makePipe (pipeFds))
        return false;

    const int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);

    if (devNull < 0)
    {
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
        return false;
    }

    auto spawn = [&] (int policy, pid_t& child)
    {
        SpawnSetup setup;

        if (! setup.isValid())
            return ENOMEM;

        // dup2 clears close-on-exec on the copies; everything else this
        // process has open, from any of its threads, is closed.
        ::posix_spawn_file_actions_adddup2 (&setup.actions, devNull, STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2 (&setup.actions, pipeFds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2 (&setup.actions, options.captureStandardError ? pipeFds[1] : devNull, STDERR_FILENO);
       #if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        ::posix_spawn_file_actions_addclosefrom_np (&setup.actions, STDERR_FILENO + 1);
       #endif

        // The calling thread may block signals, and this process may ignore
        // SIGPIPE or handle others: the program starts with the defaults.
        sigset_t noSignals, allSignals;
        sigemptyset (&noSignals);
        sigfillset (&allSignals);
        ::posix_spawnattr_setsigmask (&setup.attributes, &noSignals);
        ::posix_spawnattr_setsigdefault (&setup.attributes, &allSignals);

        // The policy is set, not inherited: a thread of a real-time process
        // must not pass SCHED_FIFO or SCHED_RR on.
        sched_param parameters {};
        parameters.sched_priority = 0;
        ::posix_spawnattr_setschedparam (&setup.attributes, &parameters);

        if (::posix_spawnattr_setschedpolicy (&setup.attributes, policy) != 0)
        {
           #if defined(__GLIBC__)
            // glibc's setter takes only SCHED_OTHER, SCHED_FIFO and SCHED_RR,
            // while its child hands the field to sched_setscheduler as it is:
            // set directly, SCHED_IDLE is in force before the program's first
            // instruction.
            setup.attributes.__policy = policy;
           #else
            ::posix_spawnattr_setschedpolicy (&setup.attributes, SCHED_OTHER);
           #endif
        }

        ::posix_spawnattr_setpgroup (&setup.attributes, 0);

        ::posix_spawnattr_setflags (&setup.attributes, (short) (POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK
                                                                | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSCHEDULER));

        return ::posix_spawnp (&child, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    };

    pid_t child = -1;
    auto error = ENOENT;

    if (! program.empty())
    {
        const bool idle = options.priority == Priority::idle;
        error = spawn (idle ? SCHED_IDLE : SCHED_OTHER, child);

        // A system that refuses SCHED_IDLE still gets a program that yields.
        if (idle && (error == EPERM || error == EINVAL))
            error = spawn (SCHED_OTHER, child);

        if (error == 0 && idle && ::sched_getscheduler (child) != SCHED_IDLE)
        {
            // Set at once from here where the start could not set it.
            const sched_param none {};
            ::sched_setscheduler (child, SCHED_IDLE, &none);
        }

        if (error == 0 && options.priority != Priority::normal && (! idle || ::sched_getscheduler (child) != SCHED_IDLE))
        {
            // Threads the program starts later inherit this.
            errno = 0;
            const auto current = ::getpriority (PRIO_PROCESS, (id_t) child);

            if (errno == 0 && current < backgroundNice)
                ::setpriority (PRIO_PROCESS, (id_t) child, backgroundNice);
        }
    }

    ::close (pipeFds[1]);
    ::close (devNull);

    if (error != 0)
    {
        ::close (pipeFds[0]);

        if (isResourceShortage (error))
            return false;

        const auto name = juce::String (program);
        endAsUnrunnable (error == ENOENT ? "Could not run \"" + name + "\": program not found.\n"
                                         : "Could not run \"" + name + "\".\n");
        return true;
    }

    ::fcntl (pipeFds[0], F_SETFL, ::fcntl (pipeFds[0], F_GETFL) | O_NONBLOCK);

    pid = child;
    outputFd = pipeFds[0];
    running = true;
    exitCode = -1;
    terminatingSignal = 0;
    outputCut = false;
    output.reset();
    return true;
}

void GroupedChildProcess::endAsUnrunnable (const juce::String& line)
{
    // What a shell or juce::ChildProcess reports for a program it cannot run.
    running = false;
    exitCode = 255;
    terminatingSignal = 0;
    output.reset();

    if (options.captureStandardError)
        output.append (line.toRawUTF8(), line.getNumBytesAsUTF8());
}

void GroupedChildProcess::readAvailableOutput()
{
    char buffer[4096];

    while (outputFd >= 0)
    {
        const auto count = ::read (outputFd, buffer, sizeof (buffer));

        if (count > 0)
        {
            // Zero bytes would end the text early; output past the cap is
            // read only to keep the pipe flowing.
            for (ssize_t start = 0; start < count;)
            {
                auto end = start;

                while (end < count && buffer[end] != 0)
                    ++end;

                const auto room = (size_t) juce::jmax (0, options.maxKeptOutputBytes - (int) output.getSize());
                const auto run = (size_t) (end - start);

                if (run > room)
                    outputCut = true;

                output.append (buffer + start, juce::jmin (run, room));
                start = end + 1;
            }

            continue;
        }

        if (count < 0 && errno == EINTR)
            continue;

        if (count == 0 || errno != EAGAIN)
            closePipe();

        return;
    }
}

void GroupedChildProcess::waitForOutput (int maxWaitMs)
{
    if (outputFd < 0)
    {
        // The program closed its output (or never had one): wait plainly.
        juce::Thread::sleep (juce::jmax (0, maxWaitMs));
        return;
    }

    pollfd descriptor { outputFd, POLLIN, 0 };

    if (::poll (&descriptor, 1, juce::jmax (0, maxWaitMs)) > 0)
        readAvailableOutput();
}

bool GroupedChildProcess::hasEnded()
{
    if (! running)
        return true;

    siginfo_t info {};

    // WNOWAIT leaves the program a zombie, which keeps its group number from
    // being reused until the rest of the group has been ended.
    if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        if (errno == EINTR)
            return false;

        // Reaped elsewhere: the end is known, its code is not.
        running = false;
        readAvailableOutput();
        closePipe();
        return true;
    }

    if (info.si_pid != pid)
        return false;

    if (info.si_code == CLD_EXITED)
        exitCode = info.si_status;
    else
        terminatingSignal = info.si_status;

    finish();
    return true;
}

void GroupedChildProcess::finish()
{
    // Helpers the program left running would go on writing into its folders.
    ::kill (-pid, SIGKILL);

    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }

    running = false;
    readAvailableOutput();
    closePipe();
}

void GroupedChildProcess::killGroup()
{
    if (! running)
        return;

    ::kill (-pid, SIGKILL);
    ::kill (pid, SIGKILL);

    // SIGKILL cannot be caught, but a program stuck in the kernel, or
    // tearing down a large memory, may take a while to go.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, options.killWaitMs);
    auto reaped = false;

    for (;;)
    {
        int status = 0;
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == pid)
        {
            if (WIFEXITED (status))
                exitCode = WEXITSTATUS (status);
            else if (WIFSIGNALED (status))
                terminatingSignal = WTERMSIG (status);

            reaped = true;
            break;
        }

        if (result < 0 && errno == EINTR)
            continue;

        if (result < 0)
        {
            reaped = true; // not a child of this process any more
            break;
        }

        if (juce::Time::getMillisecondCounter() >= deadline)
            break;

        juce::Thread::sleep (5);
    }

    if (! reaped)
    {
        terminatingSignal = SIGKILL;
        reapLater (pid);
    }

    running = false;
    readAvailableOutput();
    closePipe();
}

juce::String GroupedChildProcess::getOutput() const
{
    const auto* data = static_cast<const char*> (output.getData());
    const auto size = (int) output.getSize();

    if (size == 0)
        return {};

    if (juce::CharPointer_UTF8::isValidString (data, size))
        return juce::String::fromUTF8 (data, size);

    // Not UTF-8 (or cut inside a character at the cap): keep every byte
    // readable as Latin-1 rather than pass on an invalid text.
    juce::String text;
    text.preallocateBytes ((size_t) size * 2);

    for (int i = 0; i < size; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) data[i]);

    return text;
}

void GroupedChildProcess::closePipe()
{
    if (outputFd >= 0)
    {
        ::close (outputFd);
        outputFd = -1;
    }
}
