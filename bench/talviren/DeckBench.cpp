// Cost of one deck's rendering, as a ratio to real time (0.05 = 5 % of the
// audio's own duration), next to the bare Rubber Band stretcher doing the
// same work, so that the deck's own overhead beyond it is visible.

#include "engine/deck/DeckPlayer.h"
#include "engine/stretch/TimePitchEngine.h"
#include "engine/stretch/WarpEngine.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double deviceRate = 44100.0;
constexpr double masterBpm = 126.0; // against a 120 BPM track: 5 % faster
constexpr float semitones = 3.0f;

/** Five generated stereo lanes of ten seconds (full mix and four stems). */
const DeckPlayer::Lanes& lanes()
{
    static const DeckPlayer::Lanes generated = []
    {
        DeckPlayer::Lanes result;
        const double tones[] = { 220.0, 55.0, 110.0, 330.0, 660.0 };
        juce::Random random (11);

        for (int lane = 0; lane < DeckPlayer::numLanes; ++lane)
        {
            auto audio = std::make_shared<LoadedAudio>();
            audio->sampleRate = deviceRate;
            audio->buffer.setSize (2, (int) deviceRate * 10);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < audio->buffer.getNumSamples(); ++i)
                    audio->buffer.setSample (c, i, 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * tones[lane] * i / deviceRate)
                                                       + 0.05f * (random.nextFloat() - 0.5f));

            result[(size_t) lane] = std::move (audio);
        }

        return result;
    }();

    return generated;
}

WarpEngine::Plan planFor (bool keyLock)
{
    static const WarpEngine engine;
    const auto& fullMix = *lanes()[0];
    const auto grid = BeatSyncEngine::makeGridView (fullMix.analysis, 120.0f, 0.0f, 0.0f, {}, {});
    return engine.makePlan ({ masterBpm, true, 0.0 }, grid, fullMix.sampleRate, fullMix.buffer.getNumSamples(), semitones,
                            keyLock, false);
}

/** The deck's lanes mixed down once, for the bare stretcher. */
const juce::AudioBuffer<float>& premixedSource()
{
    static const juce::AudioBuffer<float> mix = []
    {
        juce::AudioBuffer<float> result (2, (int) deviceRate * 10);
        result.clear();

        for (const auto& lane : lanes())
            for (int c = 0; c < 2; ++c)
                result.addFrom (c, 0, lane->buffer, c, 0, result.getNumSamples());

        return result;
    }();

    return mix;
}

/** Rubber Band alone, fed and drained the way a deck feeds it. */
struct BareStretcher
{
    explicit BareStretcher (int blockSize)
        : block (blockSize),
          capacity (std::max (8 * blockSize, blockSize + 8192)),
          stretcher (TimePitchEngine::createStretcher (deviceRate, 2, TimePitchEngine::deckOptions)),
          in (2, capacity),
          out (2, blockSize)
    {
        stretcher->setMaxProcessSize ((size_t) capacity);
        stretcher->setTimeRatio (120.0 / masterBpm);
        stretcher->setPitchScale (std::pow (2.0, semitones / 12.0));
    }

    void renderBlock()
    {
        const auto& source = premixedSource();
        auto available = stretcher->available();

        for (int pass = 0; pass < 8 && available < block; ++pass)
        {
            const auto required = (int) stretcher->getSamplesRequired();
            const auto m = juce::jlimit (1, capacity, required > 0 ? required : block);

            for (int c = 0; c < 2; ++c)
            {
                const auto first = std::min (m, source.getNumSamples() - readPos);
                in.copyFrom (c, 0, source, c, readPos, first);
                if (first < m)
                    in.copyFrom (c, first, source, c, 0, m - first);
            }

            readPos = (readPos + m) % source.getNumSamples();
            stretcher->process (in.getArrayOfReadPointers(), (size_t) m, false);
            available = stretcher->available();
        }

        if (available > 0)
            stretcher->retrieve (out.getArrayOfWritePointers(), (size_t) std::min (available, block));
    }

    int block;
    int capacity;
    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    juce::AudioBuffer<float> in, out;
    int readPos = 0;
};

/** One deck rendering block after block. */
struct DeckRun
{
    DeckRun (int blockSize, bool prepared, bool keyLock)
        : block (blockSize), plan (planFor (keyLock)), output (2, blockSize)
    {
        if (prepared)
            deck.prepare (deviceRate, blockSize, 2);

        for (int lane = 0; lane < DeckPlayer::numLanes; ++lane)
            deck.storeSlot (lane, lanes()[(size_t) lane]);
    }

    void renderBlock()
    {
        output.clear();
        deck.servicePendingCue();
        const auto set = deck.readLanes();
        deck.renderBlock (plan, set.get(), controls, true, output, block);
    }

    int block;
    DeckPlayer deck;
    WarpEngine::Plan plan;
    DeckPlayer::Controls controls;
    juce::AudioBuffer<float> output;
};

using Clock = std::chrono::steady_clock;

/** Runs @p renderBlock once per benchmark iteration and reports the time it
    took as a ratio to the duration of the audio it rendered. */
template <typename Render>
void runRealtime (benchmark::State& state, int blockSize, Render&& renderBlock)
{
    const auto start = Clock::now();

    for (auto _ : state)
        renderBlock();

    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    const auto audioSeconds = (double) state.iterations() * blockSize / deviceRate;
    state.counters["realtime_ratio"] = seconds / audioSeconds;
}

void warmUp (DeckRun& run)
{
    for (int b = 0; b < 32; ++b)
        run.renderBlock();
}
} // namespace

/** Path A: key lock with a pitch shift and a tempo change, five lanes. */
static void DeckKeyLock (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    DeckRun run (block, true, true);
    warmUp (run);
    runRealtime (state, block, [&] { run.renderBlock(); benchmark::DoNotOptimize (run.output.getReadPointer (0)); });
}
BENCHMARK (DeckKeyLock)->Arg (512);

/** Path A with a jump (a cue) every 8192 samples: the jump primes a
    standby stretcher over the next blocks while the deck plays on, and
    crossfades to it. Reports the mean cost and the costliest block of a
    jump (the median over the jumps of each one's costliest block), both
    as ratios to the duration of the audio they render. */
static void DeckKeyLockJumps (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    const auto blocksPerJump = std::max (1, 8192 / block);
    DeckRun run (block, true, true);
    warmUp (run);

    int blocks = 0;
    Clock::duration total {}, costliest {};
    std::vector<double> costliestPerJump;

    for (auto _ : state)
    {
        if (blocks++ % blocksPerJump == 0)
        {
            if (blocks > 1)
                costliestPerJump.push_back (std::chrono::duration<double> (costliest).count());

            costliest = {};
            run.deck.seekStart();
        }

        const auto t0 = Clock::now();
        run.renderBlock();
        const auto took = Clock::now() - t0;
        total += took;
        costliest = std::max (costliest, took);
        benchmark::DoNotOptimize (run.output.getReadPointer (0));
    }

    const auto blockSeconds = block / deviceRate;
    std::sort (costliestPerJump.begin(), costliestPerJump.end());
    state.counters["realtime_ratio"] = std::chrono::duration<double> (total).count() / (blocks * blockSeconds);
    state.counters["jump_block_ratio"] = costliestPerJump.empty() ? 0.0 : costliestPerJump[costliestPerJump.size() / 2] / blockSeconds;
}
BENCHMARK (DeckKeyLockJumps)->Arg (128)->Arg (512)->Iterations (3200);

/** The bare Rubber Band stretcher doing the same stretch on a premixed source. */
static void RubberBandAlone (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    BareStretcher bare (block);

    for (int b = 0; b < 32; ++b)
        bare.renderBlock();

    runRealtime (state, block, [&] { bare.renderBlock(); benchmark::DoNotOptimize (bare.out.getReadPointer (0)); });
}
BENCHMARK (RubberBandAlone)->Arg (512);

/** Both side by side in one run: the deck's cost beyond Rubber Band, as a
    fraction of Rubber Band's own cost (lane mixing, EQ, filter, mapping). */
static void DeckOverheadBeyondRubberBand (benchmark::State& state)
{
    const auto block = (int) state.range (0);
    DeckRun run (block, true, true);
    BareStretcher bare (block);
    warmUp (run);

    for (int b = 0; b < 32; ++b)
        bare.renderBlock();

    Clock::duration deckTime {}, bareTime {};

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        run.renderBlock();
        const auto t1 = Clock::now();
        bare.renderBlock();
        const auto t2 = Clock::now();
        deckTime += t1 - t0;
        bareTime += t2 - t1;
    }

    const auto audioSeconds = (double) state.iterations() * block / deviceRate;
    const auto deckSeconds = std::chrono::duration<double> (deckTime).count();
    const auto bareSeconds = std::chrono::duration<double> (bareTime).count();
    state.counters["deck_ratio"] = deckSeconds / audioSeconds;
    state.counters["rubberband_ratio"] = bareSeconds / audioSeconds;
    state.counters["overhead"] = (deckSeconds - bareSeconds) / bareSeconds;
}
BENCHMARK (DeckOverheadBeyondRubberBand)->Arg (512)->Iterations (1500);

/** Paths B and C: the granular key lock of a deck without a stretcher, and
    plain resampling at the tempo and pitch ratio. */
static void DeckWithoutStretcher (benchmark::State& state, bool granular)
{
    const auto block = (int) state.range (0);
    DeckRun run (block, ! granular, granular);
    warmUp (run);
    runRealtime (state, block, [&] { run.renderBlock(); benchmark::DoNotOptimize (run.output.getReadPointer (0)); });
}
BENCHMARK_CAPTURE (DeckWithoutStretcher, granular, true)->Arg (128)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (DeckWithoutStretcher, resample, false)->Arg (128)->Arg (512)->Arg (2048);
