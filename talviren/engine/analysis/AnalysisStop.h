#pragma once

#include <functional>

/** The analysis's view of its caller's stop request: polled between chunks
    of work, and remembered once it has answered true, so the request is
    asked at most once after it was made. */
class AnalysisStop
{
public:
    /** Polled between chunks of work; returning true abandons the analysis. */
    using Request = std::function<bool()>;

    /** @param request  the caller's question, or nullptr to never stop */
    explicit AnalysisStop (const Request* request) : shouldStop (request) {}

    /** True once the caller has asked to stop. */
    bool operator()()
    {
        if (! stopped && shouldStop != nullptr && *shouldStop && (*shouldStop)())
            stopped = true;

        return stopped;
    }

private:
    const Request* shouldStop;
    bool stopped = false;
};
