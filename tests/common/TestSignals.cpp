/*
 * Generates test signals (sines, seeded noise) and measures buffers (RMS, peak, finiteness,
 * sample-to-sample steps, pitch from zero crossings), and writes a buffer to an audio file for
 * inspection. Each function works on its own and keeps no state between calls.
 */
#include "common/TestSignals.h"

#include <cmath>

namespace TestSignals
{
// The phase comes from each sample's index rather than from a running sum, so every channel gets
// the same samples and no rounding builds up over a long buffer.
void fillSine (juce::AudioBuffer<float>& buffer, double frequency, double sampleRate, float amplitude)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
}

juce::AudioBuffer<float> sine (int numChannels, int numSamples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    fillSine (buffer, frequency, sampleRate, amplitude);
    return buffer;
}

// nextFloat gives 0..1, so scaling by 2 and subtracting 1 maps it to -1..1 before the amplitude is
// applied. A given seed always gives the same buffer.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, float amplitude, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));

    return buffer;
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    // A negative num means "to the end of the buffer". A start at or past the end leaves num at
    // zero or below, and the result is then 0 instead of a division by zero.
    if (num < 0)
        num = buffer.getNumSamples() - start;

    if (num <= 0)
        return 0.0;

    double sum = 0.0;
    const auto* data = buffer.getReadPointer (channel);

    for (int i = start; i < start + num; ++i)
        sum += (double) data[i] * data[i];

    return std::sqrt (sum / num);
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float result = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            result = std::max (result, std::abs (buffer.getSample (ch, i)));

    return result;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start, int num)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    const auto* data = buffer.getReadPointer (channel);
    float largest = 0.0f;

    // The loop starts at index 1 at the earliest, because sample 0 has no neighbour before it.
    for (int i = juce::jmax (start, 1); i < start + num; ++i)
        largest = juce::jmax (largest, std::abs (data[i] - data[i - 1]));

    return largest;
}

double zeroCrossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate, int start, int num)
{
    if (num < 0)
        num = buffer.getNumSamples() - start;

    const auto* data = buffer.getReadPointer (channel);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    // Only upward crossings count. The first one sets the reference point, and each later one adds
    // one whole period to the count.
    for (int i = start + 1; i < start + num; ++i)
    {
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            // The crossing is placed by straight-line interpolation between the two samples. For
            // example, -0.2 followed by 0.6 gives 0.2 / 0.8 = 0.25 of a sample past i - 1.
            const auto frac = (double) -data[i - 1] / ((double) data[i] - data[i - 1]);
            const auto position = (i - 1) + frac;

            if (first < 0.0)
                first = position;
            else
                ++crossings;

            last = position;
        }
    }

    // At least two crossings are needed to measure one period. With fewer, the result is 0.
    if (crossings < 1 || last <= first)
        return 0.0;

    // Periods counted divided by their length in seconds. For example, 1000 Hz at 48000 Hz has a
    // crossing every 48 samples, so 10 periods span 480 samples, and 48000 * 10 / 480 = 1000.
    return sampleRate * crossings / (last - first);
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // juce::FileOutputStream writes after any existing content, so an older file is removed first
    // to avoid appending to it.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;

    if (file.hasFileExtension ("flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));

    if (writer == nullptr)
        return false;

    // The stream is released only after the writer exists. If createWriterFor fails, the
    // unique_ptr still holds the stream and frees it.
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace TestSignals
