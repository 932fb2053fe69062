#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Finds the fundamental of a bass signal in one block by normalised
    autocorrelation over the lags of 25..160 Hz.

    For each lag L the correlation is r = xy / (sqrt (xx * yy) + 1e-9) over the
    overlapping parts of the block, taken around the block's mean. Only lags
    whose overlap spans a third of the lag, and only true peaks of r, count:
    a block that holds less than a period of a slow wave looks alike at many
    lags. When the best peak reaches 0.22, the result is the shortest lag
    whose peak comes within `peakTolerance` of it: multiples of the period
    correlate just as well, and rounding alone must not turn a tone into its
    lower octave. Blocks shorter than 64 samples or quieter than an RMS of
    0.004 are not analysed. At 48 kHz a 512-sample block reaches down to
    125 Hz, 1024 samples to 62.5 Hz, 2560 samples or more to 25 Hz.

    The cost is kept bounded whatever the host does: above 88.2 kHz the block
    is averaged down by an integer factor to an analysis rate of 44.1..88.2 kHz,
    and at most the last `maxAnalysisSamples` analysis samples are correlated.
    At ordinary rates with blocks of up to 4096 samples the whole block is
    analysed at full resolution.

    prepare() allocates; detect() never does.
*/
class SubPitchDetector
{
public:
    /** Lowest and highest detectable fundamental, in Hz. */
    static constexpr float minFrequency = 25.0f;
    static constexpr float maxFrequency = 160.0f;
    /** Blocks shorter than this (in samples) are not analysed. */
    static constexpr int minimumBlockSize = 64;
    /** Blocks whose RMS is below this are not analysed. */
    static constexpr float minimumRms = 0.004f;
    /** The best correlation must reach this for a detection. */
    static constexpr float minimumCorrelation = 0.22f;
    /** A peak this close to the best correlation counts as equally good, so
        the shortest such lag (the fundamental) wins over its multiples. */
    static constexpr float peakTolerance = 0.01f;
    /** Most analysis samples correlated per block (the newest ones). */
    static constexpr int maxAnalysisSamples = 4096;

    SubPitchDetector();

    /** Sets the stream's sample rate and allocates the work buffers.
        @param sampleRate  in Hz; a rate that is not a positive finite number counts as 44100
    */
    void prepare (double sampleRate);

    /** Analyses one block of mono samples.
        @param mono        the block
        @param numSamples  its length in samples
        @returns the detected fundamental in Hz (25..160), or 0 when nothing
                 was detected
    */
    float detect (const float* mono, int numSamples) noexcept;

    /** How many input samples are averaged into one analysis sample. */
    int getDecimationFactor() const noexcept { return decimation; }

    /** The rate the correlation runs at, in Hz. */
    double getAnalysisRate() const noexcept { return analysisRate; }

private:
    double analysisRate = 44100.0;
    int decimation = 1;
    std::vector<float> analysis;
    std::vector<double> energyPrefix;
    std::vector<float> correlations;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubPitchDetector)
};
