#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

/** Generated signals and measurements shared by the audio tests. */
namespace TestSignals
{
/** Fills every channel of @p buffer with a sine (phase 0 at sample 0). */
void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude);

/** A new buffer of @p numChannels x @p numSamples holding a sine. */
juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude);

/** Uniform white noise in -amplitude..amplitude, reproducible from @p seed. */
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, juce::int64 seed);

/** RMS of one channel over [start, start + num). */
double rms (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int num = -1);

/** Largest magnitude over all channels and samples. */
float peak (const juce::AudioBuffer<float>& buffer);

/** True when every sample of every channel is finite. */
bool allFinite (const juce::AudioBuffer<float>& buffer);

/** Frequency of a steady tone on one channel, from the mean spacing of its
    upward zero crossings (interpolated to a fraction of a sample). */
double zeroCrossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate,
                              int start = 0, int num = -1);

/** Largest difference between neighbouring samples of one channel over
    [start, start + num): how steeply the signal moves, where a click or a
    stepped gain shows. */
float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int num = -1);

/** Writes a buffer to a 24-bit WAV (or FLAC when the extension is .flac). */
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace TestSignals
