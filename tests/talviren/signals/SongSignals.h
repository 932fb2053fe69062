#pragma once

// A small synthesiser of songs with known tempo and key: drum patterns in
// several styles and feels, a bass line and chords over a progression in a
// known key, plus material without a beat (noise, steady and beating tones,
// chord pads). Shared by the analysis tests and the analysis benchmark's
// evaluation set. Header-only, like MusicSignals.h.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <string>
#include <vector>

namespace SongSignals
{
enum class Style
{
    fourOnTheFloor, ///< kick on every beat, off-beat hats, clap on 2 and 4, off-beat stabs
    breakbeat,      ///< syncopated kick, ghosted snare, busy sixteenth hats
    swing,          ///< swung ride and walking bass over a backbeat
    shuffle,        ///< long-short triplet eighths, kick on 1 and 3, snare on 2 and 4
    tripletFeel,    ///< 12/8: three hats to the beat, slow backbeat
    halfTimeTrap,   ///< snare on beat 3 only, sparse kick, 808 bass, rolling hats
    drumAndBass,    ///< two-step kick, snare on 2 and 4, fast
    reggaeton,      ///< dembow: four-on-the-floor kick against a 3-3-2 snare
    rock,           ///< kick on 1 and 3, snare on 2 and 4, eighth hats, eighth bass
    waltz,          ///< 3/4: bass on 1, chords on 2 and 3
    hatsOnly,       ///< accented sixteenth hats alone: a beat without pitch
    padsOnly,       ///< chords and a held bass, no beat
    noise,          ///< white or pink noise, no beat, no key
    tone,           ///< a steady or slowly beating tone, no beat
};

inline const char* styleName (Style s)
{
    switch (s)
    {
        case Style::fourOnTheFloor: return "four-on-the-floor";
        case Style::breakbeat:      return "breakbeat";
        case Style::swing:          return "swing";
        case Style::shuffle:        return "shuffle";
        case Style::tripletFeel:    return "triplet feel";
        case Style::halfTimeTrap:   return "half-time trap";
        case Style::drumAndBass:    return "drum and bass";
        case Style::reggaeton:      return "reggaeton";
        case Style::rock:           return "rock";
        case Style::waltz:          return "waltz";
        case Style::hatsOnly:       return "hats only";
        case Style::padsOnly:       return "pads only";
        case Style::noise:          return "noise";
        case Style::tone:           return "tone";
    }

    return "?";
}

/** What to render. */
struct Song
{
    Style style = Style::fourOnTheFloor;
    double bpm = 120.0;         ///< beats (quarter notes; dotted quarters in 12/8) per minute
    int tonic = 0;              ///< key of the harmony, 0 = C
    bool minor = false;
    int progression = 0;        ///< which of the mode's progressions (any number; wraps)
    double seconds = 30.0;
    double introSeconds = 0.0;  ///< chords and bass without drums before the beat comes in
    double sampleRate = 44100.0;
    int seed = 1;               ///< variant of noise, timing and velocity
};

/** What an analysis should find in a song: a tempo of 0 for no beat, a
    key of -1 for no key. */
struct Truth
{
    double bpm = 0.0;
    double halfTimeBpm = 0.0; ///< for half-time patterns, the felt beat at half the tempo (also right)
    int key = -1;
    bool minor = false;
};

inline bool hasBeat (Style s) { return s != Style::padsOnly && s != Style::noise && s != Style::tone; }
inline bool hasKey (Style s) { return s != Style::hatsOnly && s != Style::noise && s != Style::tone; }

inline Truth truthOf (const Song& song)
{
    Truth t;
    t.bpm = hasBeat (song.style) ? song.bpm : 0.0;

    if (song.style == Style::halfTimeTrap)
        t.halfTimeBpm = song.bpm / 2.0;

    if (hasKey (song.style))
    {
        t.key = song.tonic;
        t.minor = song.minor;
    }

    return t;
}

inline std::string describe (const Song& song)
{
    auto text = std::string (styleName (song.style)) + " " + juce::String (song.bpm, 2).toStdString() + " BPM";

    if (hasKey (song.style))
    {
        static const char* names[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
        text += std::string (" in ") + names[((song.tonic % 12) + 12) % 12] + (song.minor ? " minor" : " major");
    }

    if (song.introSeconds > 0.0)
        text += " (intro)";

    return text;
}

//==============================================================================
namespace detail
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

inline double noteFrequency (double midi) { return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0); }

/** A deterministic source of variation for one song. */
struct Dice
{
    explicit Dice (int seed) : random ((juce::int64) seed * 7919 + 17) {}
    double uniform (double lo, double hi) { return lo + (hi - lo) * random.nextDouble(); }
    juce::Random random;
};

/** Adds @p source into @p out (mono) at @p start with @p gain. */
inline void addSamples (std::vector<float>& out, const std::vector<float>& source, juce::int64 start, float gain)
{
    for (size_t i = 0; i < source.size(); ++i)
    {
        const auto index = start + (juce::int64) i;

        if (index >= 0 && index < (juce::int64) out.size())
            out[(size_t) index] += gain * source[i];
    }
}

/** A harmonic tone with partials falling as 1/h^tilt, a linear attack and
    release and an exponential decay (decaySeconds <= 0: held). Two voices
    detuned by +-detuneCents give a slow chorus. */
inline void addTone (std::vector<float>& out, double rate, juce::int64 start, juce::int64 length, double midi,
                     double amplitude, int harmonics, double tilt, double attackSeconds, double releaseSeconds,
                     double decaySeconds = 0.0, double detuneCents = 0.0, double phaseRate = 44100.0)
{
    const auto attack = std::max (1.0, attackSeconds * rate);
    const auto release = std::max (1.0, releaseSeconds * rate);
    const auto voices = detuneCents > 0.0 ? 2 : 1;
    const auto end = std::min (start + length + (juce::int64) release, (juce::int64) out.size());
    const auto decayPerSample = decaySeconds > 0.0 ? std::exp (-1.0 / (decaySeconds * rate)) : 1.0;

    for (int v = 0; v < voices; ++v)
    {
        const auto f0 = noteFrequency (midi) * (voices == 2 ? std::pow (2.0, (v == 0 ? -detuneCents : detuneCents) / 1200.0) : 1.0);

        for (int h = 1; h <= harmonics; ++h)
        {
            if (f0 * h >= 0.45 * rate)
                break;

            const auto a = amplitude / voices / std::pow ((double) h, tilt);
            const auto step = twoPi * f0 * h / rate;
            // Partials start out of phase, by the same angles at every
            // rate, so a score sounds the same at 22.05, 44.1 and 96 kHz;
            // another phaseRate gives other angles.
            const auto phase = twoPi * f0 * h / phaseRate * h;
            double re = std::cos (phase), im = std::sin (phase);
            const auto cr = std::cos (step), ci = std::sin (step);
            double decay = 1.0;

            for (auto i = std::max (start, (juce::int64) 0); i < end; ++i)
            {
                const auto t = (double) (i - start);
                auto gain = std::min (1.0, t / attack);

                if (t > (double) length)
                    gain *= std::max (0.0, 1.0 - (t - (double) length) / release);

                out[(size_t) i] += (float) (a * gain * decay * im);
                const auto nextRe = re * cr - im * ci;
                im = re * ci + im * cr;
                re = nextRe;
                decay *= decayPerSample;
            }
        }
    }
}

inline std::vector<float> kick (double rate, double pitch)
{
    std::vector<float> s ((size_t) (0.35 * rate));
    double phase = 0.0;

    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto t = (double) i / rate;
        phase += twoPi * (pitch + 2.2 * pitch * std::exp (-t / 0.025)) / rate;
        s[i] = (float) (std::exp (-t / 0.12) * std::sin (phase));
    }

    return s;
}

/** Noise through a one-pole high-pass (hats) or straight (snare), with a
    tonal body for snares. */
inline std::vector<float> noiseHit (double rate, double decaySeconds, bool highPass, double bodyHz, juce::Random& random)
{
    std::vector<float> s ((size_t) (6.0 * decaySeconds * rate));
    float previous = 0.0f;

    // The same noise per hertz at every rate, as a recorded hit has: white
    // noise spreads its power up to half the rate, and the difference of
    // successive samples weighs a frequency by its share of the rate.
    const auto perHertz = (float) std::sqrt (rate / 44100.0);
    const auto perRate = (float) (rate / 44100.0);

    for (size_t i = 0; i < s.size(); ++i)
    {
        const auto t = (double) i / rate;
        const auto white = random.nextFloat() * 2.0f - 1.0f;
        auto v = (highPass ? (white - previous) * perRate : white) * perHertz;
        previous = white;

        if (bodyHz > 0.0)
            v = 0.6f * v + 0.8f * (float) (std::sin (twoPi * bodyHz * t) * std::exp (-t / 0.05));

        s[i] = v * (float) std::exp (-t / decaySeconds);
    }

    return s;
}

/** An 808: a long sine on the bass note with a short pitch drop. */
inline void add808 (std::vector<float>& out, double rate, juce::int64 start, double seconds, double midi, double amplitude)
{
    const auto f = noteFrequency (midi);
    const auto length = (juce::int64) (seconds * rate);
    double phase = 0.0;

    for (juce::int64 i = 0; i < length && start + i < (juce::int64) out.size(); ++i)
    {
        const auto t = (double) i / rate;
        phase += twoPi * f * (1.0 + 0.6 * std::exp (-t / 0.02)) / rate;
        const auto env = std::min (1.0, t / 0.002) * std::exp (-t / (0.45 * seconds)) * std::min (1.0, (double) (length - i) / (0.01 * rate));

        if (start + i >= 0)
            out[(size_t) (start + i)] += (float) (amplitude * env * std::tanh (1.5 * std::sin (phase)));
    }
}

/** One chord of a progression: root in semitones above the tonic, and
    the intervals of its tones above the root. */
struct Chord
{
    int root;
    std::vector<int> intervals;
};

inline std::vector<Chord> progressionOf (bool minor, int index)
{
    const std::vector<int> maj { 0, 4, 7 }, min { 0, 3, 7 }, dim { 0, 3, 6 }, dom7 { 0, 4, 7, 10 };
    static_cast<void> (dim);

    if (! minor)
    {
        switch (((index % 5) + 5) % 5)
        {
            case 0:  return { { 0, maj }, { 7, maj }, { 9, min }, { 5, maj } };   // I V vi IV
            case 1:  return { { 0, maj }, { 5, maj }, { 7, dom7 }, { 0, maj } };  // I IV V7 I
            case 2:  return { { 0, maj }, { 9, min }, { 5, maj }, { 7, maj } };   // I vi IV V
            case 3:  return { { 0, maj }, { 5, maj }, { 9, min }, { 7, maj } };   // I IV vi V
            default: return { { 2, min }, { 7, dom7 }, { 0, maj }, { 0, maj } };  // ii V7 I I
        }
    }

    switch (((index % 5) + 5) % 5)
    {
        case 0:  return { { 0, min }, { 8, maj }, { 3, maj }, { 10, maj } };  // i VI III VII
        case 1:  return { { 0, min }, { 5, min }, { 7, min }, { 0, min } };   // i iv v i
        case 2:  return { { 0, min }, { 5, min }, { 7, dom7 }, { 0, min } };  // i iv V7 i
        case 3:  return { { 0, min }, { 10, maj }, { 8, maj }, { 10, maj } }; // i VII VI VII
        default: return { { 0, min }, { 8, maj }, { 5, min }, { 7, maj } };   // i VI iv V
    }
}

/** How a style plays, on a grid of steps: per bar, the kick, snare and hat
    strings ('X' accent, 'x' normal, 'o' ghost, '.' nothing), the bass line
    ('r' root, 't' third, 'f' fifth, 'o' octave, '-' hold, '.' rest) and
    the chord rhythm ('x' stab, '-' hold, '.' rest; "pad" holds the bar). */
struct Pattern
{
    int beatsPerBar = 4;
    int stepsPerBeat = 4;
    double swing = 0.0; ///< delay of every second step, as a share of a step
    std::string kickSteps, snareSteps, hatSteps, bassSteps, chordSteps;
    bool eightOhEight = false;
    bool openHats = false;
};

inline Pattern patternOf (Style style)
{
    switch (style)
    {
        case Style::fourOnTheFloor:
            return { 4, 4, 0.0, "X...X...X...X...", "....x.......x...", "o.X.o.X.o.X.o.X.", "..r-..r-..r-..ro", "..x...x...x...x.", false, true };
        case Style::breakbeat:
            return { 4, 4, 0.0, "X.X.......X..x..X.........X.....", "....X..o.o..X..o....X..o.o..X.o.", "xoxoxoxoxoxoxoxoxoxoxoxoxoxoxoxo",
                     "r-----.r--..r-..r-----.r--..f-o-", "pad", false, false };
        case Style::swing:
            return { 4, 3, 0.0, "o..o..o..o..", "...x.....x..", "x..x.xx..x.x", "r--t--f--o--", "pad", false, false };
        case Style::shuffle:
            return { 4, 3, 0.0, "X.....X.x...", "...X.....X..", "x.xx.xx.xx.x", "r.tf.or.tf.o", "x.-x.-x.-x.-", false, false };
        case Style::tripletFeel:
            return { 4, 3, 0.0, "X.....X.x...", "...X.....X..", "Xxxxxxxxxxxx", "r-----f-----", "pad", false, false };
        case Style::halfTimeTrap:
            return { 4, 4, 0.0, "X......X..X.....X.........X..x..", "........X...............X.......", "x.x.x.x.x.x.xxxxx.x.x.x.x.x.x.xo",
                     "r------r--r-----r---------r--r--", "pad", true, false };
        case Style::drumAndBass:
            return { 4, 4, 0.0, "X.........X.....", "....X.......X...", "x.x.x.x.x.xox.x.", "r-------..r-----", "pad", false, false };
        case Style::reggaeton:
            return { 4, 4, 0.0, "X...X...X...X...", "...x..x....x..x.", "x.x.x.x.x.x.x.x.", "r..r..r.r..r..r.", "x..x..x.x..x..x.", false, false };
        case Style::rock:
            return { 4, 4, 0.0, "X.....x.X.......", "....X.......X...", "x.x.x.x.x.x.x.x.", "r.r.r.r.r.r.f.f.", "pad", false, false };
        case Style::waltz:
            return { 3, 4, 0.0, "X...........", "....x...x...", "x...x...x...", "r-----------", "....x-..x-..", false, false };
        case Style::hatsOnly:
            return { 4, 4, 0.0, "", "", "XoxoXoxoXoxoXoxo", "", "", false, false };
        case Style::padsOnly:
        case Style::noise:
        case Style::tone:
            break;
    }

    return { 4, 4, 0.0, "", "", "", "r---------------", "pad", false, false };
}

inline float velocityOf (char c)
{
    return c == 'X' ? 1.0f : c == 'x' ? 0.7f : c == 'o' ? 0.35f : 0.0f;
}

/** Chord tones voiced around middle C, lowest tone from 53 (F3) up. */
inline std::vector<int> voicing (int keyTonic, const Chord& chord)
{
    auto root = 53 + (((keyTonic + chord.root) % 12) + 12 - 5) % 12;
    std::vector<int> notes;

    for (auto interval : chord.intervals)
        notes.push_back (root + interval);

    return notes;
}

inline int bassNote (int keyTonic, const Chord& chord, char which)
{
    const auto root = 31 + (((keyTonic + chord.root) % 12) + 12 - 7) % 12; // G1..F#2
    const auto third = chord.intervals.size() > 1 ? chord.intervals[1] : 4;

    switch (which)
    {
        case 't': return root + third;
        case 'f': return root + 7;
        case 'o': return root + 12;
        default:  return root;
    }
}

inline void normalise (std::vector<float>& mono, float peak)
{
    float largest = 0.0f;

    for (auto v : mono)
        largest = std::max (largest, std::abs (v));

    if (largest > 0.0f)
        for (auto& v : mono)
            v *= peak / largest;
}

inline juce::AudioBuffer<float> toStereo (const std::vector<float>& mono)
{
    juce::AudioBuffer<float> out (2, (int) mono.size());

    for (int ch = 0; ch < 2; ++ch)
        std::copy (mono.begin(), mono.end(), out.getWritePointer (ch));

    return out;
}

inline std::vector<float> renderBeatless (const Song& song, Dice& dice)
{
    const auto rate = song.sampleRate;
    std::vector<float> mono ((size_t) (song.seconds * rate), 0.0f);

    if (song.style == Style::noise)
    {
        // White, or pink-ish through a one-pole low-pass, by seed.
        float state = 0.0f;

        for (auto& v : mono)
        {
            const auto white = dice.random.nextFloat() * 2.0f - 1.0f;
            state = 0.97f * state + 0.03f * white;
            v = song.seed % 2 == 0 ? 8.0f * state : white;
        }
    }
    else
    {
        // Steady tones: a bare sine, a tone with a quieter partner a little
        // off its pitch (a level ripple of about +-3 dB at a tempo-like
        // rate), or a detuned organ chord.
        const auto variant = song.seed % 3;
        const auto n = (juce::int64) mono.size();

        if (variant == 0)
            addTone (mono, rate, 0, n, 69.0 + dice.uniform (-5.0, 5.0), 0.5, 1, 1.0, 0.05, 0.05);
        else if (variant == 1)
        {
            const auto midi = 57.0 + dice.uniform (0.0, 12.0);
            const auto beatHz = dice.uniform (1.3, 2.9); // 78..174 BPM of ripple
            const auto cents = 1200.0 * std::log2 (1.0 + beatHz / noteFrequency (midi));
            addTone (mono, rate, 0, n, midi, 0.4, 3, 1.0, 0.05, 0.05);
            addTone (mono, rate, 0, n, midi + cents / 100.0, 0.15, 3, 1.0, 0.05, 0.05);
        }
        else
        {
            for (auto note : { 48, 55, 64, 67 })
                addTone (mono, rate, 0, n, note + song.tonic, 0.2, 8, 1.0, 0.3, 0.3, 0.0, 7.0);
        }
    }

    normalise (mono, 0.8f);
    return mono;
}
} // namespace detail

//==============================================================================
/** Renders a song as a stereo buffer of song.seconds (both channels equal). */
inline juce::AudioBuffer<float> render (const Song& song)
{
    using namespace detail;
    Dice dice (song.seed);
    const auto rate = song.sampleRate;

    if (song.style == Style::noise || song.style == Style::tone)
        return toStereo (renderBeatless (song, dice));

    const auto total = (juce::int64) (song.seconds * rate);
    std::vector<float> drums ((size_t) total, 0.0f), bass ((size_t) total, 0.0f), chords ((size_t) total, 0.0f);

    auto pattern = patternOf (song.style);

    if (song.style == Style::breakbeat && song.seed % 2 == 0)
        pattern.swing = 0.4; // swung sixteenths
    const auto samplesPerBeat = rate * 60.0 / song.bpm;
    const auto samplesPerStep = samplesPerBeat / pattern.stepsPerBeat;
    const auto stepsPerBar = pattern.beatsPerBar * pattern.stepsPerBeat;
    const auto samplesPerBar = samplesPerBeat * pattern.beatsPerBar;
    const auto progression = progressionOf (song.minor, song.progression);
    const auto barsPerChord = samplesPerBar < 1.5 * rate ? 2 : 1; // fast songs change chords every two bars
    const auto introEnd = song.introSeconds <= 0.0 ? 0.0 : std::ceil (song.introSeconds * rate / samplesPerBar) * samplesPerBar;

    const auto kickSound = kick (rate, dice.uniform (45.0, 60.0));
    std::vector<std::vector<float>> snares, hats, openHats;

    for (int i = 0; i < 4; ++i)
    {
        snares.push_back (noiseHit (rate, dice.uniform (0.05, 0.09), false, dice.uniform (160.0, 220.0), dice.random));
        hats.push_back (noiseHit (rate, dice.uniform (0.012, 0.025), true, 0.0, dice.random));
        openHats.push_back (noiseHit (rate, 0.09, true, 0.0, dice.random));
    }

    const auto drumsOnly = song.style == Style::hatsOnly;
    const auto padsOnly = song.style == Style::padsOnly;
    const auto hatGain = (float) dice.uniform (0.25, 0.45);

    auto stepAt = [&] (const std::string& s, int bar, int step) -> char
    {
        if (s.empty())
            return '.';

        const auto index = (size_t) ((bar * stepsPerBar + step) % (int) s.size());
        return s[index];
    };

    auto timeOf = [&] (int bar, int step, double jitterSeconds)
    {
        auto t = bar * samplesPerBar + step * samplesPerStep;

        if (step % 2 == 1)
            t += pattern.swing * samplesPerStep;

        return (juce::int64) std::llround (t + dice.uniform (-jitterSeconds, jitterSeconds) * rate);
    };

    const auto bars = (int) std::ceil ((double) total / samplesPerBar);

    for (int bar = 0; bar < bars; ++bar)
    {
        const auto& chord = progression[(size_t) (bar / barsPerChord) % progression.size()];
        const auto barStart = bar * samplesPerBar;
        const auto drumsPlay = ! padsOnly && barStart >= introEnd - 1.0;

        // Chords: a pad over the bar, or stabs on the rhythm.
        if (! drumsOnly)
        {
            const auto notes = voicing (song.tonic, chord);

            if (pattern.chordSteps == "pad" || ! drumsPlay)
            {
                if (bar % barsPerChord == 0)
                    for (auto note : notes)
                        addTone (chords, rate, (juce::int64) barStart, (juce::int64) (barsPerChord * samplesPerBar), note, 0.12, 6, 1.3,
                                 0.08, 0.1, 0.0, 6.0);
            }
            else
            {
                for (int step = 0; step < stepsPerBar; ++step)
                {
                    const auto c = stepAt (pattern.chordSteps, bar, step);

                    if (c != 'x')
                        continue;

                    int hold = 1;

                    while (step + hold < stepsPerBar && stepAt (pattern.chordSteps, bar, step + hold) == '-')
                        ++hold;

                    for (auto note : notes)
                        addTone (chords, rate, timeOf (bar, step, 0.002), (juce::int64) (hold * samplesPerStep * 0.9), note, 0.16, 6,
                                 1.2, 0.003, 0.03, 0.25);
                }
            }

            // Bass: the line during the beat, a held root in the intro.
            if (! drumsPlay || pattern.bassSteps.empty())
            {
                if (bar % barsPerChord == 0)
                    addTone (bass, rate, (juce::int64) barStart, (juce::int64) (barsPerChord * samplesPerBar),
                             bassNote (song.tonic, chord, 'r'), 0.3, 5, 1.5, 0.05, 0.1);
            }
            else
            {
                for (int step = 0; step < stepsPerBar; ++step)
                {
                    const auto c = stepAt (pattern.bassSteps, bar, step);

                    if (c == '.' || c == '-')
                        continue;

                    int hold = 1;

                    while (step + hold < stepsPerBar && stepAt (pattern.bassSteps, bar, step + hold) == '-')
                        ++hold;

                    const auto note = bassNote (song.tonic, chord, c);

                    if (pattern.eightOhEight)
                        add808 (bass, rate, timeOf (bar, step, 0.0), hold * samplesPerStep / rate, note, 0.5);
                    else
                        addTone (bass, rate, timeOf (bar, step, 0.002), (juce::int64) (hold * samplesPerStep * 0.85), note, 0.3, 5,
                                 1.5, 0.004, 0.02, 0.6);
                }
            }
        }

        if (! drumsPlay)
            continue;

        for (int step = 0; step < stepsPerBar; ++step)
        {
            const auto jitter = 0.003;

            if (const auto v = velocityOf (stepAt (pattern.kickSteps, bar, step)); v > 0.0f)
                addSamples (drums, kickSound, timeOf (bar, step, jitter), v * (float) dice.uniform (0.85, 1.0));

            if (const auto v = velocityOf (stepAt (pattern.snareSteps, bar, step)); v > 0.0f)
                addSamples (drums, snares[(size_t) dice.random.nextInt (4)], timeOf (bar, step, jitter),
                            0.7f * v * (float) dice.uniform (0.85, 1.0));

            if (const auto v = velocityOf (stepAt (pattern.hatSteps, bar, step)); v > 0.0f)
            {
                const auto open = pattern.openHats && v >= 1.0f;
                const auto& sound = open ? openHats[(size_t) dice.random.nextInt (4)] : hats[(size_t) dice.random.nextInt (4)];
                addSamples (drums, sound, timeOf (bar, step, jitter), hatGain * v * (float) dice.uniform (0.8, 1.0));
            }
        }
    }

    normalise (drums, drumsOnly ? 0.8f : 0.75f);
    normalise (bass, 0.45f);
    normalise (chords, 0.35f);
    std::vector<float> mix ((size_t) total, 0.0f);

    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = drums[i] + (drumsOnly ? 0.0f : bass[i] + chords[i]);

    normalise (mix, 0.9f);
    return toStereo (mix);
}
} // namespace SongSignals
