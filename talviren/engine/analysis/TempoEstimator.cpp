#include "engine/analysis/TempoEstimator.h"

#include "engine/analysis/BeatPeriod.h"
#include "engine/analysis/BeatPhase.h"
#include "engine/analysis/HarmonicChange.h"
#include "engine/analysis/HarmonicOnsets.h"
#include "engine/analysis/MetricalLevel.h"
#include "engine/analysis/NoteChangeRate.h"
#include "engine/analysis/OnsetBands.h"
#include "engine/analysis/Periodicity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int numBands = OnsetBands::numBands;
constexpr int minimumTempoFrames = 16;
constexpr double fastestSearchedBpm = 180.0;
constexpr double slowestSearchedBpm = 70.0;
constexpr float minimumBpm = 40.0f;
constexpr float maximumBpm = 240.0f;

// A piece whose notes change less often than this per second is held
// tones, not music in time.
constexpr double minimumNoteChangesPerSecond = 1.0;

// The search by note changes looks at the first minute.
constexpr double notesWindowSeconds = 60.0;
// The harmony's changes over the first minute show where a steady piece's
// chords change; measuring more costs time for the same answer.
constexpr double harmonyWindowSeconds = 60.0;

// Where the drums leave the metrical level open, a pulse slower than this
// is read at double tempo when the fast grid's off-beats carry at least
// this share of the onsets of its beats.
constexpr double halfTimeFeelBelowBpm = 72.5;
constexpr double halfTimeOffBeatShare = 0.3;

// Straight eighths are counted in twos: the period two thirds of the chosen
// one is the beat where its half-beats hold at least this share of its
// beats' onsets (every eighth struck) and its beats at least all but this
// share of the chosen period's (nothing groups the eighths in threes).
constexpr double evenEighthsShare = 0.75;
constexpr double threesShortfall = 0.1;

// A pattern repeats only where the clip holds it and this share of it again.
constexpr double heldAgainShare = 0.8;

// Long tracks have their period checked stretch by stretch, each this long.
constexpr double steadyStretchSeconds = 30.0;

/** The tempo the onset bands show, or none. */
TempoEstimator::Estimate estimateFromBands (const OnsetBands& bands, const HarmonicChange& harmony, double sampleRate, AnalysisStop& stop)
{
    const auto frames = bands.numFrames();

    if (frames < minimumTempoFrames || stop())
        return {};

    // Frames last the same time at every rate, so every span in frames below
    // holds at 48 or 96 kHz as at 44.1.
    const auto frameLength = OnsetBands::frameSamples (sampleRate);
    const auto minLag = (int) std::min (std::max (std::floor (sampleRate * 60.0 / (fastestSearchedBpm * frameLength)), 1.0), (double) frames);
    const auto maxLag = (int) std::min (std::max (std::ceil (sampleRate * 60.0 / (slowestSearchedBpm * frameLength)), minLag + 1.0), (double) frames);

    const auto& onsets = bands.onsets;
    const float weights[numBands] { 1.0f, 0.7f, 1.0f, 0.5f };

    // The bands' correlations add without their cross terms.
    const auto longestLag = std::min (frames - 1, 4 * maxLag + 4);
    Periodicity periodicity;
    periodicity.rho.assign ((size_t) longestLag + 1, 0.0);

    for (int b = 0; b < numBands; ++b)
    {
        if (stop())
            return {};

        const auto r = Periodicity::autocorrelation (onsets[(size_t) b], longestLag);

        for (size_t lag = 0; lag < r.size(); ++lag)
            periodicity.rho[lag] += (double) (weights[b] * weights[b]) * r[lag];
    }

    const auto energy = periodicity.rho[0];

    if (! (energy > 1.0e-12))
        return {};

    for (auto& v : periodicity.rho)
        v /= energy;

    // The strong onsets (kick, snare, chords) for the grid check, and the
    // weighted sum of all bands for the refinement.
    std::vector<float> strong ((size_t) frames), combined ((size_t) frames);

    for (size_t k = 0; k < (size_t) frames; ++k)
    {
        strong[k] = onsets[0][k] + onsets[1][k] + onsets[2][k];
        combined[k] = weights[0] * onsets[0][k] + weights[1] * onsets[1][k] + weights[2] * onsets[2][k] + weights[3] * onsets[3][k];
    }

    auto metricalScore = [&] (double p)
    {
        const auto beat = periodicity.peakNear (p, 1.0);
        const auto duple = 0.5 * periodicity.peakNear (2.0 * p, 1.5) + 0.5 * periodicity.peakNear (4.0 * p, 2.0);
        const auto triple = 0.5 * periodicity.peakNear (3.0 * p, 2.0) + 0.5 * periodicity.peakNear (6.0 * p, 2.0);
        return beat + std::max (duple, triple);
    };

    auto prior = [&] (double p)
    {
        const auto bpm = sampleRate * 60.0 / (p * frameLength);
        const auto octaves = std::log2 (bpm / 120.0);
        return std::exp (-0.5 * octaves * octaves);
    };

    double bestScore = -1.0;
    int bestLag = 0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto s = metricalScore (lag) * prior (lag);

        if (s > bestScore)
        {
            bestScore = s;
            bestLag = lag;
        }
    }

    if (bestLag < 1)
        return {};

    // The bar: the strongest repetition between one and five seconds. A
    // beat divides it into a whole number of beats; a period that does not
    // (three sixteenths of a syncopated groove, a dotted quarter of a fast
    // one) is a rhythm inside the bar, not its beat.
    auto barLag = 0;
    double barStrength = 0.0;

    for (auto lag = (int) std::ceil (sampleRate / frameLength); lag <= longestLag && lag * frameLength <= 5.0 * sampleRate; ++lag)
    {
        if (periodicity.rho[(size_t) lag] > barStrength)
        {
            barStrength = periodicity.rho[(size_t) lag];
            barLag = lag;
        }
    }

    auto dividesTheBar = [&] (double p)
    {
        if (barLag == 0 || barStrength < 0.3)
            return true;

        const auto beats = barLag / p;
        return std::abs (beats - std::round (beats)) <= 0.15;
    };

    // A beat, or the two-beat or bar pattern it makes, repeats clearly
    // above what noise gives (a swung, humanised or busy groove repeats
    // more exactly by the bar than by the beat), and its onsets are real
    // attacks: a beat's onsets rise by about their band's mean level or
    // more, the ripple of held tones by a fraction. A pattern is heard to
    // repeat only where the clip holds it and most of it again (four
    // fifths): at longer lags the few pairs of frames left, scaled up to
    // the whole clip, are a handful of chance products, and one to four
    // seconds of noise read the tempo whose two or four beats filled the
    // clip. Noise's correlation spreads with one over the root of the
    // pairs of frames compared.
    auto clearOfNoise = [&] (double lag, double spread)
    {
        const auto pairs = (double) frames - (lag + spread);
        return pairs >= heldAgainShare * (lag + spread) && periodicity.peakNear (lag, spread) >= std::max (0.1, 4.0 / std::sqrt (pairs));
    };

    auto showsABeat = [&] (double p)
    {
        return (clearOfNoise (p, 1.0) || clearOfNoise (2.0 * p, 1.5) || clearOfNoise (4.0 * p, 2.0))
               && MetricalLevel::gridMean (combined, MetricalLevel::gridFit (combined, p).phase, p).mean >= 1.0;
    };

    // The metrical relatives of the best period compete on the fit of
    // their grid to the strongest onsets; one that shows no beat of its
    // own loses to one that does (two thirds of a slow beat scores with
    // the beat's bar as a triple metre's, without repeating itself).
    const double ratios[] { 1.0, 0.5, 2.0, 2.0 / 3.0, 1.5, 1.0 / 3.0, 3.0, 0.25, 4.0, 0.75, 4.0 / 3.0 };
    auto chosen = (double) bestLag;
    double chosenScore = -1.0;
    auto chosenShowsABeat = false;

    // Grids drift off a song's beats unless their period is exact.
    auto exactNear = [&] (double rough)
    {
        const auto refined = BeatPeriod::refine (combined, (int) std::lround (rough), stop);
        return std::abs (refined - rough) <= 1.0 ? refined : rough;
    };

    for (auto ratio : ratios)
    {
        const auto rough = bestLag * ratio;

        if (rough < minLag - 0.5 || rough > maxLag + 0.5)
            continue;

        const auto p = exactNear (rough);

        const auto fit = MetricalLevel::gridFit (strong, p);
        const auto s = metricalScore (p) * prior (p) * fit.onBeat * (dividesTheBar (p) ? 1.0 : 0.5);
        const auto beat = showsABeat (p);

        if ((beat && ! chosenShowsABeat) || (beat == chosenShowsABeat && s > chosenScore))
        {
            chosenScore = s;
            chosen = p;
            chosenShowsABeat = beat;
        }
    }

    // Where every eighth is struck, a grid of three eighths lands on notes
    // as often as a grid of two, and the bar's correlation and the pull
    // towards 120 BPM chose the slower one (100 for 150, 114.7 for 172). A
    // listener counts a dotted quarter only where something groups the
    // eighths in threes (a kick or chord on each dotted quarter, a
    // compound metre's accents), and then the grid of three catches more of
    // the onsets than the grid of two; where the grid of two, its
    // half-beats as full as its beats, catches as much, the eighths go in
    // twos, as a kick in dotted quarters against a ride on every beat or a
    // rock groove with kick and bass on every eighth are heard.
    if (chosenShowsABeat && 2.0 * chosen / 3.0 >= minLag - 0.5)
    {
        const auto twos = exactNear (2.0 * chosen / 3.0);
        const auto twosFit = MetricalLevel::gridFit (strong, twos);

        if (twosFit.halfBeat >= evenEighthsShare * twosFit.onBeat
            && twosFit.onBeat >= (1.0 - threesShortfall) * MetricalLevel::gridFit (strong, chosen).onBeat && showsABeat (twos))
            chosen = twos;
    }

    const auto competed = chosen;

    // Strong onsets half-way between the beats, or a snare answering the
    // kick there, mean the beat is twice as fast.
    auto byOnsets = chosen;

    if (chosen / 2.0 >= minLag - 0.5)
    {
        const auto fit = MetricalLevel::gridFit (strong, chosen);
        const auto backbeat = MetricalLevel::hasBackbeat (onsets[0], onsets[2], chosen);

        // A kick as strong half-way as on the beat marks the half-beats
        // as beats too.
        const auto kick = MetricalLevel::gridFit (onsets[0], chosen);

        if (fit.halfBeat >= 0.75 * fit.onBeat || kick.halfBeat >= 0.85 * kick.onBeat || backbeat)
            byOnsets /= 2.0;
    }

    // Where a tempo and its double both lie in the search range, the drums
    // decide which one a DJ counts; when they do not tell, the onsets do.
    auto slow = chosen;

    while (2.0 * slow <= maxLag + 0.5)
        slow *= 2.0;

    if (slow / 2.0 >= minLag - 0.5)
    {
        const auto level = MetricalLevel::choose (bands, slow);
        chosen = level == MetricalLevel::Choice::faster ? slow / 2.0 : level == MetricalLevel::Choice::slower ? slow : byOnsets;

        // When the drums do not tell, a pulse below the slowest groove DJs
        // play is the half-time feel of the fast tempo they count: the
        // 140-160 BPM of a half-time track, not its 70-80.
        const auto slowBpm = sampleRate * 60.0 / (slow * frameLength);

        if (level == MetricalLevel::Choice::unsure && slowBpm < halfTimeFeelBelowBpm)
            if (const auto slowFit = MetricalLevel::gridFit (strong, slow); slowFit.halfBeat >= halfTimeOffBeatShare * slowFit.onBeat)
                chosen = slow / 2.0;
    }
    else
    {
        chosen = byOnsets;
    }

    // No tempo unless the beat shows. Where the level chosen above shows
    // none (eighths of a melody read as its beat) but the period that won
    // the competition does, the beat is that period.
    if (! showsABeat (chosen))
    {
        if (! chosenShowsABeat)
            return {};

        chosen = competed;
    }

    // The refined period stands even a little beyond the searched range
    // (at most the frame the refinement may move it): the range bounds the
    // search, not the music, and held at the range's edge 187.5 BPM read as
    // 184.6, whose grid left the beats within a few bars.
    auto period = exactNear (chosen);

    // A beat is seen only where it repeats: a clip shorter than two of its
    // periods shows at most one interval, and its correlation at lags near
    // its own length, from a few pairs of frames, read half a second of a
    // groove at 124 BPM as 120.2, the clip's length.
    if (2.0 * period > (double) frames)
        return {};

    // A clip too short for the stretches below lines its beats up by
    // folding the whole clip onto the beat.
    if ((double) frames < 4.0 * steadyStretchSeconds * sampleRate / frameLength)
        period = BeatPeriod::fold (combined, period, stop);

    // Over minutes, the beat's place from one half minute to the next
    // shows the period more finely than the correlation does.
    if (const auto steady = BeatPeriod::steady (bands, period, steadyStretchSeconds * sampleRate / frameLength);
        std::abs (steady - period) <= 0.005 * period)
        period = steady;

    const auto bpm = juce::jlimit (minimumBpm, maximumBpm, (float) (sampleRate * 60.0 / (period * frameLength)));

    // The grid: the beat phase that fits the whole track, in samples, for
    // the period the tempo was rounded to.
    const auto samplesPerBeat = sampleRate * 60.0 / (double) bpm;
    // A beat read at half the tempo of a level the search also weighed (a
    // half-time reading) has its phase told from its off-beat at that
    // faster level, where the off-beat's stabs are an off-beat's, not a
    // quarter of the slow beat that outweighs its beat.
    const auto framesPerBeat = samplesPerBeat / frameLength;
    const auto phase = (framesPerBeat / 2.0 >= minLag - 0.5 ? BeatPhase::phaseOnFasterBeats (bands, framesPerBeat, &harmony)
                                                            : BeatPhase::phase (bands, framesPerBeat, &harmony))
                       * frameLength;
    return { bpm, std::fmod (phase, samplesPerBeat) };
}
} // namespace

//==============================================================================
TempoEstimator::Estimate TempoEstimator::estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal,
                                                   AnalysisStop& stop)
{
    if (buffer.getNumSamples() < OnsetBands::frameLength + 1)
        return {};

    return estimate (buffer, sampleRate, signal, OnsetBands::measure (buffer, sampleRate, stop), stop);
}

TempoEstimator::Estimate TempoEstimator::estimate (const juce::AudioBuffer<float>& buffer, double sampleRate, const DecimatedMono& signal,
                                                   const OnsetBands& bands, AnalysisStop& stop)
{
    if (buffer.getNumSamples() < OnsetBands::frameLength + 1)
        return {};

    const auto harmony = HarmonicChange::measure (signal, harmonyWindowSeconds, stop);
    const auto byLevels = estimateFromBands (bands, harmony, sampleRate, stop);

    if (byLevels.bpm > 0.0f || bands.numFrames() < minimumTempoFrames || stop())
        return byLevels;

    // No beat in the level of any band: strings, an organ or a legato line
    // change notes without a rise in level, yet a steady piece of them has
    // its beat in where new notes begin. Those changes take the place of the
    // chords' level band; beatless and rubato material still shows none.
    if (NoteChangeRate::perSecond (buffer, sampleRate, stop) < minimumNoteChangesPerSecond)
        return byLevels;

    // A minute shows a steady tempo as well as the whole track, and keeps
    // the second pass cheap; its beat phase holds for the whole track.
    const auto length = (juce::int64) std::min ((double) buffer.getNumSamples(), std::floor (notesWindowSeconds * sampleRate));
    auto harmonic = HarmonicOnsets::measure (signal, length, stop);

    if (harmonic.empty() || harmonic.size() > (size_t) bands.numFrames() || stop())
        return byLevels;

    OnsetBands withNotes;

    for (size_t b = 0; b < withNotes.onsets.size(); ++b)
        withNotes.onsets[b].assign (bands.onsets[b].begin(), bands.onsets[b].begin() + (long) harmonic.size());

    withNotes.lowLevels.assign (bands.lowLevels.begin(), bands.lowLevels.begin() + (long) std::min (harmonic.size(), bands.lowLevels.size()));
    withNotes.onsets[OnsetBands::mid] = std::move (harmonic);
    return estimateFromBands (withNotes, harmony, sampleRate, stop);
}
