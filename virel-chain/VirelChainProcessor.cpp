/*
 * Defines the thirteen parameters (a style choice, two dB gains and ten 0..1 amounts), looks their
 * atomics up once at construction and sizes the stages in prepareToPlay. Each processBlock then
 * cleans the input, meters it, reads every amount, runs the nine stages in place in a fixed order
 * and publishes the meter values for the window. Parameter values flow only one way, from the tree
 * into the stages; the audio thread writes the meters and the window reads them.
 */
#include "VirelChainProcessor.h"

#include "ChainMath.h"

#include "shared/AudioMath.h"
#include "shared/FloatParam.h"
#include "shared/BusLayoutRules.h"

#include <cmath>

namespace
{
// A 0..1 amount parameter with a step of 0.001 and version 0 of its ID.
std::unique_ptr<juce::AudioParameterFloat> unitParam (const juce::String& id, const juce::String& name, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                        juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f),
                                                        defaultValue);
}

// A gain parameter in dB with a step of 0.01 and a fixed default of 0 dB, so the Input and Output
// knobs start at unity.
std::unique_ptr<juce::AudioParameterFloat> decibelParam (const juce::String& id, const juce::String& name,
                                                         float minValue, float maxValue)
{
    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                        juce::NormalisableRange<float> (minValue, maxValue, 0.01f),
                                                        0.0f);
}

/** A raw parameter value; a missing parameter (or a value that is not a
    number) reads as 0. */
float rawValue (const std::atomic<float>* value) noexcept
{
    if (value == nullptr)
        return 0.0f;

    // A relaxed load is enough here because only the value itself is needed, not any order with
    // other memory.
    const auto v = value->load (std::memory_order_relaxed);
    // A NaN or infinite value would reach every sample of the stage it feeds, so it is turned into
    // 0 here.
    return std::isfinite (v) ? v : 0.0f;
}

float unitValue (const std::atomic<float>* value) noexcept
{
    // Amounts are clamped even though their parameters already range over 0..1, so a stray raw
    // value cannot push a stage past its design range.
    return VirelChainMath::clamp (rawValue (value), 0.0f, 1.0f);
}

/** Meter ballistics: a fast rise (35 % per block) and a slow fall (8 %). */
void followMeter (std::atomic<float>& meter, float peak) noexcept
{
    // Only the audio thread writes the meter, so it can read its own last value with a relaxed
    // load; the release store below pairs with the editor's acquire loads.
    const auto current = meter.load (std::memory_order_relaxed);
    const auto amount = peak > current ? 0.35f : 0.08f;
    meter.store (VirelChainMath::follow (current, peak, amount), std::memory_order_release);
}

// The largest absolute sample over all channels, or 0 for no channels or no samples.
float bufferPeak (const float* const* channels, int numChannels, int numSamples) noexcept
{
    float peak = 0.0f;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (channels[c][i]));

    // Capped at 1 so the meters keep the 0..1 range the window expects.
    return std::min (peak, 1.0f);
}

} // namespace

const juce::String VirelChainAudioProcessor::productName { "Kelvora Virel Chain" };

//==============================================================================
VirelChainAudioProcessor::VirelChainAudioProcessor()
    : ParameterTreeProcessor (productName,
                              BusesProperties()
                                  .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                              { 0.75, false, false, false },
                              createParameterLayout())
{
    // Each ID must match one in createParameterLayout; a mismatch leaves that pointer null, and
    // rawValue then reads it as 0.
    auto raw = [this] (const char* id) { return kelvora::rawParameterValue (parameters, id); };

    params.input = raw ("input");
    params.output = raw ("output");
    params.clean = raw ("clean");
    params.tune = raw ("tune");
    params.control = raw ("control");
    params.tone = raw ("tone");
    params.air = raw ("air");
    params.smooth = raw ("smooth");
    params.glow = raw ("glow");
    params.width = raw ("width");
    params.space = raw ("space");
    params.virel = raw ("virel");
}

VirelChainAudioProcessor::~VirelChainAudioProcessor() = default;

juce::StringArray VirelChainAudioProcessor::styleChoices()
{
    return { "Modern Rap", "R&B", "Pop", "Persian/World Pop", "Indie",
             "Podcast/Spoken", "Background", "Hook", "Demo Rescue", "Live" };
}

juce::AudioProcessorValueTreeState::ParameterLayout VirelChainAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "style", 0 }, "Vocal Style",
                                                              styleChoices(), 0));
    layout.add (decibelParam ("input", "Input", -18.0f, 18.0f));
    layout.add (decibelParam ("output", "Output", -18.0f, 12.0f));
    layout.add (unitParam ("clean", "Clean", 0.55f));
    layout.add (unitParam ("tune", "Tune", 0.0f));
    layout.add (unitParam ("control", "Control", 0.58f));
    layout.add (unitParam ("tone", "Tone", 0.52f));
    layout.add (unitParam ("air", "Air", 0.42f));
    layout.add (unitParam ("smooth", "Smooth", 0.44f));
    layout.add (unitParam ("glow", "Glow", 0.32f));
    layout.add (unitParam ("width", "Width", 0.25f));
    layout.add (unitParam ("space", "Space", 0.22f));
    layout.add (unitParam ("virel", "Virel", 0.5f));

    return layout;
}

//==============================================================================
void VirelChainAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // A rate that is not a positive finite number is replaced here, so every stage gets the same
    // rate it can use.
    const auto rate = kelvora::usableSampleRate (newSampleRate);

    cleanModule.reset (rate);
    tuneModule.reset (rate);
    controlModule.reset (rate);
    toneModule.reset (rate);
    deEsserModule.reset (rate);
    colorModule.reset (rate);
    // Width and Space own delay lines sized from the block size, so they allocate here, off the
    // audio thread.
    widthModule.prepare (rate, samplesPerBlock);
    spaceModule.prepare (rate, samplesPerBlock);
    finishModule.reset (rate);
}

void VirelChainAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // Output channels with no matching input would otherwise carry whatever the host left in them;
    // the loop also stops at the buffer's own channel count.
    for (auto ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), numChannels); ++ch)
        buffer.clear (ch, 0, numSamples);

    auto* const* x = buffer.getArrayOfWritePointers();

    // Sanitising before the input meter means the meter and every stage see the same limited,
    // finite samples.
    kelvora::sanitiseChannels (x, numChannels, numSamples, maxInputMagnitude);
    followMeter (meters.inputLevel, bufferPeak (x, numChannels, numSamples));

    // The two gains are in dB and are not clamped; their range comes from the parameter layout,
    // -18..18 for input and -18..12 for output.
    const auto input = rawValue (params.input);
    const auto output = rawValue (params.output);
    const auto clean = unitValue (params.clean);
    const auto control = unitValue (params.control);
    const auto tone = unitValue (params.tone);
    const auto air = unitValue (params.air);
    const auto smooth = unitValue (params.smooth);
    const auto glow = unitValue (params.glow);
    const auto width = unitValue (params.width);
    const auto space = unitValue (params.space);
    const auto virel = unitValue (params.virel);

    // Tune has no pitch processing in this edition: its value is read so the
    // stage's inputs stay complete, and changes nothing.
    juce::ignoreUnused (unitValue (params.tune));

    // The stages run in place in this order, each on the previous stage's output, so the input
    // gain given to Clean acts before all later stages and the output gain given to Finish acts
    // after Space.
    cleanModule.process (x, numChannels, numSamples, input, clean, virel);
    tuneModule.process (x, numChannels, numSamples);
    controlModule.process (x, numChannels, numSamples, control, virel);
    toneModule.process (x, numChannels, numSamples, tone, air, virel);
    deEsserModule.process (x, numChannels, numSamples, smooth, virel);
    colorModule.process (x, numChannels, numSamples, glow, virel);
    widthModule.process (x, numChannels, numSamples, width, virel);
    spaceModule.process (x, numChannels, numSamples, space, virel);
    finishModule.process (x, numChannels, numSamples, output, virel);

    followMeter (meters.outputLevel, bufferPeak (x, numChannels, numSamples));
    meters.tuneLevel.store (tuneModule.level, std::memory_order_release);
    // Reduction is scaled so 12 dB fills the meter: 6 dB reads 0.5, and 15 dB is clamped to 1.
    meters.controlReduction.store (VirelChainMath::clamp (controlModule.reductionDb / 12.0f, 0.0f, 1.0f),
                                   std::memory_order_release);
    meters.deEssActivity.store (deEsserModule.activity, std::memory_order_release);
    meters.widthActivity.store (widthModule.activity, std::memory_order_release);
    meters.finishActivity.store (finishModule.activity, std::memory_order_release);
}

//==============================================================================
bool VirelChainAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    using namespace kelvora::BusLayoutRules;
    // Accepts only a main output whose width equals the input's, mono or stereo.
    return mainOutputMatchesInput (layouts, MainWidth::monoOrStereo);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VirelChainAudioProcessor();
}
