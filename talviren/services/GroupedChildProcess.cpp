#include "GroupedChildProcess.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
void closeDescriptorsFrom (int first, int maxDescriptor) noexcept
{
   #if defined(__linux__)
    if (::close_range ((unsigned int) first, ~0u, 0) == 0)
        return;
   #endif

    for (int fd = first; fd < maxDescriptor; ++fd)
        ::close (fd);
}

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

void writeAll (int fd, const std::string& text) noexcept
{
    const char* data = text.data();
    auto remaining = text.size();

    while (remaining > 0)
    {
        const auto written = ::write (fd, data, remaining);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return;

        data += written;
        remaining -= (size_t) written;
    }
}
} // namespace

GroupedChildProcess::~GroupedChildProcess()
{
    killGroup();
    closePipe();
}

bool GroupedChildProcess::start (const juce::StringArray& words)
{
    if (pid >= 0)
        return false;

    // Everything the child needs is made before fork: in a process with
    // several threads only async-signal-safe calls may run between fork
    // and exec.
    const std::string program = words.isEmpty() ? std::string() : words[0].toStdString();
    std::vector<std::string> arguments;

    for (const auto& word : words)
        if (word.isNotEmpty())
            arguments.push_back (word.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const std::string notFound = "Could not run \"" + program + "\": program not found.\n";
    const std::string notRunnable = "Could not run \"" + program + "\".\n";
    const auto maxDescriptor = (int) juce::jlimit (256L, 65536L, ::sysconf (_SC_OPEN_MAX));

    sigset_t noSignals;
    sigemptyset (&noSignals);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);

    int pipeFds[2] = { -1, -1 };

    if (! makePipe (pipeFds))
        return false;

    const int devNull = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (devNull < 0)
    {
        ::close (pipeFds[0]);
        ::close (pipeFds[1]);
        return false;
    }

    const auto child = ::fork();

    if (child == 0)
    {
        ::setpgid (0, 0);
        ::dup2 (devNull, STDIN_FILENO);
        ::dup2 (pipeFds[1], STDOUT_FILENO);
        ::dup2 (pipeFds[1], STDERR_FILENO);

        // dup2 onto the same number keeps close-on-exec: clear it for all three.
        for (int fd = 0; fd <= 2; ++fd)
            ::fcntl (fd, F_SETFD, 0);

        closeDescriptorsFrom (3, maxDescriptor);

        // The host application may ignore SIGPIPE or block signals on this
        // thread; the program starts with the defaults.
        ::sigaction (SIGPIPE, &defaultAction, nullptr);
        ::sigprocmask (SIG_SETMASK, &noSignals, nullptr);

        ::execvp (program.c_str(), argv.data());

        writeAll (STDERR_FILENO, errno == ENOENT ? notFound : notRunnable);
        ::_exit (255);
    }

    ::close (pipeFds[1]);
    ::close (devNull);

    if (child < 0)
    {
        ::close (pipeFds[0]);
        return false;
    }

    // Both sides set the group, so it exists before either goes on.
    ::setpgid (child, child);
    ::fcntl (pipeFds[0], F_SETFL, ::fcntl (pipeFds[0], F_GETFL) | O_NONBLOCK);

    pid = child;
    outputFd = pipeFds[0];
    running = true;
    exitCode = -1;
    terminatingSignal = 0;
    output.reset();
    return true;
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
            for (ssize_t i = 0; i < count && (int) output.getSize() < maxKeptOutputBytes; ++i)
                if (buffer[i] != 0)
                    output.append (buffer + i, 1);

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

    // SIGKILL cannot be caught; a program stuck in the kernel may still take
    // a moment, and is left to the system after about a second.
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        int status = 0;
        const auto reaped = ::waitpid (pid, &status, WNOHANG);

        if (reaped == pid)
        {
            if (WIFEXITED (status))
                exitCode = WEXITSTATUS (status);
            else if (WIFSIGNALED (status))
                terminatingSignal = WTERMSIG (status);

            break;
        }

        if (reaped < 0 && errno != EINTR)
            break;

        juce::Thread::sleep (5);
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
