#include "shared/QuitSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
struct Received
{
    int signalNumber;
    bool onMessageThread;
};

/** Runs the message loop until @p count signals have arrived or 5 s passed. */
void dispatchUntil (const std::vector<Received>& received, std::size_t count)
{
    for (int i = 0; i < 250 && received.size() < count; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

std::atomic<int> testHandlerCalls { 0 };
void countingHandler (int) { ++testHandlerCalls; }
} // namespace

// Signals sent to the process from anywhere arrive as calls on the message
// thread, each once; the process lives on. Signals sent to a whole process
// may be handled on different threads at once, so the order in which they
// reach the message thread is not the order they were sent in.
TEST (QuitSignals, EachSignalArrivesOnTheMessageThread)
{
    std::vector<Received> received;
    kelvora::QuitSignals signals ([&received] (int signalNumber)
    {
        received.push_back ({ signalNumber, juce::MessageManager::getInstance()->isThisTheMessageThread() });
    });

    ASSERT_EQ (signals.caughtSignals(), (std::vector<int> { SIGINT, SIGTERM, SIGHUP }));

    // From another thread, so the handler may run on any of the process's threads.
    std::thread sender ([]
    {
        for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        {
            ::kill (::getpid(), signalNumber);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
    sender.join();

    dispatchUntil (received, 3);

    ASSERT_EQ (received.size(), 3u);
    std::vector<int> numbers;

    for (const auto& r : received)
        numbers.push_back (r.signalNumber);

    std::sort (numbers.begin(), numbers.end());
    EXPECT_EQ (numbers, (std::vector<int> { SIGHUP, SIGINT, SIGTERM }));

    for (const auto& r : received)
        EXPECT_TRUE (r.onMessageThread);

    EXPECT_EQ (kelvora::QuitSignals::nameOf (SIGTERM), "SIGTERM");
}

// A hang-up ignored from the start (nohup) stays ignored, and the handlers
// that were there before come back afterwards.
TEST (QuitSignals, KeepsAnIgnoredHangUpAndRestoresThePreviousHandlers)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset (&counting.sa_mask);

    struct sigaction oldHangUp {}, oldTerm {};
    ASSERT_EQ (::sigaction (SIGHUP, &ignore, &oldHangUp), 0);
    ASSERT_EQ (::sigaction (SIGTERM, &counting, &oldTerm), 0);

    {
        std::vector<Received> received;
        kelvora::QuitSignals signals ([&received] (int signalNumber) { received.push_back ({ signalNumber, true }); });

        EXPECT_EQ (signals.caughtSignals(), (std::vector<int> { SIGINT, SIGTERM }));

        ::kill (::getpid(), SIGHUP);
        ::kill (::getpid(), SIGTERM);
        dispatchUntil (received, 1);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        ASSERT_EQ (received.size(), 1u);
        EXPECT_EQ (received[0].signalNumber, SIGTERM);
        EXPECT_EQ (testHandlerCalls.load(), 0);
    }

    struct sigaction now {};
    ::sigaction (SIGTERM, nullptr, &now);
    EXPECT_EQ (now.sa_handler, &countingHandler);
    ::sigaction (SIGHUP, nullptr, &now);
    EXPECT_EQ (now.sa_handler, SIG_IGN);

    std::raise (SIGTERM);  // delivered to this thread before it returns
    EXPECT_EQ (testHandlerCalls.load(), 1);

    ::sigaction (SIGHUP, &oldHangUp, nullptr);
    ::sigaction (SIGTERM, &oldTerm, nullptr);
}
