// Real-time scheduling of the audio thread: what a request obtains with and
// without the privilege to raise a thread (CAP_SYS_NICE) and under different
// real-time priority limits, what the host status line says, and the notice
// a refusal gives, once. Each request runs on a thread of its own, which
// drops the privilege for itself alone.

#include "talviren/support/EngineRig.h"

#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using Outcome = AudioThreadScheduling::Outcome;

/** Whether the calling thread may raise threads whatever the limit. */
bool callingThreadHasSysNice()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};

    if (::syscall (SYS_capget, &header, data) != 0)
        return false;

    return (data[CAP_SYS_NICE / 32].effective & (1u << (CAP_SYS_NICE % 32))) != 0;
}

/** Drops CAP_SYS_NICE from the calling thread only (capabilities belong to
    threads on Linux): from here on its real-time priority limit decides. */
bool dropSysNiceFromCallingThread()
{
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};

    if (::syscall (SYS_capget, &header, data) != 0)
        return false;

    const auto bit = 1u << (CAP_SYS_NICE % 32);
    data[CAP_SYS_NICE / 32].effective &= ~bit;
    data[CAP_SYS_NICE / 32].permitted &= ~bit;
    data[CAP_SYS_NICE / 32].inheritable &= ~bit;
    return ::syscall (SYS_capset, &header, data) == 0;
}

/** Sets the process's real-time priority limit for a scope. */
struct ScopedRealtimeLimit
{
    explicit ScopedRealtimeLimit (std::optional<rlim_t> limit)
    {
        ::getrlimit (RLIMIT_RTPRIO, &saved);

        if (! limit.has_value())
            return;

        // Above the hard limit only with the privilege to raise it (root's).
        auto changed = saved;
        changed.rlim_cur = *limit;

        if (changed.rlim_max != RLIM_INFINITY && changed.rlim_max < *limit)
            changed.rlim_max = *limit;

        applied = ::setrlimit (RLIMIT_RTPRIO, &changed) == 0;
    }

    ~ScopedRealtimeLimit() { ::setrlimit (RLIMIT_RTPRIO, &saved); }

    rlimit saved {};
    bool applied = true;
};

/** Runs @p work on a new thread, which first gives up CAP_SYS_NICE when
    @p privileged is false. */
void onThread (bool privileged, const std::function<void()>& work)
{
    std::thread thread ([&]
    {
        if (! privileged)
        {
            ASSERT_TRUE (dropSysNiceFromCallingThread());
        }

        work();
    });

    thread.join();
}

struct CallingThread
{
    int policy = -1;
    int priority = -1;
};

CallingThread callingThread()
{
    CallingThread seen;
    seen.policy = ::sched_getscheduler (0) & ~SCHED_RESET_ON_FORK;
    sched_param parameter {};
    ::sched_getparam (0, &parameter);
    seen.priority = parameter.sched_priority;
    return seen;
}
} // namespace

TEST (AudioThreadScheduling, AsksOneAboveTheDeckWorkersAndTakesWhatTheLimitAllows)
{
    const auto target = AudioThreadScheduling::targetPriority();
    EXPECT_EQ (DeckRenderPool::realtimeSchedulingPriority(), 79);
    EXPECT_EQ (target, 80);

    struct Case
    {
        const char* name;
        bool privileged;
        std::optional<rlim_t> limit;
        Outcome outcome;
        int policy;
        int priority;
    };

    const Case cases[] {
        { "privileged", true, std::nullopt, Outcome::raised, SCHED_FIFO, target },
        { "limit 0", false, 0, Outcome::refused, SCHED_OTHER, 0 },
        { "limit 50", false, 50, Outcome::raised, SCHED_FIFO, 50 },
        { "limit 95", false, 95, Outcome::raised, SCHED_FIFO, target },
    };

    const auto mayRaise = callingThreadHasSysNice();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedRealtimeLimit limit (c.limit);

        // A limit above the hard one needs the privilege this run may lack.
        if ((c.privileged && ! mayRaise) || ! limit.applied)
        {
            std::cout << "[ NOTE     ] case \"" << c.name << "\" needs privileges this run lacks\n";
            continue;
        }

        AudioThreadScheduling::Report report;
        CallingThread seen;

        onThread (c.privileged, [&]
        {
            report = AudioThreadScheduling::requestForCallingThread (target);
            seen = callingThread();
        });

        EXPECT_EQ (report.outcome, c.outcome);
        EXPECT_EQ (report.wanted, target);
        EXPECT_EQ (report.policy, c.policy);
        EXPECT_EQ (report.priority, c.priority);
        EXPECT_EQ (seen.policy, c.policy) << "the report must tell what the thread runs with";
        EXPECT_EQ (seen.priority, c.priority);

        if (c.outcome == Outcome::refused)
        {
            EXPECT_EQ (report.limit, 0);
            EXPECT_EQ (AudioThreadScheduling::describe (report), "SCHED_OTHER (real-time scheduling refused)");
        }
        else
        {
            EXPECT_EQ (AudioThreadScheduling::describe (report), "SCHED_FIFO priority " + juce::String (c.priority));
            EXPECT_TRUE (AudioThreadScheduling::refusalNotice (report, "X").isEmpty());
        }
    }
}

TEST (AudioThreadScheduling, AThreadTheDeviceRunsRealtimeIsLeftAsItWas)
{
    if (! callingThreadHasSysNice())
        GTEST_SKIP() << "raising a thread needs CAP_SYS_NICE";

    AudioThreadScheduling::Report report;
    CallingThread seen;

    onThread (true, [&]
    {
        sched_param device {};
        device.sched_priority = 60;
        ASSERT_EQ (::sched_setscheduler (0, SCHED_RR, &device), 0);

        report = AudioThreadScheduling::requestForCallingThread (AudioThreadScheduling::targetPriority());
        seen = callingThread();
    });

    EXPECT_EQ (report.outcome, Outcome::alreadyRealtime);
    EXPECT_EQ (seen.policy, SCHED_RR);
    EXPECT_EQ (seen.priority, 60);
    EXPECT_EQ (AudioThreadScheduling::describe (report), "SCHED_RR priority 60 (the device's own)");
}

TEST (AudioThreadScheduling, TheFirstBlockOfEachDeviceStartAsksAndTheStatusLineTells)
{
    MainPluginProcessor p;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    const auto status = [&p] { return p.getPluginHostStatus(); };

    // Off by default: tests render on threads of their own.
    p.prepareToPlay (44100.0, 256);
    p.processBlock (buffer, midi);
    EXPECT_TRUE (status().contains ("; audio thread: real-time not requested; deck workers: ")) << status();
    EXPECT_FALSE (p.takeNotice().has_value());

    p.setRealtimeAudioThread (true);
    p.prepareToPlay (44100.0, 256);
    EXPECT_TRUE (status().contains ("; audio thread: waiting for the device;")) << status();

    // Refused: the block still renders, allocating nothing, and the
    // performer is told once how to allow it.
    std::size_t allocations = 99;
    {
        const ScopedRealtimeLimit noRealtime (0);
        ASSERT_TRUE (noRealtime.applied);

        onThread (false, [&]
        {
            AllocationCounter::Scope scope;
            p.processBlock (buffer, midi);
            allocations = scope.count();
        });
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (status().contains ("; audio thread: SCHED_OTHER (real-time scheduling refused); deck workers: ")) << status();

    const auto notice = p.takeNotice();
    ASSERT_TRUE (notice.has_value());
    EXPECT_EQ (notice->title, "Kelvora Talviren: audio not real-time");
    EXPECT_EQ (notice->message, AudioThreadScheduling::refusalNotice (p.audioThreadScheduling().report(), "Kelvora Talviren"));
    EXPECT_TRUE (notice->message.startsWith ("Kelvora Talviren's audio runs at normal priority")) << notice->message;
    EXPECT_TRUE (notice->message.contains ("its real-time priority limit is 0")) << notice->message;
    EXPECT_TRUE (notice->message.contains ("\"@audio - rtprio 95\" in /etc/security/limits.d/audio.conf")) << notice->message;
    EXPECT_FALSE (p.takeNotice().has_value()) << "said once";

    if (! callingThreadHasSysNice())
        return;

    // The next start, on a thread that may be raised: one request, at the
    // first block only.
    p.prepareToPlay (44100.0, 256);
    const auto requestsBefore = p.audioThreadScheduling().report().requests;
    CallingThread seen;

    onThread (true, [&]
    {
        for (int block = 0; block < 3; ++block)
            p.processBlock (buffer, midi);

        seen = callingThread();
    });

    EXPECT_EQ (p.audioThreadScheduling().report().requests, requestsBefore + 1);
    EXPECT_EQ (seen.policy, SCHED_FIFO);
    EXPECT_EQ (seen.priority, 80);

    const auto workers = p.deckRenderPool().getNumWorkers();
    const auto workersText = workers == 0 ? juce::String ("none")
                                          : juce::String (workers) + ", " + p.deckRenderPool().describeScheduling();
    EXPECT_TRUE (status().endsWith ("; audio thread: SCHED_FIFO priority 80; deck workers: " + workersText)) << status();

    if (workers > 0)
    {
        EXPECT_EQ (p.deckRenderPool().describeScheduling(), "SCHED_RR priority 79");
    }

    EXPECT_FALSE (p.takeNotice().has_value());
}
