#pragma once

// Generated musical material with known answers (tempo, onsets, key), shared
// by the Talviren tests and the analysis benchmark. Header-only so the
// benchmark can use it without the test support library.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

namespace MusicSignals
{
/** Adds @p source (mono) into every channel of @p out from @p start on. */
inline void addAt (juce::AudioBuffer<float>& out, const std::vector<float>& source, juce::int64 start)
{
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        auto* data = out.getWritePointer (ch);

        for (size_t i = 0; i < source.size(); ++i)
        {
            const auto index = start + (juce::int64) i;

            if (index >= 0 && index < out.getNumSamples())
                data[index] += source[i];
        }
    }
}

/** A short decaying 2 kHz tick: an unmistakable onset. */
inline std::vector<float> click (double sampleRate)
{
    std::vector<float> s ((size_t) (0.01 * sampleRate));

    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.8f * (float) (std::exp (-(double) i / (0.002 * sampleRate))
                               * std::sin (juce::MathConstants<double>::twoPi * 2000.0 * (double) i / sampleRate));

    return s;
}

/** A kick: a sine falling from 150 to 50 Hz under a 150 ms decay. */
inline std::vector<float> kick (double sampleRate)
{
    std::vector<float> s ((size_t) (0.3 * sampleRate));
    double phase = 0.0;

    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto t = (double) i / sampleRate;
        const auto f = 50.0 + 100.0 * std::exp (-t / 0.03);
        phase += juce::MathConstants<double>::twoPi * f / sampleRate;
        s[i] = 0.9f * (float) (std::exp (-t / 0.15) * std::sin (phase));
    }

    return s;
}

/** A noise burst with a decay of @p decaySeconds: snare or hat without pitch. */
inline std::vector<float> noiseBurst (double sampleRate, double decaySeconds, float amplitude, juce::int64 seed,
                                      bool highPass)
{
    juce::Random random (seed);
    std::vector<float> s ((size_t) (5.0 * decaySeconds * sampleRate));
    float previous = 0.0f;

    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto white = random.nextFloat() * 2.0f - 1.0f;
        const auto v = highPass ? white - previous : white;
        previous = white;
        s[i] = amplitude * v * (float) std::exp (-(double) i / (decaySeconds * sampleRate));
    }

    return s;
}

/** A stereo buffer of @p seconds holding clicks at @p bpm, starting after
    @p introSeconds of silence. */
inline juce::AudioBuffer<float> clickTrack (double bpm, double sampleRate, double seconds, double introSeconds = 0.0)
{
    juce::AudioBuffer<float> out (2, (int) (seconds * sampleRate));
    out.clear();
    const auto tick = click (sampleRate);
    const auto samplesPerBeat = sampleRate * 60.0 / bpm;

    for (auto t = introSeconds * sampleRate; t < out.getNumSamples(); t += samplesPerBeat)
        addAt (out, tick, std::llround (t));

    return out;
}

/** Four-on-the-floor drums (kick every beat, noise snare on 2 and 4, noise
    hats on the off-beats), no pitched content but the kick's sweep. */
inline juce::AudioBuffer<float> drumPattern (double bpm, double sampleRate, double seconds, double introSeconds = 0.0)
{
    juce::AudioBuffer<float> out (2, (int) (seconds * sampleRate));
    out.clear();
    const auto k = kick (sampleRate);
    const auto samplesPerBeat = sampleRate * 60.0 / bpm;
    int beat = 0;

    for (auto t = introSeconds * sampleRate; t < out.getNumSamples(); t += samplesPerBeat, ++beat)
    {
        addAt (out, k, std::llround (t));

        if (beat % 2 == 1)
            addAt (out, noiseBurst (sampleRate, 0.04, 0.5f, beat, false), std::llround (t));

        addAt (out, noiseBurst (sampleRate, 0.01, 0.3f, 1000 + beat, true), std::llround (t + samplesPerBeat / 2));
    }

    return out;
}

/** One chord: MIDI note numbers sounding together. */
using Chord = std::vector<int>;

/** Chords one after another, each @p secondsPerChord long, voiced by a tone
    with @p harmonics partials falling as 1/h, repeated to fill @p seconds. */
inline juce::AudioBuffer<float> progression (const std::vector<Chord>& chords, double secondsPerChord,
                                             double sampleRate, double seconds, int harmonics = 4)
{
    juce::AudioBuffer<float> out (2, (int) (seconds * sampleRate));
    out.clear();
    const auto chordLength = (int) (secondsPerChord * sampleRate);
    const auto fade = (int) (0.01 * sampleRate);

    for (int start = 0, index = 0; start < out.getNumSamples(); start += chordLength, ++index)
    {
        const auto& chord = chords[(size_t) index % chords.size()];
        const auto length = std::min (chordLength, out.getNumSamples() - start);

        for (auto note : chord)
        {
            const auto f = 440.0 * std::pow (2.0, (note - 69) / 12.0);

            for (int h = 1; h <= harmonics; ++h)
            {
                if (f * h >= 0.45 * sampleRate)
                    break;

                const auto amplitude = 0.15 / h;
                const auto step = juce::MathConstants<double>::twoPi * f * h / sampleRate;
                const auto phase = step * start;

                // A rotating phasor: one complex multiply per sample.
                double re = std::cos (phase), im = std::sin (phase);
                const auto cr = std::cos (step), ci = std::sin (step);

                for (int i = 0; i < length; ++i)
                {
                    const auto gain = std::min ({ 1.0, (double) i / fade, (double) (length - i) / fade });
                    const auto v = (float) (amplitude * gain * im);

                    for (int ch = 0; ch < 2; ++ch)
                        out.getWritePointer (ch)[start + i] += v;

                    const auto nextRe = re * cr - im * ci;
                    im = re * ci + im * cr;
                    re = nextRe;
                }
            }
        }
    }

    return out;
}

/** Adds @p b into @p a (same size). */
inline void mixInto (juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float gain = 1.0f)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        a.addFrom (ch, 0, b, std::min (ch, b.getNumChannels() - 1), 0, std::min (a.getNumSamples(), b.getNumSamples()), gain);
}
} // namespace MusicSignals
