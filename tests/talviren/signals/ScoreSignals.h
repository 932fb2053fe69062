#pragma once

// Short scores written out note by note, the way a MIDI file holds them,
// rendered by simple instruments: piano, strings, organ, a plucked bass and
// a sine pad; kick, snare and hats from step patterns. The analysis tests
// write the pieces that real music made it misread (a half-time groove, a
// fugue without drums, a march, a 3+3+2 rhythm) as a few bars each.
//
// A part is a line of notes and rests, each "<notes>:<beats>":
//   "C4:1 E4:0.5 G4:0.5 r:1 C4+E4+G4:2"
// (a rest is "r", a chord joins its notes with "+", sharps are "#", flats
// "b": "Bb3", "F#4"). A drum part is a step pattern of sixteenths, "x"
// for a hit, "g" for a ghost hit, "o" for an open (long, ringing) hat,
// "." for none, repeated every bar. Swing delays every off-beat eighth,
// notes and drums alike; drums can be played with humanised timing.

#include "talviren/signals/SongSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace ScoreSignals
{
enum class Voice
{
    piano,   ///< struck: fast attack, decaying partials
    strings, ///< bowed: slow attack, held, a slow chorus
    organ,   ///< held, even partials, instant attack
    bass,    ///< plucked bass: fast attack, short decay
    pad,     ///< soft sine pad, pumped by the kick when Score::pump is set
};

struct Part
{
    Voice voice = Voice::piano;
    std::string notes; ///< the line, played once from beat 0
    double gain = 1.0;
};

struct Score
{
    const char* name = "";
    double bpm = 120.0;
    double seconds = 16.0;
    int beatsPerBar = 4;
    std::vector<Part> parts; ///< each looped until the end
    std::string kick, snare, hats; ///< step patterns, one bar each, looped; empty for none
    bool pump = false;             ///< pads duck after every kick, as a side-chained compressor does
    double swing = 0.0;            ///< delay of every off-beat eighth, as a share of an eighth (1/3: triplet swing)
    double jitterSeconds = 0.0;    ///< drum hits early or late by up to this, at random
    double sampleRate = 44100.0;
    double phaseRate = 44100.0;    ///< sets the partials' starting angles (SongSignals::detail::addTone), whatever the rate
};

/** A score of the given parts and one-bar drum patterns, 16 seconds at 44.1 kHz. */
inline Score makeScore (const char* name, double bpm, std::vector<Part> parts, std::string kick = {}, std::string snare = {},
                        std::string hats = {})
{
    Score s;
    s.name = name;
    s.bpm = bpm;
    s.parts = std::move (parts);
    s.kick = std::move (kick);
    s.snare = std::move (snare);
    s.hats = std::move (hats);
    return s;
}

/** MIDI note number of a name such as "C4", "F#3", "Bb2" (C4 = 60). */
inline int noteNumber (const std::string& name)
{
    static const int steps[] { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    auto note = steps[name[0] - 'A'];
    size_t i = 1;

    for (; i < name.size() && (name[i] == '#' || name[i] == 'b'); ++i)
        note += name[i] == '#' ? 1 : -1;

    return note + 12 * (std::stoi (name.substr (i)) + 1);
}

struct Note
{
    double beat, beats;
    int midi;
};

/** The notes of a line, from beat 0 on, and the line's length in beats. */
inline std::vector<Note> notesOf (const std::string& line, double& length)
{
    std::vector<Note> notes;
    double beat = 0.0;
    const auto tokens = juce::StringArray::fromTokens (juce::String (line), " ", {});

    for (const auto& token : tokens)
    {
        const auto beats = token.fromLastOccurrenceOf (":", false, false).getDoubleValue();
        const auto pitches = token.upToLastOccurrenceOf (":", false, false);

        if (pitches != "r")
            for (const auto& pitch : juce::StringArray::fromTokens (pitches, "+", {}))
                notes.push_back ({ beat, beats, noteNumber (pitch.toStdString()) });

        beat += beats;
    }

    length = beat;
    return notes;
}

/** Where a beat position sounds, in beats: an off-beat eighth is late by the swing. */
inline double swung (double beat, double swing)
{
    const auto inBeat = beat - std::floor (beat);
    return std::abs (inBeat - 0.5) < 1.0e-9 ? beat + 0.5 * swing : beat;
}

inline void addNote (std::vector<float>& out, double rate, Voice voice, juce::int64 start, juce::int64 length, int midi, double gain,
                     double phaseRate = 44100.0)
{
    using SongSignals::detail::addTone;

    switch (voice)
    {
        case Voice::piano:   addTone (out, rate, start, length, midi, 0.16 * gain, 8, 1.2, 0.003, 0.08, 0.9, 0.0, phaseRate); break;
        case Voice::strings: addTone (out, rate, start, length, midi, 0.12 * gain, 10, 1.0, 0.12, 0.15, 0.0, 6.0, phaseRate); break;
        case Voice::organ:   addTone (out, rate, start, length, midi, 0.10 * gain, 6, 0.8, 0.01, 0.03, 0.0, 0.0, phaseRate); break;
        case Voice::bass:    addTone (out, rate, start, length, midi, 0.30 * gain, 6, 1.5, 0.004, 0.05, 0.35, 0.0, phaseRate); break;
        case Voice::pad:     addTone (out, rate, start, length, midi, 0.10 * gain, 3, 2.0, 0.05, 0.2, 0.0, 8.0, phaseRate); break;
    }
}

/** Renders a score in stereo (both channels equal). */
inline juce::AudioBuffer<float> render (const Score& score)
{
    const auto rate = score.sampleRate;
    const auto total = (juce::int64) (score.seconds * rate);
    const auto samplesPerBeat = rate * 60.0 / score.bpm;
    const auto totalBeats = score.seconds * score.bpm / 60.0;
    std::vector<float> mix ((size_t) total, 0.0f), pads ((size_t) total, 0.0f);

    for (const auto& part : score.parts)
    {
        double length = 0.0;
        const auto notes = notesOf (part.notes, length);

        if (length <= 0.0)
            continue;

        auto& out = part.voice == Voice::pad ? pads : mix;

        for (double loop = 0.0; loop < totalBeats; loop += length)
            for (const auto& n : notes)
                if (loop + n.beat < totalBeats)
                    addNote (out, rate, part.voice, (juce::int64) std::llround (swung (loop + n.beat, score.swing) * samplesPerBeat),
                             (juce::int64) std::llround (n.beats * samplesPerBeat * 0.95), n.midi, part.gain, score.phaseRate);
    }

    juce::Random random (7);
    const auto kick = SongSignals::detail::kick (rate, 55.0);
    const auto snare = SongSignals::detail::noiseHit (rate, 0.06, false, 190.0, random);
    const auto hat = SongSignals::detail::noiseHit (rate, 0.02, true, 0.0, random);
    const auto openHat = SongSignals::detail::noiseHit (rate, 0.15, true, 0.0, random);
    const auto stepSamples = samplesPerBeat / 4.0;
    std::vector<float> duck ((size_t) total, 1.0f);

    for (const auto& [pattern, sound, level] : { std::tuple { &score.kick, &kick, 0.8f }, std::tuple { &score.snare, &snare, 0.45f },
                                                 std::tuple { &score.hats, &hat, 0.2f } })
    {
        if (pattern->empty())
            continue;

        for (int step = 0; step * stepSamples < (double) total; ++step)
        {
            const auto c = (*pattern)[(size_t) step % pattern->size()];

            if (c == '.')
                continue;

            const auto late = (random.nextDouble() * 2.0 - 1.0) * score.jitterSeconds * rate;
            const auto start = std::max ((juce::int64) 0, (juce::int64) std::llround (swung (step / 4.0, score.swing) * samplesPerBeat + late));
            SongSignals::detail::addSamples (mix, c == 'o' ? openHat : *sound, start, c == 'g' ? 0.3f * level : c == 'o' ? 2.0f * level : level);

            if (score.pump && sound == &kick)
                for (juce::int64 i = start; i < std::min (total, start + (juce::int64) (0.75 * samplesPerBeat)); ++i)
                    duck[(size_t) i] = std::min (duck[(size_t) i], 0.15f + 0.85f * (float) ((double) (i - start) / (0.75 * samplesPerBeat)));
        }
    }

    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] += pads[i] * duck[i];

    SongSignals::detail::normalise (mix, 0.7f);
    return SongSignals::detail::toStereo (mix);
}
} // namespace ScoreSignals
