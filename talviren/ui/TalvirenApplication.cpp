#include "TalvirenApplication.h"

#include "services/MediaServices.h"
#include "ui/MainPluginEditor.h"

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

    return std::make_unique<MainPluginProcessor> (std::move (services), std::move (editorFactory));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return createTalvirenProcessor().release();
}
