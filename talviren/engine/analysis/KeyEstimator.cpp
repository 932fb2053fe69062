#include "engine/analysis/KeyEstimator.h"

#include "engine/analysis/PitchClassFrames.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <vector>

namespace
{
using Chroma = PitchClassFrames::Chroma;

constexpr int keyFrameLength = 4096;
constexpr double keyWindowSeconds = 24.0;
// Intros and the first breakdown of a dance track lie within its first
// minute and a half; reading further would only cost time on tracks that
// have no key at all (drum tools, noise), at most this many times the work
// of the first stretch.
constexpr int maximumKeyWindows = 4;

// Chord tracking: a frame is judged with this many frames on either side
// (chords last a second or more, so a stab between two beats or a lone
// bass note does not decide it); "no chord" scores as a triad whose
// cosine with the frame is 0.8; every change of chord costs this much.
constexpr int chordContextFrames = 2;
constexpr float noChordScore = 0.8f;
constexpr float chordChangePenalty = 0.25f;
constexpr float bassRootWeight = 0.15f;

// The key's score: how well its chords fit it, plus this for a track that
// opens on its tonic chord, plus this much of the Krumhansl-Kessler fit of
// the pitch classes. The opening only breaks near ties (a loop that sounds
// its key's chords and its relative's alike): a march that starts on its
// subdominant and then sits on its tonic is in the tonic's key.
constexpr float openingWeight = 0.1f;
constexpr float profileWeight = 0.2f;

// A line without chords has a key when this many pitch classes sound
// clearly, in at least this share of the frames.
constexpr size_t minimumMelodyPitchClasses = 5;
constexpr double minimumMelodyShare = 0.3;

/** Krumhansl-Kessler key profiles, by semitones above the tonic. */
constexpr float majorProfile[12] { 6.35f, 2.23f, 3.48f, 2.33f, 4.38f, 4.09f, 2.52f, 5.19f, 2.39f, 3.66f, 2.29f, 2.88f };
constexpr float minorProfile[12] { 6.33f, 2.68f, 3.52f, 5.38f, 2.60f, 3.53f, 2.54f, 4.75f, 3.98f, 2.69f, 3.34f, 3.17f };

/** Pearson correlation of the chroma read upwards from @p tonic against a profile. */
float normalisedCorrelation (const float* chroma, const float* profile, int tonic)
{
    float chromaMean = 0.0f, profileMean = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        chromaMean += chroma[i];
        profileMean += profile[i];
    }

    chromaMean /= 12.0f;
    profileMean /= 12.0f;

    float xy = 0.0f, xx = 0.0f, yy = 0.0f;

    for (int i = 0; i < 12; ++i)
    {
        const auto x = chroma[(tonic + i) % 12] - chromaMean;
        const auto y = profile[i] - profileMean;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }

    const auto d = std::sqrt (xx * yy);
    return d > 1.0e-9f ? xy / d : 0.0f;
}

//==============================================================================
// Chords: 0..11 major triads on C..B, 12..23 minor triads, 24..35
// dominant sevenths; noChord for frames without harmony.
constexpr int numChords = 36;
constexpr int noChord = numChords;
constexpr int numChordStates = numChords + 1;

int chordRoot (int chord) { return chord % 12; }
bool chordIsMinor (int chord) { return chord >= 12 && chord < 24; }
bool chordIsSeventh (int chord) { return chord >= 24; }

using ChordScores = std::array<float, numChordStates>;

/** Cosine of the pitch classes with each chord's tones, the chord's root
    in the bass adding a little; noChord scores noChordScore. */
ChordScores chordScores (const Chroma& notes, const Chroma& bass)
{
    ChordScores scores {};
    float norm = 0.0f, bassTotal = 0.0f;

    for (size_t i = 0; i < 12; ++i)
    {
        norm += notes[i] * notes[i];
        bassTotal += bass[i];
    }

    norm = std::sqrt (norm);
    scores[noChord] = noChordScore;

    if (norm <= 0.0f)
        return scores;

    for (int c = 0; c < numChords; ++c)
    {
        const auto root = chordRoot (c);
        const auto tone = [&] (int interval) { return notes[(size_t) ((root + interval) % 12)]; };
        auto score = chordIsSeventh (c) ? (tone (0) + tone (4) + tone (7) + tone (10)) / (2.0f * norm)
                                        : (tone (0) + tone (chordIsMinor (c) ? 3 : 4) + tone (7)) / (std::sqrt (3.0f) * norm);

        if (bassTotal > 0.0f)
            score += bassRootWeight * bass[(size_t) root] / bassTotal;

        scores[(size_t) c] = score;
    }

    return scores;
}

/** The chord of each frame: the path through the frames' chord scores that
    pays chordChangePenalty for every change. A stretch without two clearly
    sounding pitch classes holds no chord. */
std::vector<int> trackChords (const PitchClassFrames::Frames& frames)
{
    const auto count = frames.notes.size();
    std::vector<int> path (count, noChord);

    if (count == 0)
        return path;

    std::vector<std::array<unsigned char, numChordStates>> from (count);
    ChordScores total {};

    for (size_t t = 0; t < count; ++t)
    {
        Chroma notes {}, bass {};
        unsigned clear = 0;
        const auto first = t >= (size_t) chordContextFrames ? t - (size_t) chordContextFrames : 0;
        const auto last = std::min (t + (size_t) chordContextFrames, count - 1);

        for (auto u = first; u <= last; ++u)
        {
            for (size_t i = 0; i < 12; ++i)
            {
                notes[i] += frames.notes[u][i];
                bass[i] += frames.bass[u][i];
            }

            clear |= frames.clear[u];
        }

        auto scores = chordScores (notes, bass);

        if (std::bitset<12> (clear).count() < 2)
            std::fill (scores.begin(), scores.begin() + numChords, 0.0f);

        auto bestPrevious = 0;

        for (int s = 1; s < numChordStates; ++s)
            if (total[(size_t) s] > total[(size_t) bestPrevious])
                bestPrevious = s;

        ChordScores next {};

        for (int s = 0; s < numChordStates; ++s)
        {
            const auto stay = total[(size_t) s];
            const auto change = total[(size_t) bestPrevious] - chordChangePenalty;
            from[t][(size_t) s] = (unsigned char) (t == 0 || stay >= change ? s : bestPrevious);
            next[(size_t) s] = (t == 0 ? 0.0f : std::max (stay, change)) + scores[(size_t) s];
        }

        total = next;
    }

    auto state = 0;

    for (int s = 1; s < numChordStates; ++s)
        if (total[(size_t) s] > total[(size_t) state])
            state = s;

    for (auto t = count; t-- > 0;)
    {
        path[t] = state;
        state = from[t][(size_t) state];
    }

    return path;
}

/** How well a chord fits a key, by the chord's root in semitones above the
    tonic: the tonic chord most, the key's other main chords less (major:
    IV, V, ii, vi, iii; minor: V, iv, VI, VII, III, v), chords foreign to
    the key count against it. */
constexpr float foreign = -1.0f;
constexpr float majorChordsInMajor[12] { 1.0f, foreign, foreign, foreign, foreign, 0.8f, foreign, 0.8f, foreign, foreign, foreign, foreign };
constexpr float minorChordsInMajor[12] { foreign, foreign, 0.6f, foreign, 0.4f, foreign, foreign, foreign, foreign, 0.6f, foreign, foreign };
constexpr float majorChordsInMinor[12] { foreign, foreign, foreign, 0.6f, foreign, foreign, foreign, 0.8f, 0.7f, foreign, 0.7f, foreign };
constexpr float minorChordsInMinor[12] { 1.0f, foreign, foreign, foreign, foreign, 0.7f, foreign, 0.5f, foreign, foreign, foreign, foreign };

float chordFit (int chord, int tonic, bool minorKey)
{
    const auto degree = (size_t) ((chordRoot (chord) - tonic + 12) % 12);

    // A dominant seventh leads to the chord a fifth below: on the fifth
    // degree it is the key's own dominant, elsewhere a borrowed one.
    if (chordIsSeventh (chord))
        return degree == 7 ? 0.9f : (minorKey ? majorChordsInMinor : majorChordsInMajor)[degree] - 0.2f;

    if (chordIsMinor (chord))
        return (minorKey ? minorChordsInMinor : minorChordsInMajor)[degree];

    return (minorKey ? majorChordsInMinor : majorChordsInMajor)[degree];
}
/** The key of a line without chords (a tune sung or played alone): the
    Krumhansl-Kessler fit of the time each pitch class sounds clearly, its
    notes in the bass counting twice. None unless several pitch classes
    sound clearly in a good share of the frames: noise and drums give none. */
KeyEstimator::Estimate melodyKey (const PitchClassFrames::Frames& frames)
{
    Chroma time {};
    std::uint16_t heard = 0;
    size_t sounding = 0;

    for (size_t t = 0; t < frames.notes.size(); ++t)
    {
        if (frames.clear[t] == 0)
            continue;

        ++sounding;
        heard = (std::uint16_t) (heard | frames.clear[t]);

        for (size_t i = 0; i < 12; ++i)
            if ((((unsigned) frames.clear[t] >> i) & 1u) != 0)
                time[i] += frames.bass[t][i] > 0.0f ? 2.0f : 1.0f;
    }

    if (std::bitset<12> (heard).count() < minimumMelodyPitchClasses
        || (double) sounding < minimumMelodyShare * (double) frames.notes.size())
        return {};

    float best = -2.0f, secondBest = -2.0f;
    KeyEstimator::Estimate winner;

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        for (int mode = 0; mode < 2; ++mode)
        {
            const auto score = normalisedCorrelation (time.data(), mode == 1 ? minorProfile : majorProfile, tonic);

            if (score > best)
            {
                secondBest = best;
                best = score;
                winner.key = tonic;
                winner.minor = mode == 1;
            }
            else if (score > secondBest)
            {
                secondBest = score;
            }
        }
    }

    winner.confidence = juce::jlimit (0.0f, 1.0f, 2.0f * (best - secondBest + 0.15f));
    return winner;
}

/** The key of one stretch's frames: from its chords, or from its line
    when it holds none; no key when neither sounds clearly. */
KeyEstimator::Estimate keyOfFrames (const PitchClassFrames::Frames& frames)
{
    if (frames.notes.empty())
        return {};

    // Time in each chord, the first chord heard, and the pitch classes of
    // the frames that hold a chord (each frame counting once).
    const auto chords = trackChords (frames);
    std::array<float, numChords> chordTime {};
    Chroma pitchClasses {};
    int firstChord = noChord, chordFrames = 0;

    for (size_t t = 0; t < chords.size(); ++t)
    {
        if (chords[t] == noChord)
            continue;

        ++chordFrames;
        chordTime[(size_t) chords[t]] += 1.0f;

        if (firstChord == noChord)
            firstChord = chords[t];

        float sum = 0.0f;

        for (auto v : frames.notes[t])
            sum += v;

        if (sum > 0.0f)
            for (size_t i = 0; i < 12; ++i)
                pitchClasses[i] += frames.notes[t][i] / sum;
    }

    if (chordFrames < 2)
        return melodyKey (frames);

    // Loops such as I-V-vi-IV and vi-IV-I-V sound the same chords: what
    // tells a key from its relative is mostly which chord the music starts
    // from, so the tonic chord heard first adds to its key.
    float best = -1.0e9f, secondBest = -1.0e9f;
    KeyEstimator::Estimate winner;

    for (int tonic = 0; tonic < 12; ++tonic)
    {
        for (int mode = 0; mode < 2; ++mode)
        {
            const auto minorKey = mode == 1;
            float fit = 0.0f;

            for (int c = 0; c < numChords; ++c)
                fit += chordTime[(size_t) c] * chordFit (c, tonic, minorKey);

            const auto tonicChord = tonic + (minorKey ? 12 : 0);
            const auto score = fit / (float) chordFrames + (firstChord == tonicChord ? openingWeight : 0.0f)
                               + profileWeight * normalisedCorrelation (pitchClasses.data(), minorKey ? minorProfile : majorProfile, tonic);

            if (score > best)
            {
                secondBest = best;
                best = score;
                winner.key = tonic;
                winner.minor = minorKey;
            }
            else if (score > secondBest)
            {
                secondBest = score;
            }
        }
    }

    winner.confidence = juce::jlimit (0.0f, 1.0f, 2.0f * (best - secondBest + 0.15f));
    return winner;
}
} // namespace

//==============================================================================
KeyEstimator::Estimate KeyEstimator::estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, AnalysisStop& stop)
{
    const auto n = (juce::int64) buffer.getNumSamples();
    const auto seconds = sampleRate * keyWindowSeconds;
    const auto window = seconds >= (double) n ? n : (juce::int64) std::llround (seconds);

    if (window < keyFrameLength)
        return {};

    // A track whose first stretch holds no harmony the analysis can hear (a
    // DJ intro of drums alone, a groove whose chords are short stabs under a
    // loud kit) has its key where the harmony comes out, mostly in a
    // breakdown: the following whole stretches of the same length are read
    // in turn, and the first that holds a key gives it.
    for (juce::int64 from = 0, stretch = 0; stretch < maximumKeyWindows && from + window <= n; from += window, ++stretch)
    {
        const auto frames = PitchClassFrames::measure (buffer, sampleRate, (int) from, (int) window, stop);

        if (stop())
            return {};

        const auto found = keyOfFrames (frames);

        if (found.key >= 0)
            return found;
    }

    return {};
}
