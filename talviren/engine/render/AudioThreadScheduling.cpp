/*
 * Raises the audio callback thread to SCHED_FIFO real-time scheduling on Linux, BSD and macOS, and
 * publishes what happened as one packed 64-bit word. arm() computes the target priority, publishes
 * a pending report and sets the armed flag. requestFromAudioThread() clears that flag, tries the
 * raise on the calling thread and publishes the result together with a running request count. Any
 * thread can read the latest word through report(), and describe() and refusalNotice() turn a
 * report into text. On other platforms no scheduling call is made and the request returns a report
 * with only wanted set.
 */
#include "engine/render/AudioThreadScheduling.h"

#include "engine/render/DeckRenderPool.h"

#include <algorithm>
#include <cerrno>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <sched.h>
 #include <sys/resource.h>
 #define KELVORA_POSIX_SCHEDULING 1
#else
 #define KELVORA_POSIX_SCHEDULING 0
#endif

namespace
{
// The packed report: one word, so a reader never sees half of a new one.
constexpr int outcomeShift = 0, outcomeBits = 4;
constexpr int policyShift = 4, policyBits = 4;
constexpr int priorityShift = 8, priorityBits = 8;
constexpr int wantedShift = 16, wantedBits = 8;
constexpr int errorShift = 24, errorBits = 8;
// A limit of -1 (unlimited, unknown or never read) is stored as 0. For example, a limit of 50 is
// stored as 51 and unpacked as 50.
constexpr int limitShift = 32, limitBits = 8; // stored plus one: 0 is "no limit seen"
// Only 16 bits are kept, so the packed request count wraps to 0 after 65535.
constexpr int requestsShift = 40, requestsBits = 16;

constexpr std::uint64_t field (std::uint64_t value, int shift, int bits) noexcept
{
    // The value is masked to its width before shifting, so an out-of-range value cannot spill into
    // the next field; for example, 4 bits gives the mask 0xF.
    return (value & ((std::uint64_t { 1 } << bits) - 1)) << shift;
}

constexpr int read (std::uint64_t word, int shift, int bits) noexcept
{
    return (int) ((word >> shift) & ((std::uint64_t { 1 } << bits) - 1));
}

#if KELVORA_POSIX_SCHEDULING
bool isRealtimePolicy (int policy) noexcept
{
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

/** The calling thread's policy (without SCHED_RESET_ON_FORK) and priority. */
void readCallingThread (int& policy, int& priority) noexcept
{
    policy = ::sched_getscheduler (0);
   #ifdef SCHED_RESET_ON_FORK
    // The flag can be set in the value sched_getscheduler returns, and clearing it lets the policy
    // compare equal to SCHED_FIFO or SCHED_RR.
    policy &= ~SCHED_RESET_ON_FORK;
   #endif
    sched_param parameter {};
    ::sched_getparam (0, &parameter);
    // A thread under a normal policy is reported at priority 0, whatever sched_getparam filled in.
    priority = isRealtimePolicy (policy) ? parameter.sched_priority : 0;
}

/** SCHED_FIFO at @p priority for the calling thread; 0 or errno. */
int setFifo (int priority) noexcept
{
    sched_param parameter {};
    parameter.sched_priority = priority;
    int policy = SCHED_FIFO;
   #ifdef SCHED_RESET_ON_FORK
    // With this flag, processes forked from the raised thread start under normal scheduling
    // instead of inheriting FIFO.
    policy |= SCHED_RESET_ON_FORK;
   #endif

    // 0 is the calling thread itself (Linux schedules threads, not processes).
    return ::sched_setscheduler (0, policy, &parameter) == 0 ? 0 : errno;
}

/** RLIMIT_RTPRIO's soft limit, capped at 255; -1 when unlimited or unknown. */
int realtimeLimit() noexcept
{
    rlimit limit {};

    // An unlimited or unreadable limit gives -1, so the caller makes no retry.
    if (::getrlimit (RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;

    return (int) std::min<rlim_t> (limit.rlim_cur, 255);
}
#endif
} // namespace

int AudioThreadScheduling::targetPriority() noexcept
{
   #if KELVORA_POSIX_SCHEDULING
    const auto workers = DeckRenderPool::realtimeSchedulingPriority();
    // The audio thread sits one priority above the deck workers, capped at the system maximum. For
    // example, workers at 80 with a maximum of 99 give 81, while workers at 99 stay at 99. The
    // max(1, …) keeps the target at least 1 if the query fails.
    return std::min (workers + 1, std::max (1, ::sched_get_priority_max (SCHED_FIFO)));
   #else
    return 0;
   #endif
}

void AudioThreadScheduling::setRequestsEnabled (bool shouldRequest) noexcept
{
    enabled.store (shouldRequest, std::memory_order_relaxed);

    // Turning requests off also drops an armed request, so the audio thread makes no request after
    // that.
    if (! shouldRequest)
        armed.store (false, std::memory_order_relaxed);
}

void AudioThreadScheduling::arm() noexcept
{
    if (! areRequestsEnabled())
        return;

    // The report starts from the published one, so the request count carries over into the pending
    // report.
    auto pending = report();
    pending.outcome = Outcome::pending;
    pending.wanted = targetPriority();
    wanted.store (pending.wanted, std::memory_order_relaxed);
    published.store (pack (pending), std::memory_order_release);
    // wanted is stored before armed is set with release ordering.
    armed.store (true, std::memory_order_release);
}

void AudioThreadScheduling::requestFromAudioThread() noexcept
{
    // Clearing armed first means each arm leads to at most one request.
    armed.store (false, std::memory_order_relaxed);

    // The device may be started again on the thread already raised (a
    // prepare while it runs), or on a new one.
    const auto thread = juce::Thread::getCurrentThreadId();
    auto result = requestForCallingThread (wanted.load (std::memory_order_relaxed), thread == raisedThread);
    // Only a raised outcome remembers the thread, so a later request on it counts as raised by us;
    // a refused or device-owned thread is never counted that way.
    raisedThread = result.outcome == Outcome::raised ? thread : nullptr;
    result.requests = ++requestsMade;
    published.store (pack (result), std::memory_order_release);
}

AudioThreadScheduling::Report AudioThreadScheduling::requestForCallingThread (int wanted, bool raisedBefore) noexcept
{
    Report result;
    result.wanted = wanted;

   #if KELVORA_POSIX_SCHEDULING
    int policy = 0, priority = 0;
    readCallingThread (policy, priority);

    // A device that runs its thread real-time (JACK) has chosen its place
    // among its own threads.
    if (isRealtimePolicy (policy))
    {
        // An already real-time thread is left untouched. It is reported as raised when an earlier
        // request on it succeeded, and as the device's own otherwise.
        result.outcome = raisedBefore ? Outcome::raised : Outcome::alreadyRealtime;
        result.policy = policy;
        result.priority = priority;
        return result;
    }

    auto error = setFifo (wanted);

    // Not allowed at that priority: the real-time limit may allow a lower
    // one (a user whose group grants a smaller rtprio).
    if (error == EPERM)
    {
        result.limit = realtimeLimit();

        // For example, wanted 81 with limit 50 retries at 50. A limit of 0 or -1 gives no retry,
        // and so does a limit at or above wanted, since that priority was just refused.
        if (result.limit > 0 && result.limit < wanted)
            error = setFifo (result.limit);
    }

    // The thread's state is read back rather than assumed. error holds the errno of the last
    // attempt, and the outcome is raised only when that attempt succeeded and the thread is now
    // real-time.
    readCallingThread (policy, priority);
    result.policy = policy;
    result.priority = priority;
    result.error = error;
    result.outcome = error == 0 && isRealtimePolicy (policy) ? Outcome::raised : Outcome::refused;
   #else
    juce::ignoreUnused (wanted, raisedBefore);
   #endif

    return result;
}

AudioThreadScheduling::Report AudioThreadScheduling::report() const noexcept
{
    return unpack (published.load (std::memory_order_acquire));
}

juce::String AudioThreadScheduling::describe (const Report& report)
{
    switch (report.outcome)
    {
        case Outcome::notRequested: return "real-time not requested";
        case Outcome::pending: return "waiting for the device";
        case Outcome::raised: return DeckRenderPool::schedulingPolicyName (report.policy) + " priority " + juce::String (report.priority);
        case Outcome::alreadyRealtime: return DeckRenderPool::schedulingPolicyName (report.policy) + " priority " + juce::String (report.priority) + " (the device's own)";
        case Outcome::refused: return DeckRenderPool::schedulingPolicyName (report.policy) + " (real-time scheduling refused)";
    }

    // An outcome value outside the enum gives empty text.
    return {};
}

juce::String AudioThreadScheduling::refusalNotice (const Report& report, const juce::String& productName)
{
    if (report.outcome != Outcome::refused)
        return {};

    // The limit is read only after EPERM, so any other refusal, or a limit of -1, leaves the limit
    // clause out.
    const auto limitText = report.limit >= 0 ? "; its real-time priority limit is " + juce::String (report.limit)
                                             : juce::String();

    return productName + "'s audio runs at normal priority: the system refused real-time scheduling (SCHED_FIFO priority "
           + juce::String (report.wanted) + limitText + "), so other busy programs can interrupt the sound. "
           + "To allow it, give your user a real-time priority limit, e.g. add it to the \"audio\" group with the line "
           + "\"@audio - rtprio 95\" in /etc/security/limits.d/audio.conf, then log in again.";
}

std::uint64_t AudioThreadScheduling::pack (const Report& report) noexcept
{
    // A negative policy, which sched_getscheduler returns on failure, is stored as 0, and every
    // other field is clamped to 0..255 before masking.
    return field ((std::uint64_t) report.outcome, outcomeShift, outcomeBits)
         | field ((std::uint64_t) std::max (0, report.policy), policyShift, policyBits)
         | field ((std::uint64_t) std::clamp (report.priority, 0, 255), priorityShift, priorityBits)
         | field ((std::uint64_t) std::clamp (report.wanted, 0, 255), wantedShift, wantedBits)
         | field ((std::uint64_t) std::clamp (report.error, 0, 255), errorShift, errorBits)
         | field ((std::uint64_t) std::clamp (report.limit + 1, 0, 255), limitShift, limitBits)
         | field (report.requests, requestsShift, requestsBits);
}

AudioThreadScheduling::Report AudioThreadScheduling::unpack (std::uint64_t word) noexcept
{
    Report report;
    report.outcome = (Outcome) read (word, outcomeShift, outcomeBits);
    report.policy = read (word, policyShift, policyBits);
    report.priority = read (word, priorityShift, priorityBits);
    report.wanted = read (word, wantedShift, wantedBits);
    report.error = read (word, errorShift, errorBits);
    // Subtracting one undoes the +1 stored by pack, so 0 returns as -1.
    report.limit = read (word, limitShift, limitBits) - 1;
    report.requests = (std::uint32_t) read (word, requestsShift, requestsBits);
    return report;
}
