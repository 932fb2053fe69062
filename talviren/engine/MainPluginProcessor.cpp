#include "engine/MainPluginProcessor.h"

#include "engine/ports/EffectChains.h"

#include "shared/AudioMath.h"
#include "shared/BusLayoutRules.h"

const juce::String MainPluginProcessor::productName { "Kelvora Talviren" };
const juce::String& MainPluginProcessor::stateSchema = EngineState::schema;

MainPluginProcessor::MainPluginProcessor (std::unique_ptr<EngineServices> servicesToOwn, EditorFactory factory)
    : SuiteAudioProcessor (BusesProperties()
                               .withInput ("Mic / Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                           {}),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout()),
      services (servicesToOwn != nullptr ? std::move (servicesToOwn) : std::make_unique<EngineServices>()),
      editorFactory (std::move (factory))
{
    renderer.setObserver (&capture);
    formatManager.registerBasicFormats();
}

MainPluginProcessor::~MainPluginProcessor()
{
    // Quitting while recording finishes the take: its files are completed
    // and both documents written while every service is still here.
    recording.stopRecording();

    // No deck renders any more: the workers end before anything they used.
    renderer.release();

    // Running load jobs use the format manager and post completions for this
    // processor, so they go first.
    loader.cancelAll (loadJobRemovalTimeoutMs);

    // The services (stem source, effect chains, recorders) go next, before
    // the decks and pads whose audio they were fed.
    services.reset();
}

const juce::String MainPluginProcessor::getName() const
{
    return productName;
}

void MainPluginProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // A device that reports no usable rate is run at 44100 Hz, so no rate of
    // 0 or below ever reaches a division or a time stretcher.
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    renderer.prepare (sampleRate, samplesPerBlock, getTotalNumInputChannels(), getTotalNumOutputChannels());

    // The device starts after this, maybe on a new thread: its first block asks.
    audioThread.arm();
}

void MainPluginProcessor::releaseResources()
{
    renderer.release();
}

void MainPluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    audioThread.onAudioBlock();
    renderer.process (buffer, midi, getPlayHead(), getTotalNumInputChannels(), getTotalNumOutputChannels());
}

juce::AudioProcessorEditor* MainPluginProcessor::createEditor()
{
    if (editorFactory)
        return editorFactory (*this);

    return new juce::GenericAudioProcessorEditor (*this);
}

void MainPluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    state.write (destData);
}

void MainPluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (state.read (data, sizeInBytes))
        loading.restoreFromState();
}

bool MainPluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A stereo or mono output; the microphone input may be mono, stereo or off.
    return kelvora::BusLayoutRules::isMonoOrStereo (layouts.getMainOutputChannelSet())
        && kelvora::BusLayoutRules::optionalInputIsMonoOrStereo (layouts, 0);
}

juce::String MainPluginProcessor::getPluginHostStatus() const
{
    const auto* chains = services->effectChains();
    auto line = chains != nullptr ? chains->getStatusLine()
                                  : juce::String ("Standalone HostGraph ready; no enabled plugin formats; cached plugins: 0; loaded chain plugins: 0");

    // What the performer cannot see otherwise: whether the threads the
    // sound depends on run real-time. Workers just started are not waited for.
    const auto& pool = renderer.deckRenderPool();
    const auto workers = pool.getNumWorkers();

    return line + "; audio thread: " + audioThread.describe()
           + "; deck workers: " + (workers == 0 ? juce::String ("none") : juce::String (workers) + ", " + pool.describeScheduling (0));
}

std::optional<kelvora::SuiteAudioProcessor::Notice> MainPluginProcessor::takeNotice()
{
    const auto report = audioThread.report();

    if (schedulingNoticeGiven || report.outcome != AudioThreadScheduling::Outcome::refused)
        return std::nullopt;

    schedulingNoticeGiven = true;
    return Notice { productName + ": audio not real-time", AudioThreadScheduling::refusalNotice (report, productName) };
}

void MainPluginProcessor::triggerPad (int pad)
{
    pads.trigger (pad, services->eventLog(), status().timelineSamples());
}

size_t MainPluginProcessor::releaseSlotRetirees()
{
    auto kept = pads.releaseRetired();

    for (auto& deck : decks)
        kept += deck.releaseRetiredLanes();

    return kept;
}
