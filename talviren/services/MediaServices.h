#pragma once

#include "services/plugins/HostGraph.h"
#include "services/recording/MultitrackRecorder.h"
#include "services/stems/StemProvider.h"

#include "engine/ports/EngineServices.h"

#include <juce_core/juce_core.h>

/** The application's services, owned by the engine's processor through its
    EngineServices port: the take's WAV recorders, the performance recorder,
    the plug-in host and the stem provider.

    Members are declared in that order, so they are destroyed in reverse:
    the stem provider first, then the plug-in host, then the recorders. The
    console reaches each service here through its concrete type.
*/
class MediaServices final : public EngineServices
{
public:
    MediaServices();
    ~MediaServices() override;

    EventLog* eventLog() noexcept override { return &recording.performanceRecorder; }
    TakeRecorder* takeRecorder() noexcept override { return &recording; }
    StemSource* stemSource() noexcept override { return &stemProvider; }
    EffectChains* effectChains() noexcept override { return &hostGraph; }

    /** The take: six WAV recorders and the performance recorder. */
    MultitrackRecorder& getRecording() noexcept { return recording; }

    /** The plug-in host: the console scans, loads and clears through it. */
    HostGraph& getHostGraph() noexcept { return hostGraph; }

    /** The stem provider: the console shows its statuses. */
    StemProvider& getStemProvider() noexcept { return stemProvider; }

private:
    // First member, so destroyed last.
    MultitrackRecorder recording;

    // Destroyed after the stem provider, with every hosted plug-in.
    HostGraph hostGraph;

    // Last member, so destroyed first.
    StemProvider stemProvider;

    JUCE_DECLARE_NON_COPYABLE (MediaServices)
};
