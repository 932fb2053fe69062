#include "engine/sync/BeatSyncEngine.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>

namespace
{
/** A marker's place in the sort order: source beat, then onsets before
    beats. An exact key (a strict weak ordering, unlike a tolerance-based
    "equal"); a NaN position, which the analyzer never makes, sorts last
    so that even garbage input cannot break the sort. */
bool markerBefore (const BeatSyncEngine::WarpMarker& a, const BeatSyncEngine::WarpMarker& b) noexcept
{
    const bool aNaN = std::isnan (a.sourceBeat);
    const bool bNaN = std::isnan (b.sourceBeat);

    if (aNaN != bNaN)
        return bNaN;

    if (! aNaN && a.sourceBeat != b.sourceBeat)
        return a.sourceBeat < b.sourceBeat;

    return a.fromOnset && ! b.fromOnset;
}

/** Source (= target) beat of a referenced marker: its position over the
    samples per beat, or its index when the grid has no usable rate. */
double beatKey (double samplePosition, size_t index, double spb) noexcept
{
    return spb > 1.0 ? samplePosition / spb : (double) index;
}

double onsetKey (double samplePosition, double spb) noexcept
{
    return spb > 1.0 ? samplePosition / spb : 0.0;
}

/** Index of the first element whose key is greater than f, for keys that
    never decrease along the list. */
template <typename KeyOf>
size_t firstKeyAbove (size_t count, double f, KeyOf keyOf) noexcept
{
    size_t lo = 0, hi = count;

    while (lo < hi)
    {
        const auto mid = lo + (hi - lo) / 2;

        if (keyOf (mid) > f)
            hi = mid;
        else
            lo = mid + 1;
    }

    return lo;
}

struct MarkerSpan
{
    double prevSource = 0.0, prevTarget = 0.0, nextSource = 0.0, nextTarget = 0.0;
};

/** prev and next around f for a grid that owns its markers: next is the
    first marker whose source beat is greater than f (searched linearly from
    the first), prev the one before it. */
MarkerSpan spanOfOwnedMarkers (const std::vector<BeatSyncEngine::WarpMarker>& markers, double f) noexcept
{
    size_t next = 0;

    while (next < markers.size() && ! (markers[next].sourceBeat > f))
        ++next;

    size_t prev = 0;

    if (next == markers.size())
        prev = next = markers.size() - 1;
    else if (next == 0)
        prev = 0;
    else
        prev = next - 1;

    return { markers[prev].sourceBeat, markers[prev].targetBeat, markers[next].sourceBeat, markers[next].targetBeat };
}

/** The same span for a grid that references its analysis. The sorted marker
    list is the merge of the ascending beat and onset lists by (source beat,
    onset first), so next is the smaller of the first beat and the first
    onset above f, and prev the larger of the last beat and the last onset at
    or below f (a beat after an onset of the same beat). A referenced
    marker's target beat equals its source beat. */
MarkerSpan spanOfReferencedMarkers (const TrackAnalysis& analysis, double spb, double f) noexcept
{
    const auto& beats = analysis.beats;
    const auto& onsets = analysis.onsets;
    const auto nb = beats.size();
    const auto no = onsets.size();

    auto beatAt = [&] (size_t i) { return beatKey (beats[i], i, spb); };
    auto onsetAt = [&] (size_t j) { return onsetKey (onsets[j], spb); };

    const auto ib = firstKeyAbove (nb, f, beatAt);
    const auto io = firstKeyAbove (no, f, onsetAt);

    // The first (or, with last set, the last) marker in sort order among
    // beat i and onset j, either of which may be absent.
    auto pick = [&] (bool hasBeat, size_t i, bool hasOnset, size_t j, bool last)
    {
        if (! hasBeat)
            return onsetAt (j);
        if (! hasOnset)
            return beatAt (i);
        return last ? std::max (beatAt (i), onsetAt (j)) : std::min (beatAt (i), onsetAt (j));
    };

    double prev = 0.0, next = 0.0;

    if (ib == nb && io == no)
        prev = next = pick (nb > 0, nb - 1, no > 0, no - 1, true);
    else if (ib == 0 && io == 0)
        prev = next = pick (nb > 0, 0, no > 0, 0, false);
    else
    {
        next = pick (ib < nb, ib, io < no, io, false);
        prev = pick (ib > 0, ib - 1, io > 0, io - 1, true);
    }

    return { prev, prev, next, next };
}

/** Everything of a grid but its lists. */
BeatSyncEngine::TrackBeatGrid gridHeader (const TrackAnalysis& analysis, float sourceBpm, float beatOffset, float downbeat,
                                          BeatSyncEngine::TempoInterpretation interpretation,
                                          BeatSyncEngine::SyncMode mode) noexcept
{
    BeatSyncEngine::TrackBeatGrid grid;
    grid.analyzedBpm = analysis.bpm;
    grid.sourceBpm = BeatSyncEngine::sanitiseTempo (sourceBpm);
    grid.beatOffset = juce::jlimit (-16.0f, 16.0f, beatOffset);
    grid.downbeat = (double) juce::jlimit (-64.0f, 64.0f, downbeat);
    grid.tempoInterpretation = (int) interpretation;
    grid.syncMode = (int) mode;

    // The effective tempo is always above 1, so only the rate can make it unusable.
    const auto tempo = BeatSyncEngine::effectiveTempo (grid.sourceBpm, grid.tempoInterpretation);
    grid.markerSamplesPerBeat = analysis.sampleRate > 1.0 ? analysis.sampleRate * 60.0 / (double) tempo : 0.0;
    grid.firstBeatSample = analysis.beats.empty() || ! std::isfinite (analysis.beats.front()) ? 0.0 : analysis.beats.front();
    return grid;
}
} // namespace

//==============================================================================
size_t BeatSyncEngine::TrackBeatGrid::numMarkers() const noexcept
{
    if (markerSource != nullptr)
        return markerSource->beats.size() + markerSource->onsets.size();

    return markers.size();
}

float BeatSyncEngine::sanitiseTempo (float bpm) noexcept
{
    const auto usable = std::isfinite (bpm) && bpm > 1.0f ? bpm : 120.0f;
    return juce::jlimit (40.0f, 240.0f, usable);
}

float BeatSyncEngine::effectiveTempo (float sourceBpm, int tempoInterpretation) noexcept
{
    auto tempo = sanitiseTempo (sourceBpm);

    if (tempoInterpretation == (int) TempoInterpretation::halfTime)
        tempo *= 0.5f;
    else if (tempoInterpretation == (int) TempoInterpretation::doubleTime)
        tempo *= 2.0f;

    return juce::jlimit (40.0f, 240.0f, tempo);
}

//==============================================================================
BeatSyncEngine::TrackBeatGrid BeatSyncEngine::makeGrid (const TrackAnalysis& analysis, float sourceBpm, float beatOffset,
                                                        float downbeat, TempoInterpretation interpretation, SyncMode mode)
{
    auto grid = gridHeader (analysis, sourceBpm, beatOffset, downbeat, interpretation, mode);
    grid.beats = analysis.beats;
    grid.onsets = analysis.onsets;

    const auto spb = grid.markerSamplesPerBeat;
    grid.markers.reserve (analysis.beats.size() + analysis.onsets.size());

    for (size_t i = 0; i < analysis.beats.size(); ++i)
    {
        const auto b = analysis.beats[i];
        const auto beat = beatKey (b, i, spb);
        grid.markers.push_back ({ beat, beat, b, false });
    }

    for (const auto o : analysis.onsets)
    {
        const auto beat = onsetKey (o, spb);
        grid.markers.push_back ({ beat, beat, o, true });
    }

    std::sort (grid.markers.begin(), grid.markers.end(), markerBefore);
    return grid;
}

BeatSyncEngine::TrackBeatGrid BeatSyncEngine::makeGridView (const TrackAnalysis& analysis, float sourceBpm, float beatOffset,
                                                            float downbeat, TempoInterpretation interpretation,
                                                            SyncMode mode) noexcept
{
    auto grid = gridHeader (analysis, sourceBpm, beatOffset, downbeat, interpretation, mode);
    grid.markerSource = &analysis;
    return grid;
}

//==============================================================================
BeatSyncEngine::PlaybackPlan BeatSyncEngine::makePlaybackPlan (const TransportSync::Snapshot& snapshot,
                                                               const TrackBeatGrid& grid, double sampleRate,
                                                               double lengthSamples, bool beatSync)
{
    PlaybackPlan plan;
    plan.masterBpm = snapshot.bpm > 1.0 ? snapshot.bpm : 120.0;
    plan.mode = grid.syncMode;
    plan.ppq = snapshot.ppq;
    plan.trackBpm = effectiveTempo (grid.sourceBpm, grid.tempoInterpretation);
    plan.timeRatio = juce::jlimit (0.25f, 4.0f, (float) plan.masterBpm / plan.trackBpm);
    plan.syncActive = beatSync && snapshot.playing && std::isfinite (plan.ppq);

    const auto spb = sampleRate > 1.0 ? sampleRate * 60.0 / (double) plan.trackBpm : 0.0;
    plan.loopLength = std::max (lengthSamples, 0.0);

    if (lengthSamples > 1.0 && plan.syncActive && spb > 1.0)
    {
        // The deck's beat that should sound now, counted from the track's
        // first sample: the grid's first beat is beat firstBeat / spb.
        // A track that is not a whole number of beats long would come back
        // to its start with the beat phase of its end: the synced deck
        // loops at its last whole beat instead, so its beats stay on the
        // transport's across the loop point.
        const auto loop = syncedLoopLength (lengthSamples, spb);
        const auto n = plan.ppq + (double) grid.beatOffset - grid.downbeat + grid.firstBeatSample / spb;
        const auto loopBeats = loop / spb;
        const auto f = std::isfinite (n) && loopBeats > 1.0 ? kelvora::wrap (n, loopBeats) : 0.0;
        const bool interpolates = grid.numMarkers() >= 2;

        auto mappedBeat = [&]
        {
            const auto span = grid.markerSource != nullptr
                                  ? spanOfReferencedMarkers (*grid.markerSource, grid.markerSamplesPerBeat, f)
                                  : spanOfOwnedMarkers (grid.markers, f);
            const auto u = juce::jlimit (0.0, 1.0, (f - span.prevSource) / std::max (span.nextSource - span.prevSource, 1.0e-4));
            return span.prevTarget + u * (span.nextTarget - span.prevTarget);
        };

        bool targeted = true;
        double q = 0.0;

        switch (grid.syncMode)
        {
            case (int) SyncMode::strict:
                q = spb * n;
                break;

            case (int) SyncMode::groove:
                q = interpolates ? spb * f + juce::jlimit (-0.2 * spb, 0.2 * spb, spb * mappedBeat() - spb * f)
                                 : spb * n;
                break;

            case (int) SyncMode::anchor:
                q = interpolates ? spb * mappedBeat() : spb * n;
                break;

            default: // Free Drift and unknown modes follow the tempo only.
                targeted = false;
                break;
        }

        if (targeted)
        {
            plan.targetPosition = std::isfinite (q) ? kelvora::wrap (q, loop) : 0.0;
            plan.hasTarget = true;
            plan.loopLength = loop;
        }
    }

    return plan;
}

double BeatSyncEngine::syncedLoopLength (double lengthSamples, double samplesPerBeat) noexcept
{
    if (! (samplesPerBeat > 1.0) || ! (lengthSamples > samplesPerBeat))
        return lengthSamples;

    // One sample of slack: a track of a whole number of beats at a tempo
    // whose beat is not a whole number of samples keeps its own length.
    const auto wholeBeats = std::floor ((lengthSamples + 1.0) / samplesPerBeat);
    const auto cut = wholeBeats * samplesPerBeat;

    return cut >= lengthSamples - 1.0 ? lengthSamples : cut;
}
