#pragma once

// Drum grooves of the genres whose metrical level, beat or grid phase is
// easy to get wrong: step patterns of kick, snare and hats with swing and
// humanised timing, a bass on the kick, and optionally a busy arrangement
// (pumping detuned chords over a noise bed and a sixteenth arpeggio) or
// material before the first downbeat (a pickup, an off-grid fill, a swell).
// Header-only, like MusicSignals.h.

#include "talviren/signals/MusicSignals.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace GrooveSignals
{
/** What comes before the first downbeat. */
enum class Lead
{
    none,
    melodicPickup, ///< three piano-like notes off the sixteenth grid
    tomFill,       ///< a triplet tom fill over the last beat
    swell          ///< a rising noise swell that stops at the downbeat
};

struct Groove
{
    const char* name = "";
    double bpm = 120.0;
    std::string kick, snare, hats; ///< 16 steps a bar: 'x' hit, 'g' ghost, '.' rest
    double swing = 0.0;            ///< delay of every second sixteenth, as a share of a step
    double jitterSeconds = 0.004;  ///< humanised timing, uniform within +-
    bool dense = false;            ///< the busy arrangement over the drums
    Lead lead = Lead::none;
    double seconds = 24.0;
    double sampleRate = 44100.0;
};

/** Where the first downbeat lies, in seconds: the grid's true phase. */
inline double downbeatSeconds (const Groove& g)
{
    return 0.4 + (g.lead == Lead::none ? 0.0 : 2.0 * 60.0 / g.bpm);
}

namespace detail
{
inline std::vector<float> tone (double rate, double hz, double seconds, float amplitude, double decaySeconds)
{
    std::vector<float> s ((size_t) (seconds * rate));

    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto t = (double) i / rate;
        double v = 0.0;

        for (int h = 1; h <= 4; ++h)
            v += std::sin (juce::MathConstants<double>::twoPi * hz * h * t) / h;

        s[i] = (float) (amplitude * v * std::exp (-t / decaySeconds) * std::min (1.0, t / 0.002));
    }

    return s;
}

/** Detuned saw chords over the whole song, their level pumped down after
    every beat as a sidechain does, over a noise bed and a sixteenth
    arpeggio with random accents. */
inline void addBusyArrangement (juce::AudioBuffer<float>& out, const Groove& g, double start, juce::Random& random)
{
    const auto rate = g.sampleRate;
    const auto spb = 60.0 / g.bpm;
    const double chordHz[][3] { { 220.0, 261.63, 329.63 }, { 174.61, 220.0, 261.63 }, { 196.0, 246.94, 293.66 } };
    double phases[3][3] {};
    float noiseState = 0.0f;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const auto t = (double) i / rate;
        const auto chord = (int) std::floor (std::max (0.0, t - start) / (8.0 * spb)) % 3;
        double saw = 0.0;

        for (int v = 0; v < 3; ++v)
        {
            for (int d = 0; d < 3; ++d)
            {
                phases[v][d] += chordHz[chord][v] * (1.0 + 0.006 * (d - 1)) / rate;
                phases[v][d] -= std::floor (phases[v][d]);
                saw += 2.0 * phases[v][d] - 1.0;
            }
        }

        const auto sinceBeat = std::fmod (std::max (0.0, t - start), spb);
        const auto pump = 1.0 - 0.6 * std::exp (-sinceBeat / 0.12);
        noiseState = 0.97f * noiseState + 0.03f * (random.nextFloat() * 2.0f - 1.0f);
        const auto sub = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t) * pump;
        const auto v = (float) (0.05 * saw * pump + sub) + 0.6f * noiseState + 0.3f * (random.nextFloat() - 0.5f);

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.addSample (ch, i, v);
    }

    // A dotted-eighth echo arpeggio (three against the beat's four
    // sixteenths) and chord stabs on a 3-3-2 rhythm, both louder than the kick.
    const double arpHz[] { 440.0, 523.25, 659.26, 880.0, 783.99 };
    int note = 0;

    for (auto t = start; t < g.seconds; t += 0.75 * spb, ++note)
    {
        const auto accent = random.nextFloat() < 0.4f ? 0.5f : 0.3f;
        MusicSignals::addAt (out, tone (rate, arpHz[note % 5], 0.2, accent, 0.08), (juce::int64) std::llround (t * rate));
    }

    // Vocal chops and effect shots anywhere, several a second.
    for (auto t = start + random.nextDouble() * 0.3; t < g.seconds; t += 0.05 + 0.25 * random.nextDouble())
        MusicSignals::addAt (out, tone (rate, 300.0 + 900.0 * random.nextDouble(), 0.12, 0.35f, 0.05),
                             (juce::int64) std::llround (t * rate));

    for (auto bar = start; bar < g.seconds; bar += 2.0 * spb)
        for (const auto step : { 0, 3, 6 })
            for (const auto hz : { 293.66, 349.23, 440.0 })
                MusicSignals::addAt (out, tone (rate, hz, 0.15, 0.25f, 0.06),
                                     (juce::int64) std::llround ((bar + (step + 1) * spb / 4.0) * rate));
}

inline void addLead (juce::AudioBuffer<float>& out, const Groove& g, double downbeat, juce::Random& random)
{
    const auto rate = g.sampleRate;
    const auto spb = 60.0 / g.bpm;

    switch (g.lead)
    {
        case Lead::none:
            break;

        case Lead::melodicPickup:
            for (const auto& [beats, hz] : { std::pair { 1.37, 392.0 }, std::pair { 0.81, 440.0 }, std::pair { 0.3, 493.88 } })
                MusicSignals::addAt (out, tone (rate, hz, 0.5, 0.5f, 0.3), (juce::int64) std::llround ((downbeat - beats * spb) * rate));
            break;

        case Lead::tomFill:
            for (int k = 0; k < 4; ++k)
                MusicSignals::addAt (out, tone (rate, 140.0 - 15.0 * k, 0.3, 0.7f, 0.12),
                                     (juce::int64) std::llround ((downbeat - (1.0 - k / 3.0) * spb - 0.23 * spb) * rate));
            break;

        case Lead::swell:
        {
            const auto length = (int) (1.7 * spb * rate);
            const auto begin = (int) std::llround (downbeat * rate) - length;

            for (int i = 0; i < length; ++i)
            {
                const auto v = (float) std::pow ((double) i / length, 3.0) * 0.6f * (random.nextFloat() * 2.0f - 1.0f);

                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    if (begin + i >= 0)
                        out.addSample (ch, begin + i, v);
            }
            break;
        }
    }
}
} // namespace detail

/** Renders a groove in stereo. */
inline juce::AudioBuffer<float> render (const Groove& g)
{
    const auto rate = g.sampleRate;
    const auto spb = 60.0 / g.bpm;
    const auto step = spb / 4.0;
    const auto downbeat = downbeatSeconds (g);
    juce::AudioBuffer<float> out (2, (int) (g.seconds * rate));
    out.clear();
    juce::Random random ((juce::int64) (std::hash<std::string> {} (g.name) % 100000) + 7);

    const auto kick = MusicSignals::kick (rate);
    const auto snare = MusicSignals::noiseBurst (rate, 0.12, 0.7f, 11, false);
    const auto hat = MusicSignals::noiseBurst (rate, 0.025, 0.25f, 12, true);

    for (int bar = 0; downbeat + bar * 4.0 * spb < g.seconds; ++bar)
    {
        for (int s = 0; s < 16; ++s)
        {
            auto t = downbeat + (bar * 16 + s) * step + (s % 2 == 1 ? g.swing * step : 0.0);
            t += (random.nextDouble() * 2.0 - 1.0) * g.jitterSeconds;
            const auto at = (juce::int64) std::llround (t * rate);

            auto play = [&] (const std::string& pattern, const std::vector<float>& sound, float gain)
            {
                if (pattern.size() == 16 && pattern[(size_t) s] != '.')
                {
                    auto scaled = sound;

                    for (auto& v : scaled)
                        v *= gain * (pattern[(size_t) s] == 'g' ? 0.3f : 1.0f);

                    MusicSignals::addAt (out, scaled, at);
                }
            };

            play (g.kick, kick, 1.0f);
            play (g.snare, snare, 1.0f);
            play (g.hats, hat, 1.0f);

            // A bass note under every kick.
            if (g.kick.size() == 16 && g.kick[(size_t) s] == 'x')
                MusicSignals::addAt (out, detail::tone (rate, bar % 2 == 0 ? 55.0 : 49.0, 0.4, 0.35f, 0.2), at);
        }
    }

    if (g.dense)
        detail::addBusyArrangement (out, g, downbeat, random);

    detail::addLead (out, g, downbeat, random);
    return out;
}
} // namespace GrooveSignals
