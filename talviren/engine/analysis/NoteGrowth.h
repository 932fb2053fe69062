#pragma once

#include "engine/analysis/AnalysisStop.h"
#include "engine/analysis/DecimatedMono.h"

#include <memory>
#include <vector>

namespace juce::dsp
{
class FFT;
}

/** Where a note's partials begin to grow, for attacks the level hides.

    A bowed or swelling note reaches its full level long after it starts,
    and the summed level does not show where: the note before still fades
    while the new one grows, so the sum bottoms out late (a repeated chord's
    partials, fading and growing at once, can even cancel into a sharp dip
    half way through the swell). A new note's partials, though, grow out of
    near silence in their own frequencies. This reads spectra of 46 ms (of
    the shared mono signal in pairs, at 2756.25 Hz, between 60 Hz and
    1.25 kHz) every quarter of that before a rise, finds each frequency that grew from
    near silence, follows its rise back to where it began, and gives the
    weighted median of those beginnings. Spectra are computed only where
    asked for, each once, and each rise is looked at once. */
class NoteGrowth
{
public:
    /** @param signal        the track's mono signal at 5512.5 Hz; must outlive this
        @param reachSamples  how long before a rise's steepest part its partials may have begun, in the track's samples
        @param stop          polled before the first spectrum; no starts are found once it fires; must outlive this */
    NoteGrowth (const DecimatedMono& signal, double reachSamples, AnalysisStop& stop);
    ~NoteGrowth();

    /** Where the partials new at a rise began to grow.
        @param steepestSample  where the summed level rises fastest; the new
                               note is near its full level soon after
        @param startSample     receives where the new partials began, in samples
        @return false when no partial grows out of near silence there */
    bool findStart (double steepestSample, double& startSample);

private:
    const float* magnitudes (int frame);
    void prepare();
    float sample (int j) const noexcept;
    bool measureStart (int steepestFrame, double& startSample);

    const DecimatedMono& signal;
    double sampleRate, reach;
    AnalysisStop& stop;
    double step = 16.0;      ///< the track's samples per sample here
    double frameStep = 512.0; ///< the track's samples from one spectrum to the next
    int fftOrder = 7, fftSize = 128, lowBin = 1, bins = 1, numFrames = 0;
    std::vector<float> window, work, cache;
    std::vector<int> rowOfFrame;
    std::vector<double> startOfFrame; ///< per steepest frame: the start found, -1 for none, NaN not yet asked
    std::unique_ptr<juce::dsp::FFT> fft;
};
