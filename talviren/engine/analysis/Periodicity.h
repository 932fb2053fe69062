#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

/** How strongly onsets repeat at each lag, in frames of the onset envelopes:
    the tempo search sums the bands' autocorrelations into one function,
    normalised to 1 at lag 0, and reads it at a period and its multiples. */
class Periodicity
{
public:
    std::vector<double> rho; ///< normalised correlation by lag (1 at lag 0)

    /** The correlation at a fractional lag, read between the two lags
        around it; 0 outside the function. */
    double at (double lag) const
    {
        const auto i = (int) std::floor (lag);

        if (i < 0 || i + 1 >= (int) rho.size())
            return 0.0;

        const auto f = lag - i;
        return (1.0 - f) * rho[(size_t) i] + f * rho[(size_t) (i + 1)];
    }

    /** Strongest correlation within +-spread frames of @p lag. */
    double peakNear (double lag, double spread) const
    {
        double best = at (lag);

        for (auto i = (int) std::ceil (lag - spread); i <= (int) std::floor (lag + spread); ++i)
            if (i >= 0 && i < (int) rho.size())
                best = std::max (best, rho[(size_t) i]);

        return best;
    }

    /** Autocorrelation of an envelope, its mean removed, for lags
        0..maxLag, each scaled up to the whole envelope's length (fewer
        pairs of frames overlap at longer lags). */
    static std::vector<double> autocorrelation (const std::vector<float>& envelope, int maxLag);
};
