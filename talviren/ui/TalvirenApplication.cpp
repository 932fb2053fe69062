#include "TalvirenApplication.h"

#include "services/MediaServices.h"
#include "ui/MainPluginEditor.h"

#include <csignal>

std::unique_ptr<MainPluginProcessor> createTalvirenProcessor()
{
    auto services = std::make_unique<MediaServices>();
    auto* media = services.get();

    // The console takes the processor and the services it shows; the
    // services live as long as the processor, which outlives its editor.
    auto editorFactory = [media] (MainPluginProcessor& processor) -> juce::AudioProcessorEditor*
    {
        return new MainPluginEditor (processor, *media);
    };

    auto processor = std::make_unique<MainPluginProcessor> (std::move (services), std::move (editorFactory));

    // Serial deck rendering on request, for comparison; parallel otherwise.
    const auto rendering = juce::SystemStats::getEnvironmentVariable (deckRenderingVariable, {});
    processor->setParallelDeckRendering (! rendering.trim().equalsIgnoreCase ("serial"));
    return processor;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The application hosts plug-ins and runs an outside separator, and both
    // talk over pipes: a peer that goes away must not end a live set (or the
    // take being recorded) with SIGPIPE. Writes to a closed pipe then fail
    // with EPIPE instead, as every caller already handles.
    std::signal (SIGPIPE, SIG_IGN);

    // The device's callback thread asks for real-time scheduling whenever
    // the device starts (JUCE 7 leaves its ALSA thread time-shared).
    auto processor = createTalvirenProcessor();
    processor->setRealtimeAudioThread (true);
    return processor.release();
}
