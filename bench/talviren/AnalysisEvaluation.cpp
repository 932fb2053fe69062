// Tempo and key of the track analysis on a generated evaluation set of
// songs in many styles, feels and tempi, with beatless material among them;
// and, when the Debian command-line tools `bpm` (bpm-tools) and `aubio`
// (aubio-tools) are installed, their tempi on the same files side by side.
//
// Scores:
//   ACC1      tempo within 1 % of the true tempo (songs with a beat; for
//             half-time patterns the half-time beat counts too)
//   ACC2      ACC1, or within 1 % of 2x, 1/2x, 3x or 1/3x the true tempo
//   no tempo  songs without a beat that read no tempo
//   key       exact key (tonic and mode) of songs with harmony
//   no key    noise and unpitched drums that read no key

#include "engine/TrackAnalysis.h"

#include "../../tests/talviren/SongSignals.h"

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

bool within (double value, double target, double tolerance = 0.01)
{
    return target > 0.0 && std::abs (value - target) <= tolerance * target;
}

/** One tool's readings over the set, and its scores. */
struct Scores
{
    int beatSongs = 0, acc1 = 0, acc2 = 0;
    int beatless = 0, noTempo = 0;
    int keyed = 0, keyExact = 0;
    int keyless = 0, noKey = 0;
    bool hasKey = false;

    void addTempo (const SongSignals::Truth& truth, double bpm)
    {
        if (truth.bpm <= 0.0)
        {
            ++beatless;
            noTempo += bpm <= 0.0 ? 1 : 0;
            return;
        }

        ++beatSongs;
        acc1 += within (bpm, truth.bpm) || within (bpm, truth.halfTimeBpm) ? 1 : 0;
        acc2 += (within (bpm, truth.bpm) || within (bpm, 2.0 * truth.bpm) || within (bpm, truth.bpm / 2.0)
                 || within (bpm, 3.0 * truth.bpm) || within (bpm, truth.bpm / 3.0)) ? 1 : 0;
    }

    static double percent (int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }
};

std::string percentText (int part, int whole)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%5.1f %%", Scores::percent (part, whole));
    return text;
}

void printRow (const char* name, const Scores& s)
{
    std::printf ("  %-26s %9s %9s %9s %9s %9s\n", name, percentText (s.acc1, s.beatSongs).c_str(), percentText (s.acc2, s.beatSongs).c_str(),
                 percentText (s.noTempo, s.beatless).c_str(), s.hasKey ? percentText (s.keyExact, s.keyed).c_str() : "      -",
                 s.hasKey ? percentText (s.noKey, s.keyless).c_str() : "      -");
}

//==============================================================================
/** Finds an installed program on the PATH. */
juce::File findProgram (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto f = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File(); f.existsAsFile())
            return f;

    return {};
}

/** The first number in a tool's output; 0 when it printed none. */
double firstNumber (const juce::String& output)
{
    const auto start = output.indexOfAnyOf ("0123456789");
    return start < 0 ? 0.0 : output.substring (start).getDoubleValue();
}

double runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return 0.0;

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return firstNumber (output);
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), rate, 1, 16, {}, 0));

    if (writer == nullptr)
        return false;

    static_cast<void> (stream.release()); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Mono 32-bit float samples at 44.1 kHz, as `bpm` reads them (linear
    resampling from other rates). */
bool writeRawFloat (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    const auto step = rate / 44100.0;
    const auto* x = audio.getReadPointer (0);
    std::vector<float> resampled;

    for (double t = 0.0; t + 1.0 < audio.getNumSamples(); t += step)
    {
        const auto i = (int) t;
        resampled.push_back ((float) (x[i] + (t - i) * (x[i + 1] - x[i])));
    }

    return out.write (resampled.data(), resampled.size() * sizeof (float));
}

struct PeerTool
{
    const char* name;
    juce::File program;
    std::vector<double> readings;
};

/** Runs the installed peers on every song, several at a time. */
void runPeers (const std::vector<Song>& songs, std::vector<PeerTool>& peers)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("talviren-analysis-evaluation-" + juce::String (juce::Time::currentTimeMillis()));
    folder.createDirectory();

    for (auto& peer : peers)
        peer.readings.assign (songs.size(), 0.0);

    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;

    for (unsigned t = 0; t < std::max (2u, std::thread::hardware_concurrency()); ++t)
    {
        workers.emplace_back ([&]
        {
            for (auto i = next++; i < songs.size(); i = next++)
            {
                const auto audio = SongSignals::render (songs[i]);
                const auto wav = folder.getChildFile ("song-" + juce::String ((int) i) + ".wav");
                const auto raw = folder.getChildFile ("song-" + juce::String ((int) i) + ".f32");

                for (auto& peer : peers)
                {
                    if (juce::String (peer.name).startsWith ("bpm"))
                    {
                        // bpm reads raw samples from its standard input; given
                        // the same search range as ours.
                        if (writeRawFloat (raw, audio, songs[i].sampleRate))
                            peer.readings[i] = runTool ({ "/bin/sh", "-c", "\"" + peer.program.getFullPathName() + "\" -m 70 -x 180 < \""
                                                                               + raw.getFullPathName() + "\"" });
                    }
                    else if (writeWav (wav, audio, songs[i].sampleRate))
                    {
                        peer.readings[i] = runTool ({ peer.program.getFullPathName(), "tempo", wav.getFullPathName() });
                    }
                }

                wav.deleteFile();
                raw.deleteFile();
            }
        });
    }

    for (auto& w : workers)
        w.join();

    folder.deleteRecursively();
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
        ours.addTempo (truth, r.bpm);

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

    std::vector<PeerTool> peers;

    for (const auto& [name, program] : { std::pair { "bpm (bpm-tools)", "bpm" }, std::pair { "aubio tempo (aubio-tools)", "aubio" } })
        if (const auto file = findProgram (program); file.existsAsFile())
            peers.push_back ({ name, file, {} });

    if (! peers.empty() && juce::SystemStats::getEnvironmentVariable ("KELVORA_SKIP_PEERS", {}).isEmpty())
        runPeers (songs, peers);
    else
        peers.clear();

    std::printf ("\nEvaluation set (variant %d): %d songs of 30 s, %d with a beat, %d without\n", std::max (variant, 0), (int) songs.size(),
                 ours.beatSongs, ours.beatless);
    std::printf ("  %-26s %9s %9s %9s %9s %9s\n", "", "ACC1", "ACC2", "no tempo", "key", "no key");
    printRow ("Talviren analysis", ours);

    for (const auto& peer : peers)
    {
        Scores s;

        for (size_t i = 0; i < songs.size(); ++i)
            s.addTempo (SongSignals::truthOf (songs[i]), peer.readings[i]);

        printRow (peer.name, s);
    }

    if (peers.size() < 2)
        std::printf ("  (bpm-tools or aubio-tools not installed, or KELVORA_SKIP_PEERS set: peers skipped)\n");

    std::printf ("  ACC1 by style:");

    for (const auto& [name, counts] : perStyle)
        std::printf (" %s %d/%d;", name.c_str(), counts.first, counts.second);

    std::printf ("\n  analysis speed: %.0fx real time\n\n", analysisSeconds > 0.0 ? audioSeconds / analysisSeconds : 0.0);

    state.counters["acc1_percent"] = Scores::percent (ours.acc1, ours.beatSongs);
    state.counters["acc2_percent"] = Scores::percent (ours.acc2, ours.beatSongs);
    state.counters["no_tempo_percent"] = Scores::percent (ours.noTempo, ours.beatless);
    state.counters["key_percent"] = Scores::percent (ours.keyExact, ours.keyed);
}
} // namespace

BENCHMARK (evaluationSetTempoAndKey)->Unit (benchmark::kMillisecond)->Iterations (1);
