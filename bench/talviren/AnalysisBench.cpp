// Track analysis: speed of the offline analysis of a whole track (with
// drums, a piece of strings without, and drums alone), cost of
// one live-key tick on four decks, and accuracy of tempo and key on
// generated material with known answers.

#include "engine/MainPluginProcessor.h"
#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/MusicSignals.h"
#include "talviren/signals/ScoreSignals.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

namespace
{
using MusicSignals::Chord;

const std::vector<Chord> aMinor { { 45, 57, 60, 64 }, { 50, 57, 62, 65 }, { 52, 56, 59, 64 }, { 45, 57, 60, 64 } };
const std::vector<Chord> cMajor { { 48, 60, 64, 67 }, { 53, 60, 65, 69 }, { 55, 59, 62, 67 }, { 48, 60, 64, 67 } };
const std::vector<Chord> fSharpMajor { { 42, 61, 66, 70 }, { 47, 59, 63, 66 }, { 49, 61, 65, 68 }, { 42, 61, 66, 70 } };
const std::vector<Chord> cSharpMinor { { 49, 61, 64, 68 }, { 54, 61, 66, 69 }, { 56, 60, 63, 68 }, { 49, 61, 64, 68 } };

/** A track: chords with overtones over four-on-the-floor drums. */
juce::AudioBuffer<float> track (const std::vector<Chord>& chords, double bpm, double rate, double seconds)
{
    auto audio = MusicSignals::progression (chords, 4 * 60.0 / bpm, rate, seconds, 5);
    MusicSignals::mixInto (audio, MusicSignals::drumPattern (bpm, rate, seconds));
    return audio;
}

juce::AudioBuffer<float> whiteNoise (int samples, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (2, samples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            audio.setSample (ch, i, random.nextFloat() - 0.5f);

    return audio;
}

/** Times the analysis of @p audio, @p seconds long, and counts how many
    times real time it runs; returns its result. */
TrackAnalysis timeAnalysis (benchmark::State& state, const juce::AudioBuffer<float>& audio, double rate, double seconds)
{
    TrackAnalysis result;

    for (auto _ : state)
    {
        result = TrackAnalyzer::analyze (audio, rate);
        benchmark::DoNotOptimize (result);
    }

    state.counters["realtime_multiple"] = benchmark::Counter (seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    return result;
}

//==============================================================================
void offlineAnalysisOfAFiveMinuteTrack (benchmark::State& state)
{
    constexpr double rate = 44100.0, seconds = 300.0, bpm = 124.0;
    const auto audio = track (aMinor, bpm, rate, seconds);
    const auto result = timeAnalysis (state, audio, rate, seconds);
    const auto audioSeconds = seconds * (double) state.iterations();
    state.counters["realtime_ratio"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bpm_error"] = std::abs (result.bpm - bpm);
    state.counters["key_correct"] = result.key == 9 && result.minor ? 1.0 : 0.0;
}

/** The same for a piece without drums, bowed strings whose level hardly
    rises at a new note: the tempo comes from the changes of the spectrum,
    a second pass the analysis makes only when the levels show no beat. */
void offlineAnalysisOfAFiveMinutePieceWithoutDrums (benchmark::State& state)
{
    ScoreSignals::Score piece;
    piece.bpm = 80.0;
    piece.seconds = 300.0;
    piece.parts = { { ScoreSignals::Voice::strings, "E4+G4+C5:2 F4+A4+C5:2 D4+G4+B4:2 E4+G4+C5:2" },
                    { ScoreSignals::Voice::strings, "C3:1 E3:1 F3:1 A3:1 G3:1 B2:1 C3:1 G2:1" } };
    const auto result = timeAnalysis (state, ScoreSignals::render (piece), piece.sampleRate, piece.seconds);
    state.counters["bpm"] = result.bpm;
    state.counters["key_correct"] = result.key == 0 && ! result.minor ? 1.0 : 0.0;
}

/** The same for five minutes of drums alone: no key in the first stretch,
    so the key is looked for in every stretch it may come from (the most
    the key search costs). */
void offlineAnalysisOfAFiveMinuteDrumTrack (benchmark::State& state)
{
    constexpr double rate = 44100.0, seconds = 300.0, bpm = 124.0;
    const auto result = timeAnalysis (state, MusicSignals::drumPattern (bpm, rate, seconds), rate, seconds);
    state.counters["bpm_error"] = std::abs (result.bpm - bpm);
    state.counters["no_key"] = result.key < 0 ? 1.0 : 0.0;
}

void liveKeyTickOnFourDecks (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the processor's parameter tree runs a timer
    constexpr double rate = 44100.0;
    MainPluginProcessor p;
    const std::vector<Chord>* keys[] = { &aMinor, &cMajor, &fSharpMajor, &cSharpMinor };

    for (int deck = 0; deck < MainPluginProcessor::numDecks; ++deck)
    {
        auto audio = std::make_shared<LoadedAudio>();
        audio->buffer = track (*keys[deck], 120.0 + deck, rate, 60.0);
        audio->sampleRate = rate;
        p.decks[(size_t) deck].storeSlot (0, audio);
        p.decks[(size_t) deck].lastPosition = (10.0 + 7.0 * deck) * rate;

        auto* liveKey = p.parameters.getParameter ("deck" + EngineParameters::deckLetter (deck) + "LiveKey");
        liveKey->setValueNotifyingHost (1.0f);
    }

    double nowMs = 1000.0;
    int correct = 0;

    for (auto _ : state)
    {
        // The analyses run on a background thread; the ticks that follow
        // write their results.
        p.updateLiveKeyAnalysis (nowMs);

        while (p.liveKeyAnalysis.isBusy())
        {
            juce::Thread::sleep (1);
            p.updateLiveKeyAnalysis (nowMs);
        }

        nowMs += 1000.0; // every deck is due at every round
    }

    const int expected[] = { 9, 0, 6, 1 };

    for (int deck = 0; deck < MainPluginProcessor::numDecks; ++deck)
        correct += p.liveKeyAnalysis.liveKey[(size_t) deck].load() == expected[deck] ? 1 : 0;

    // Share of the console's 125 ms timer period the four analyses take
    // (on the background thread, no longer in the tick).
    state.counters["timer_period_ratio"] = benchmark::Counter (0.125 * (double) state.iterations(),
                                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["keys_correct"] = correct;
}

void tempoAccuracy (benchmark::State& state)
{
    double worstClicks = 0.0, worstDrums = 0.0;
    int cases = 0;

    for (auto _ : state)
    {
        for (const auto rate : { 44100.0, 48000.0 })
        {
            for (double bpm = 70.0; bpm <= 180.0; bpm += 7.33)
            {
                const auto clicks = TrackAnalyzer::analyze (MusicSignals::clickTrack (bpm, rate, 30.0, 1.0), rate);
                worstClicks = std::max (worstClicks, (double) std::abs (clicks.bpm - bpm));
                ++cases;

                // Backbeat accents read at half tempo once the half lies
                // in the search range, so drums are scored up to 135 BPM.
                if (bpm <= 135.0)
                {
                    const auto drums = TrackAnalyzer::analyze (MusicSignals::drumPattern (bpm, rate, 30.0, 1.0), rate);
                    worstDrums = std::max (worstDrums, (double) std::abs (drums.bpm - bpm));
                    ++cases;
                }
            }
        }
    }

    state.counters["cases"] = cases;
    state.counters["max_bpm_error_clicks"] = worstClicks;
    state.counters["max_bpm_error_drums"] = worstDrums;
}

void keyAccuracy (benchmark::State& state)
{
    struct Case { const std::vector<Chord>* chords; int key; bool minor; };
    const Case cases[] = { { &aMinor, 9, true }, { &cMajor, 0, false }, { &fSharpMajor, 6, false }, { &cSharpMinor, 1, true } };
    int correct = 0, total = 0, keysInNoise = 0;

    for (auto _ : state)
    {
        for (const auto rate : { 44100.0, 48000.0 })
        {
            for (const auto& c : cases)
            {
                for (const auto withDrums : { false, true })
                {
                    auto audio = MusicSignals::progression (*c.chords, 2.0, rate, 24.0, 5);

                    if (withDrums)
                        MusicSignals::mixInto (audio, MusicSignals::drumPattern (118.0, rate, 24.0));

                    const auto a = TrackAnalyzer::analyze (audio, rate);
                    correct += a.key == c.key && a.minor == c.minor ? 1 : 0;
                    ++total;
                }
            }

            for (juce::int64 seed = 1; seed <= 4; ++seed)
                keysInNoise += TrackAnalyzer::analyze (whiteNoise ((int) (10 * rate), seed), rate).key >= 0 ? 1 : 0;

            keysInNoise += TrackAnalyzer::analyze (MusicSignals::drumPattern (128.0, rate, 24.0), rate).key >= 0 ? 1 : 0;
        }
    }

    state.counters["keys_correct"] = correct;
    state.counters["keys_tried"] = total;
    state.counters["keys_found_in_noise_or_drums"] = keysInNoise;
}
} // namespace

BENCHMARK (offlineAnalysisOfAFiveMinuteTrack)->Unit (benchmark::kMillisecond);
BENCHMARK (offlineAnalysisOfAFiveMinutePieceWithoutDrums)->Unit (benchmark::kMillisecond);
BENCHMARK (offlineAnalysisOfAFiveMinuteDrumTrack)->Unit (benchmark::kMillisecond);
BENCHMARK (liveKeyTickOnFourDecks)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (tempoAccuracy)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (keyAccuracy)->Unit (benchmark::kMillisecond)->Iterations (1);
