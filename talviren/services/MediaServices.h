#pragma once

#include "StemProvider.h"
#include "engine/EngineServices.h"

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

    StemSource* stemSource() noexcept override { return &stemProvider; }

    /** The stem provider: the console shows its statuses. */
    StemProvider& getStemProvider() noexcept { return stemProvider; }

private:
    // Last member, so destroyed first.
    StemProvider stemProvider;

    JUCE_DECLARE_NON_COPYABLE (MediaServices)
};
