// Tempo and key of the track analysis on the synthesised evaluation set:
// songs in many styles, feels and tempi from tests/talviren/SongSignals.h,
// with beatless material among them; and, when the Debian command-line
// tools `bpm` (bpm-tools) and `aubio` (aubio-tools) are installed, their
// tempi on the same songs side by side. Scores as in EvaluationSupport.h
// (for half-time patterns the half-time beat counts too); "no key" is the
// share of noise and unpitched drums that read no key.

#include "engine/analysis/TrackAnalysis.h"

#include "talviren/signals/SongSignals.h"
#include "EvaluationSupport.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

namespace
{
using SongSignals::Song;
using SongSignals::Style;
using namespace EvaluationSupport;

struct StyleRange
{
    Style style;
    double slowest, fastest;
};

/** Six songs per style across its usual tempo range (fractional tempi
    included), keys and modes varied, a third with a beatless intro, a
    quarter at 48 kHz; then material without a beat.

    Variant 0 is the fixed set that the analysis is tuned on; other
    variants (KELVORA_EVALUATION_VARIANT) shift the tempi, keys, modes,
    progressions, intros, rates and random seeds, to check that the scores
    hold on songs the tuning never saw. */
std::vector<Song> evaluationSet (int variant)
{
    const StyleRange styles[] = {
        { Style::fourOnTheFloor, 115.0, 140.0 }, { Style::breakbeat, 85.0, 140.0 },   { Style::swing, 90.0, 170.0 },
        { Style::shuffle, 80.0, 135.0 },         { Style::tripletFeel, 70.0, 110.0 }, { Style::halfTimeTrap, 130.0, 160.0 },
        { Style::drumAndBass, 165.0, 178.0 },    { Style::reggaeton, 86.0, 102.0 },   { Style::rock, 95.0, 165.0 },
        { Style::waltz, 85.0, 175.0 },           { Style::hatsOnly, 100.0, 140.0 },
    };

    std::vector<Song> songs;
    int index = 0;

    for (const auto& range : styles)
    {
        for (int i = 0; i < 6; ++i, ++index)
        {
            Song s;
            s.style = range.style;
            s.bpm = std::round ((range.slowest + (range.fastest - range.slowest) * (i + 0.5) / 6.0) * 100.0 + 37.0 * i + 13.0 * variant)
                    / 100.0;
            s.tonic = (index * 7 + 5 * variant) % 12;
            s.minor = ((index + variant) % 4) >= 2;
            s.progression = index + 3 * variant;
            s.introSeconds = (i + variant) % 3 == 2 ? 8.0 : 0.0;
            s.sampleRate = (i + variant) % 4 == 3 ? 48000.0 : 44100.0;
            s.seed = index + 1 + 1000 * variant;
            songs.push_back (s);
        }
    }

    for (int i = 0; i < 4; ++i, ++index)
    {
        Song s;
        s.style = Style::padsOnly;
        s.bpm = 80.0 + 25.0 * i;
        s.tonic = (3 + 5 * i + 5 * variant) % 12;
        s.minor = (i + variant) % 2 == 0;
        s.progression = i + 3 * variant;
        s.seed = index + 1 + 1000 * variant;
        songs.push_back (s);
    }

    for (const auto style : { Style::noise, Style::tone })
    {
        for (int i = 0; i < 3; ++i, ++index)
        {
            Song s;
            s.style = style;
            s.seed = 3 + i + 3 * variant;
            s.tonic = i;
            s.sampleRate = i == 2 ? 48000.0 : 44100.0;
            songs.push_back (s);
        }
    }

    return songs;
}

//==============================================================================
void evaluationSetTempoAndKey (benchmark::State& state)
{
    const auto variant = juce::SystemStats::getEnvironmentVariable ("KELVORA_EVALUATION_VARIANT", "0").getIntValue();
    const auto songs = evaluationSet (std::max (variant, 0));
    Scores ours;
    ours.hasKey = true;
    std::vector<TrackAnalysis> results (songs.size());
    double audioSeconds = 0.0, analysisSeconds = 0.0;

    // Rendering is slow next to the analysis: it runs on every core first.
    std::vector<juce::AudioBuffer<float>> audios (songs.size());
    {
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> workers;

        for (unsigned t = 0; t < std::max (2u, std::thread::hardware_concurrency()); ++t)
            workers.emplace_back ([&] { for (auto i = next++; i < songs.size(); i = next++) audios[i] = SongSignals::render (songs[i]); });

        for (auto& w : workers)
            w.join();
    }

    for (auto _ : state)
    {
        for (size_t i = 0; i < songs.size(); ++i)
        {
            const auto& audio = audios[i];
            const auto start = juce::Time::getMillisecondCounterHiRes();
            results[i] = TrackAnalyzer::analyze (audio, songs[i].sampleRate);
            analysisSeconds += (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
            audioSeconds += songs[i].seconds;
        }
    }

    std::map<std::string, std::pair<int, int>> perStyle;

    for (size_t i = 0; i < songs.size(); ++i)
    {
        const auto truth = SongSignals::truthOf (songs[i]);
        const auto& r = results[i];
        ours.addTempo (truth.bpm, truth.halfTimeBpm, r.bpm);

        if (truth.bpm > 0.0)
        {
            auto& style = perStyle[SongSignals::styleName (songs[i].style)];
            style.first += within (r.bpm, truth.bpm) || within (r.bpm, truth.halfTimeBpm) ? 1 : 0;
            ++style.second;
        }

        const auto keyOk = truth.key < 0 || (r.key == truth.key && r.minor == truth.minor);

        if (truth.key >= 0)
        {
            ++ours.keyed;
            ours.keyExact += keyOk ? 1 : 0;
        }
        else if (songs[i].style == Style::noise || songs[i].style == Style::hatsOnly)
        {
            ++ours.keyless;
            ours.noKey += r.key < 0 ? 1 : 0;
        }

        const auto tempoOk = truth.bpm > 0.0 ? within (r.bpm, truth.bpm) || within (r.bpm, truth.halfTimeBpm) : r.bpm <= 0.0f;
        const auto keyless = songs[i].style == Style::noise || songs[i].style == Style::hatsOnly;

        if (! tempoOk || ! keyOk || (keyless && r.key >= 0))
        {
            static const char* names[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
            std::printf ("  miss: %-48s read %7.2f BPM, key %s%s\n", SongSignals::describe (songs[i]).c_str(), (double) r.bpm,
                         r.key >= 0 ? names[r.key] : "none", r.key >= 0 ? (r.minor ? " minor" : " major") : "");
        }
    }

    auto peers = installedPeers();

    if (! peers.empty())
        runPeers (songs.size(), [&songs] (size_t i, juce::AudioBuffer<float>& audio, double& rate)
                  {
                      audio = SongSignals::render (songs[i]);
                      rate = songs[i].sampleRate;
                      return true;
                  }, peers);

    std::printf ("\nEvaluation set (variant %d): %d songs of 30 s, %d with a beat, %d without\n", std::max (variant, 0), (int) songs.size(),
                 ours.beatPieces, ours.beatless);
    printHeader();
    printRow ("Talviren analysis", ours);

    for (const auto& peer : peers)
    {
        Scores s;

        for (size_t i = 0; i < songs.size(); ++i)
        {
            const auto truth = SongSignals::truthOf (songs[i]);
            s.addTempo (truth.bpm, truth.halfTimeBpm, peer.readings[i]);
        }

        printRow (peer.name, s);
    }

    if (peers.size() < 2)
        std::printf ("  (bpm-tools or aubio-tools not installed, or KELVORA_SKIP_PEERS set: peers skipped)\n");

    std::printf ("  ACC1 by style:");

    for (const auto& [name, counts] : perStyle)
        std::printf (" %s %d/%d;", name.c_str(), counts.first, counts.second);

    std::printf ("\n  analysis speed: %.0fx real time\n\n", analysisSeconds > 0.0 ? audioSeconds / analysisSeconds : 0.0);

    state.counters["acc1_percent"] = percent (ours.acc1, ours.beatPieces);
    state.counters["acc2_percent"] = percent (ours.acc2, ours.beatPieces);
    state.counters["no_tempo_percent"] = percent (ours.noTempo, ours.beatless);
    state.counters["key_percent"] = percent (ours.keyExact, ours.keyed);
}
} // namespace

BENCHMARK (evaluationSetTempoAndKey)->Unit (benchmark::kMillisecond)->Iterations (1);
