#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/DecimatedMono.h"

#include <array>
#include <vector>

/** How much the harmony changes at the points of a beat grid.

    Chords change on the beat far more often than half a beat after it, and
    a bass line moves to its chord's root on the beat; where a busy off-beat
    part (a strummed chord after every bass note, an off-beat piano) makes
    the onsets favour the off-beat, the harmony still shows the beat. The
    mono signal at 5512.5 Hz (DecimatedMono) is cut into Hann frames of
    1024 samples there (186 ms at every rate: enough to part the semitones
    from 65 Hz up), 256 samples (46 ms) apart; each frame's magnitudes from
    65 Hz to 2 kHz, compressed, are summed into the twelve pitch classes.
    The change at a grid point compares the pitch classes of the beat
    before it with those of the beat after it. */
class HarmonicChange
{
public:
    /** Measures the first @p seconds of a track (a minute shows a steady
        piece's habits; the rest would cost time for nothing).
        @param signal  the track's mono signal at 5512.5 Hz
        @param stop    polled between chunks of work; nothing measured when it fires */
    static HarmonicChange measure (const DecimatedMono& signal, double seconds, AnalysisStop& stop);

    /** True when the frames hold pitched notes rather than drums or noise:
        their pitch classes are, on average, clearly uneven. */
    bool isTonal() const noexcept;

    /** The mean change of the pitch classes across the grid points
        phase + k x period, each comparing the period before the point with
        the period after it: 0 for the same content, up to 1 for none in
        common. Phase and period are in frames of OnsetBands at the measured
        signal's rate; 0 when no grid point has a period of frames on both
        sides. */
    double acrossGrid (double phase, double period) const;

private:
    using Chroma = std::array<double, 12>;

    std::vector<Chroma> running;     ///< running[i]: the sum of frames 0 .. i-1
    double hopSamples = 0.0;         ///< from one frame to the next, in input samples
    double onsetFrameSamples = 0.0;  ///< input samples per frame of OnsetBands
    double firstCentreSamples = 0.0; ///< the middle of frame 0, in input samples
    double tonality = 0.0;           ///< mean share of a frame's strongest pitch class

    int frameCount() const noexcept { return running.empty() ? 0 : (int) running.size() - 1; }
    Chroma sumOver (double fromSample, double toSample) const;
};
