#pragma once

#include "VirelChainProcessor.h"
#include "common/ProcessorChecks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** Shared set-up and measurements of the Virel Chain tests. */
namespace VirelTest
{
/** Sets a parameter by plain value (with host notification). */
void setParam (VirelChainAudioProcessor& p, const juce::String& id, float plainValue);

/** The plain value a parameter holds. */
float plainValue (VirelChainAudioProcessor& p, const juce::String& id);

/** Sets every stage so that, at moderate levels, it passes audio almost
    unchanged: no compression, no tone tilt, no de-essing, no saturation,
    no width, no space, Virel 0. Clean stays as given (its gate opens for
    any signal above -40 dBFS when clean is 1). */
void neutralise (VirelChainAudioProcessor& p, float clean = 1.0f);

/** A processor prepared for @p numChannels in and out. */
void prepare (VirelChainAudioProcessor& p, double sampleRate, int blockSize, int numChannels = 2);

/** Runs @p signal through the processor in blocks of @p blockSize and
    returns the output (same size as the input). */
juce::AudioBuffer<float> render (VirelChainAudioProcessor& p, const juce::AudioBuffer<float>& signal, int blockSize);

/** Amplitude of the component at @p frequency in one channel, by
    correlation with a sine and a cosine over [start, start + num). */
double toneAmplitude (const juce::AudioBuffer<float>& buffer, int channel, double frequency,
                      double sampleRate, int start, int num);

using ProcessorChecks::layout;

/** All seven meter values, in field order. */
std::vector<float> meterValues (const VirelChainAudioProcessor& p);
} // namespace VirelTest
