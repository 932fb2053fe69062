#include "engine/stretch/TimePitchEngine.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

static_assert (TimePitchEngine::backendOptions
               == (Stretcher::OptionProcessRealTime | Stretcher::OptionPitchHighConsistency | Stretcher::OptionEngineFiner));
static_assert (TimePitchEngine::deckOptions == (TimePitchEngine::backendOptions | Stretcher::OptionChannelsTogether));

/** The application's backend: the description of the Rubber Band
    stretchers the decks render key lock with. Each deck makes and owns its
    own stretchers, so the backend itself makes none: preparing it for a
    device costs nothing, and there is nothing of its own to reset. */
class RubberBandBackend final : public TimeStretchBackend
{
public:
    TimeStretchBackend::Info describe() const override
    {
        TimeStretchBackend::Info info;
        info.name = "Rubber Band R3";
        info.kind = 0;
        info.pitchPreserving = true;
        info.realTime = true;
        info.description = "High-quality pitch-preserving time stretch backend. Instances are prepared off "
                           "the audio path and swapped in by the warp layer.";
        return info;
    }

    void prepare (double, int, int) override {}

    void reset() override {}
};
} // namespace

std::unique_ptr<TimeStretchBackend> TimePitchEngine::createRubberBandBackend()
{
    return std::make_unique<RubberBandBackend>();
}

std::unique_ptr<RubberBand::RubberBandStretcher> TimePitchEngine::createStretcher (double sampleRate, int numChannels,
                                                                                   int options)
{
    const auto rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;

    return std::make_unique<Stretcher> ((size_t) rate, (size_t) std::max (numChannels, 1),
                                        (Stretcher::Options) options, 1.0, 1.0);
}

double TimePitchEngine::quantisePitchScale (double pitchScale) noexcept
{
    const auto clamped = juce::jlimit (0.25, 4.0, std::isfinite (pitchScale) ? pitchScale : 1.0);
    return std::round (clamped * pitchScaleSteps) / pitchScaleSteps;
}

void TimePitchEngine::warmUp (RubberBand::RubberBandStretcher& stretcher, int maxProcessSize)
{
    const auto channels = (int) stretcher.getChannelCount();
    const auto capacity = std::max (maxProcessSize, 1);

    // A quiet tone rather than silence, so that every stage does its work.
    std::vector<std::vector<float>> input ((size_t) channels, std::vector<float> ((size_t) capacity));
    std::vector<std::vector<float>> output ((size_t) channels, std::vector<float> ((size_t) capacity));
    std::vector<const float*> in;
    std::vector<float*> out;

    for (size_t c = 0; c < (size_t) channels; ++c)
    {
        for (size_t i = 0; i < input[c].size(); ++i)
            input[c][i] = 0.01f * (float) std::sin (0.05 * (double) i);

        in.push_back (input[c].data());
        out.push_back (output[c].data());
    }

    // The first run allocates the stretcher's working memory, and its
    // resampler builds and keeps the largest filter tables for the pitch
    // scales it runs at: one run at each end of the range, without a reset
    // between, makes every later pitch scale on the grid of
    // quantisePitchScale fit in what is already there.
    for (const auto pitch : { 4.0, 0.25 })
    {
        stretcher.setTimeRatio (1.0);
        stretcher.setPitchScale (pitch);

        for (int fed = 0, retrieved = 0; retrieved < 512 && fed < 16 * capacity;)
        {
            const auto required = (int) stretcher.getSamplesRequired();
            const auto m = juce::jlimit (1, capacity, required > 0 ? required : 512);
            stretcher.process (in.data(), (size_t) m, false);
            fed += m;

            const auto available = std::min (stretcher.available(), capacity);

            if (available > 0)
                retrieved += (int) stretcher.retrieve (out.data(), (size_t) available);
        }
    }

    stretcher.reset();
    stretcher.setTimeRatio (1.0);
    stretcher.setPitchScale (1.0);
}
