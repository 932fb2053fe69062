#include "shared/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvora
{
namespace
{
// The pipe's write end as the handler sees it; -1 while no instance exists.
std::atomic<int> signalPipe { -1 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads this without locking");

// Runs on whatever thread the signal lands on, between any two instructions:
// only async-signal-safe calls, and errno as it was.
void writeSignalToPipe (int signalNumber)
{
    const auto savedErrno = errno;
    const auto fd = signalPipe.load (std::memory_order_relaxed);

    if (fd >= 0)
    {
        const auto byte = static_cast<unsigned char> (signalNumber);

        // A full pipe already holds requests enough: the byte may be dropped.
        if (::write (fd, &byte, 1) < 0)
        {
        }
    }

    errno = savedErrno;
}
} // namespace

QuitSignals::QuitSignals (Callback onSignal) : callback (std::move (onSignal))
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        jassertfalse;
        return;
    }

    readEnd = fds[0];
    writeEnd = fds[1];

    [[maybe_unused]] const auto before = signalPipe.exchange (writeEnd);
    jassert (before < 0);  // one instance at a time

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readPending(); });

    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction old {};

        if (::sigaction (signalNumber, nullptr, &old) != 0)
            continue;

        // nohup's promise: a hang-up ignored from the start stays ignored.
        if (signalNumber == SIGHUP && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN)
            continue;

        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;  // other threads' calls carry on undisturbed

        if (::sigaction (signalNumber, &action, &old) == 0)
        {
            previous.push_back ({ signalNumber, old });
            caught.push_back (signalNumber);
        }
    }
}

QuitSignals::~QuitSignals()
{
    for (auto it = previous.rbegin(); it != previous.rend(); ++it)
        ::sigaction (it->signalNumber, &it->action, nullptr);

    if (readEnd < 0)
        return;

    signalPipe.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (readEnd);
    ::close (writeEnd);
}

juce::String QuitSignals::nameOf (int signalNumber)
{
    switch (signalNumber)
    {
        case SIGINT:  return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP:  return "SIGHUP";
        default:      break;
    }

    return "signal " + juce::String (signalNumber);
}

void QuitSignals::readPending()
{
    unsigned char received[32];

    for (;;)
    {
        const auto numRead = ::read (readEnd, received, sizeof (received));

        if (numRead <= 0)
            break;

        for (ssize_t i = 0; i < numRead; ++i)
            if (callback)
                callback ((int) received[i]);
    }
}
} // namespace kelvora
