#pragma once

class EventLog;
class EffectChains;
class StemSource;
class TakeRecorder;

/** The services the engine reaches without knowing them: the event log, the
    effect chains, the stem source and the take recorder.

    The processor owns one EngineServices for its whole life and asks it for
    each service where it needs one; a null answer means the service is
    absent and the engine goes on without it. The defaults answer null, so
    a processor built without services (as the engine's own tests build it)
    plays, loads and saves as usual.

    The application's composition root passes an implementation that owns
    the concrete services; the services are destroyed with it, after the
    processor's load jobs are removed and before its decks and pads.
*/
class EngineServices
{
public:
    virtual ~EngineServices() = default;

    /** The performance event log, or nullptr. */
    virtual EventLog* eventLog() noexcept { return nullptr; }

    /** The six effect chains, or nullptr. */
    virtual EffectChains* effectChains() noexcept { return nullptr; }

    /** The stem source, or nullptr. */
    virtual StemSource* stemSource() noexcept { return nullptr; }

    /** The take recorder, or nullptr. */
    virtual TakeRecorder* takeRecorder() noexcept { return nullptr; }
};
