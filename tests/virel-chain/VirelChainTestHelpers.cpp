/*
 * Shared Virel Chain test helpers write and read parameters by ID in plain units, set a
 * near-neutral setting, prepare a processor with matching mono or stereo buses, and feed a buffer
 * through processBlock in fixed-size blocks. Other helpers measure the amplitude at a single
 * frequency and copy the seven meters in a fixed order.
 */
#include "VirelChainTestHelpers.h"

#include <cmath>

namespace VirelTest
{
void setParam (VirelChainAudioProcessor& p, const juce::String& id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    jassert (parameter != nullptr);
    // The plain value is converted to normalised before writing, and going through
    // setValueNotifyingHost lets host listeners see a "set" event.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float plainValue (VirelChainAudioProcessor& p, const juce::String& id)
{
    // This reads the tree's atomic value in plain units, for example -3.25 for Input rather than
    // its normalised form.
    return p.parameters.getRawParameterValue (id)->load();
}

void neutralise (VirelChainAudioProcessor& p, float clean)
{
    setParam (p, "input", 0.0f);
    setParam (p, "output", 0.0f);
    setParam (p, "clean", clean);
    setParam (p, "control", 0.0f);
    // Where the low cut and the low lift of the Tone stage cancel.
    setParam (p, "tone", 0.769f);
    setParam (p, "air", 0.0f);
    setParam (p, "smooth", 0.0f);
    setParam (p, "glow", 0.0f);
    setParam (p, "width", 0.0f);
    setParam (p, "space", 0.0f);
    setParam (p, "virel", 0.0f);
}

void prepare (VirelChainAudioProcessor& p, double sampleRate, int blockSize, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // The same set goes on both sides because only matching layouts are supported.
    p.setBusesLayout (layout ({ set }, { set }));
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

juce::AudioBuffer<float> render (VirelChainAudioProcessor& p, const juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::AudioBuffer<float> out (signal);
    juce::MidiBuffer midi;

    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const auto n = std::min (blockSize, out.getNumSamples() - start);
        // Each block aliases the output's channel memory, so processing happens in place. The last
        // block can be shorter: 1000 samples at 256 run as 256, 256, 256 and 232.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), start, n);
        p.processBlock (block, midi);
    }

    return out;
}

double toneAmplitude (const juce::AudioBuffer<float>& buffer, int channel, double frequency,
                      double sampleRate, int start, int num)
{
    const auto* data = buffer.getReadPointer (channel);
    double re = 0.0, im = 0.0;

    for (int i = start; i < start + num; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        re += data[i] * std::cos (phase);
        im += data[i] * std::sin (phase);
    }

    // This is a single-bin DFT scaled by 2/num. A sine of amplitude 0.5 at that frequency over
    // whole cycles yields 0.5.
    return 2.0 * std::sqrt (re * re + im * im) / num;
}

std::vector<float> meterValues (const VirelChainAudioProcessor& p)
{
    const auto& m = p.meters;
    // The order is input, output, tune, control reduction, de-ess, width, finish, and tests
    // compare this vector as a whole.
    return { m.inputLevel.load(), m.outputLevel.load(), m.tuneLevel.load(), m.controlReduction.load(),
             m.deEssActivity.load(), m.widthActivity.load(), m.finishActivity.load() };
}
} // namespace VirelTest
