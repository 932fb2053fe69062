#include "engine/analysis/Periodicity.h"

std::vector<double> Periodicity::autocorrelation (const std::vector<float>& envelope, int maxLag)
{
    const auto frames = (int) envelope.size();
    double mean = 0.0;

    for (auto v : envelope)
        mean += v;

    mean /= std::max (frames, 1);
    std::vector<float> x (envelope.size());

    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) (envelope[i] - mean);

    std::vector<double> r ((size_t) maxLag + 1, 0.0);
    const auto lags = std::min (maxLag + 1, frames);

    // Eight lags at a time, each summed in its own order: eight independent
    // sums the processor overlaps instead of one that waits on every add.
    constexpr int together = 8;
    int lag = 0;

    for (; lag + together <= lags; lag += together)
    {
        double sum[together] {};

        for (int k = 0; k < together; ++k)
            for (int i = lag + k; i < lag + together - 1; ++i)
                sum[k] += (double) x[(size_t) i] * x[(size_t) (i - lag - k)];

        for (int i = lag + together - 1; i < frames; ++i)
        {
            const auto* past = x.data() + (i - lag);

            for (int k = 0; k < together; ++k)
                sum[k] += (double) x[(size_t) i] * past[-k];
        }

        // Fewer pairs overlap at longer lags: compare like with like.
        for (int k = 0; k < together; ++k)
            r[(size_t) (lag + k)] = sum[k] * frames / (frames - (lag + k));
    }

    for (; lag < lags; ++lag)
    {
        double sum = 0.0;

        for (int i = lag; i < frames; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) (i - lag)];

        r[(size_t) lag] = sum * frames / (frames - lag);
    }

    return r;
}
