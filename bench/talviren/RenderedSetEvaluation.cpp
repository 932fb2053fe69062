// Tempo, beat grid and key of the track analysis on the rendered set: pieces
// in the genres DJs play, played by real instruments (the FluidR3 General MIDI
// sound font through fluidsynth) and real drum-kit samples (Hydrogen's kits),
// rendered by scripts/render-analysis-set.py into the build tree
// (scripts/bench.sh renders them; KELVORA_ANALYSIS_SET names another folder).
// The synthesiser of the other evaluation set makes none of them.
//
// Scores as in EvaluationSupport.h, for the whole set, for the seeds the
// analysis was tuned on and for the held-back seeds, and per genre. The
// true tempo is the one a DJ counts: the written tempo, or for half-time
// genres (dubstep, trap) the written tempo or the felt half-time beat
// (ACC1 strict counts only the written one). "grid" is the share of pieces
// read at the right tempo up to the octave whose grid has a line within
// 35 ms of at least 90 % of the true beats (at the octave read); a grid that
// does not is counted as half a beat off, a quarter to a third off,
// drifting, early or late. Peers: `bpm` and `aubio tempo` when installed.
// KELVORA_ANALYSIS_ONLY=text keeps the pieces whose names contain the text;
// KELVORA_ANALYSIS_SPLIT=tuning (or heldback) keeps one half;
// KELVORA_ANALYSIS_EVERY=1 lists every piece's reading, not only the misses.
// KELVORA_ANALYSIS_EXTENSION=v2.mp3 (or ogg, ...) reads <name>.v2.mp3 in
// place of <name>.wav, through the application's loader, scored against the
// same truth; KELVORA_ANALYSIS_LEAD_SAMPLES=n scores its grid n samples
// earlier (a decoder that keeps an encoder's delay); KELVORA_ANALYSIS_PHASES=1
// adds a "phase:" line per piece (reading, grid offset in ms, key);
// KELVORA_ANALYSIS_PAD_SAMPLES=n puts n samples of silence before every clip
// and scores its grid n samples earlier: a file can start anywhere against
// the analysis's frames, and a reading that changes with n is fragile.
//
// The same benchmark reads the set of music people composed that
// scripts/render-debian-set.py renders from Debian's packages (point
// KELVORA_ANALYSIS_SET at its folder; scripts/bench.sh runs both). Its genres
// are "<source>/drums" and "<source>/nodrums", summed by kind too, and each
// source's tuning and held-back halves are scored apart. Misses
// are counted by class: the tempo read at half, double, 2/3, 3/2, 4/3 or 3/4
// of the true one, or none; the key a fifth off, the relative, the parallel
// or none. "mirex" weighs keys as MIREX does (1 exact, 0.5 a fifth, 0.3
// relative, 0.2 parallel).

#include "engine/analysis/TrackAnalysis.h"
#include "engine/loading/AudioFileLoader.h"

#include "EvaluationSupport.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <map>

namespace
{
using namespace EvaluationSupport;

struct Piece
{
    juce::String name, split, genre, notes;
    double writtenBpm = 0.0, djBpm = 0.0, alsoBpm = 0.0;
    int key = -1;
    bool minor = false;
    double downbeatSeconds = 0.0, seconds = 0.0;
};

juce::File setFolder()
{
    const auto named = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_SET", {});

    if (named.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (named);

    // <build>/bench/talviren_bench -> <build>/analysis-set
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("analysis-set");
}

/** The pieces of the set; with KELVORA_ANALYSIS_ONLY, those whose names
    contain it. */
std::vector<Piece> readPieces (const juce::File& folder)
{
    const auto only = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_ONLY", {});
    const auto split = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_SPLIT", {});
    std::vector<Piece> pieces;
    juce::StringArray lines;
    lines.addLines (folder.getChildFile ("pieces.tsv").loadFileAsString());

    for (int i = 1; i < lines.size(); ++i)
    {
        const auto f = juce::StringArray::fromTokens (lines[i], "\t", {});

        if (f.size() < 12)
            continue;

        Piece p;
        p.name = f[0];
        p.split = f[1];
        p.genre = f[2];
        p.writtenBpm = f[3].getDoubleValue();
        p.djBpm = f[4].getDoubleValue();
        p.alsoBpm = f[5].getDoubleValue();
        p.key = f[6].getIntValue();
        p.minor = f[7].getIntValue() != 0;
        p.downbeatSeconds = f[8].getDoubleValue();
        p.seconds = f[10].getDoubleValue();
        p.notes = f[11];

        if ((only.isEmpty() || p.name.contains (only)) && (split.isEmpty() || p.split == split))
            pieces.push_back (p);
    }

    return pieces;
}

/** The extension of the clips to read: "wav" unless
    KELVORA_ANALYSIS_EXTENSION names another (such as "v2.mp3" or "ogg" for
    lossy copies of the set's clips beside the same pieces.tsv). */
juce::String clipExtension()
{
    return juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_EXTENSION", "wav");
}

/** A lossy copy reaches the analysis as it reaches a deck: through the
    application's loader, its decoders and whatever it makes of an encoder's
    delay. */
bool loadThroughTheLoader (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::ThreadPool unused (1);
    AudioFileLoader loader (formats, unused);
    const auto record = loader.decode (file, [] { return false; });

    if (record == nullptr)
        return false;

    audio.makeCopyOf (record->buffer);
    rate = record->sampleRate;
    return true;
}

bool loadPiece (const juce::File& folder, const Piece& piece, juce::AudioBuffer<float>& audio, double& rate)
{
    const auto extension = clipExtension();

    if (extension != "wav")
        return loadThroughTheLoader (folder.getChildFile (piece.name + "." + extension), audio, rate);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (folder.getChildFile (piece.name + ".wav")), true));

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return true;
}

/** Median distance in seconds of the analysis beats inside the music to the
    nearest true beat (on the finer of the written and the counted grid). */
double medianGridError (const Piece& piece, const TrackAnalysis& a)
{
    const auto period = 60.0 / std::max (piece.writtenBpm, piece.djBpm);
    std::vector<double> errors;

    for (const auto b : a.beats)
    {
        const auto t = b / a.sampleRate;

        if (t < piece.downbeatSeconds || t > piece.seconds - 2.0)
            continue;

        const auto phase = std::fmod (t - piece.downbeatSeconds, period);
        errors.push_back (std::min (phase, period - phase));
    }

    if (errors.empty())
        return 1.0;

    std::nth_element (errors.begin(), errors.begin() + (long) errors.size() / 2, errors.end());
    return errors[errors.size() / 2];
}

/** How a clip's grid meets its true beats: the share of true beats with a
    grid line within 35 ms, and, when that share is short, how the grid
    misses them. */
struct GridCheck
{
    double share = 0.0;        ///< true beats with a grid line within 35 ms
    const char* miss = "other"; ///< "half", "quarter", "drift", "early", "late" or "other"
    double offset = 0.0;        ///< middle distance of the grid line to the true beat, seconds (late > 0)
};

constexpr double gridTolerance = 0.035; // seconds
constexpr double gridShareNeeded = 0.9;
constexpr double octaveFactors[] { 1.0, 2.0, 0.5, 3.0, 1.0 / 3.0 };

/** The true tempo (counted, or another reading that counts) that a reading
    matches up to the octave, at the reading's octave; 0 when none. */
double matchedTempo (const Piece& piece, double bpm)
{
    for (const auto truth : { piece.djBpm, piece.alsoBpm })
        for (const auto factor : octaveFactors)
            if (truth > 0.0 && within (bpm, factor * truth))
                return factor * truth;

    return 0.0;
}

bool octaveRight (const Piece& piece, double bpm) { return matchedTempo (piece, bpm) > 0.0; }

/** The true beats at the octave the tempo was read at, against the grid.
    A reading at double tempo is checked on the counted beats and the points
    half-way between them; a reading at half (or a third of) the tempo on
    every second (third) counted beat, from whichever beat fits best, since
    the deck's grid then names every second beat. Beats in the last second,
    where a clip ends mid-bar, do not count. */
GridCheck checkGrid (const Piece& piece, const TrackAnalysis& a)
{
    if (a.beats.empty() || ! (a.bpm > 0.0f) || piece.djBpm <= 0.0)
        return {};

    const auto readAt = matchedTempo (piece, a.bpm);

    if (readAt <= 0.0)
        return {};

    // The counted beats (the dotted quarters of a 6/8 tune, not its written
    // quarter notes) run from the downbeat.
    const auto counted = 60.0 / piece.djBpm;
    const auto period = 60.0 / readAt;
    const auto coarser = std::max (1, (int) std::lround (period / counted));
    const auto last = piece.seconds - 1.0;

    std::vector<double> grid;

    for (const auto b : a.beats)
        grid.push_back (b / a.sampleRate);

    auto nearest = [&grid] (double t)
    {
        const auto it = std::lower_bound (grid.begin(), grid.end(), t);
        auto d = it != grid.end() ? *it - t : 1.0e9;

        if (it != grid.begin() && std::abs (*(it - 1) - t) < std::abs (d))
            d = *(it - 1) - t;

        return d; // grid line minus true beat
    };

    GridCheck best;
    std::vector<double> bestErrors;

    for (int start = 0; start < coarser; ++start)
    {
        std::vector<double> errors;
        int hits = 0;

        for (auto t = piece.downbeatSeconds + start * counted; t <= last; t += period)
        {
            errors.push_back (nearest (t));
            hits += std::abs (errors.back()) <= gridTolerance ? 1 : 0;
        }

        const auto share = errors.empty() ? 0.0 : (double) hits / (double) errors.size();

        if (bestErrors.empty() || share > best.share)
        {
            best.share = share;
            bestErrors = errors;
        }
    }

    auto middleOf = [] (std::vector<double> e)
    {
        std::nth_element (e.begin(), e.begin() + (long) e.size() / 2, e.end());
        return e[e.size() / 2];
    };

    if (! bestErrors.empty())
        best.offset = middleOf (bestErrors);

    if (best.share >= gridShareNeeded || bestErrors.size() < 6)
        return best;

    // Where the grid sits in the beat: by the middle error of the first and
    // the last third; a grid on the beats at the start and off at the end
    // drifts. A grid half a beat off meets each true beat about as far
    // before as after it, so its errors jump between -period/2 and
    // +period/2 where it does not drift at all: they are read around their
    // middle.
    const auto third = bestErrors.size() / 3;
    const auto middle = middleOf (bestErrors);

    for (auto& e : bestErrors)
        e = middle + std::remainder (e - middle, period);

    const auto early = middleOf ({ bestErrors.begin(), bestErrors.begin() + (long) third });
    const auto late = middleOf ({ bestErrors.end() - (long) third, bestErrors.end() });
    const auto offset = std::abs (middleOf (bestErrors)) / period;

    if (std::abs (early - late) > gridTolerance && std::abs (early - late) > 0.5 * std::max (std::abs (early), std::abs (late)))
        best.miss = "drift";
    else if (offset >= 0.4)
        best.miss = "half";
    else if (offset >= 0.18)
        best.miss = "quarter";
    else if (offset * period > 0.5 * gridTolerance)
        best.miss = middleOf (bestErrors) < 0.0 ? "early" : "late";
    else
        best.miss = "other";

    return best;
}

struct Reading
{
    bool loaded = false;
    float bpm = 0.0f;
    int key = -1;
    bool minor = false;
    double gridError = 1.0;
    GridCheck grid;
};

/** The class of a wrong tempo: the ratio of the reading to the truth. */
const char* tempoMissClass (double truth, double bpm)
{
    if (bpm <= 0.0)
        return "none";

    const std::pair<double, const char*> ratios[] { { 0.5, "half" }, { 2.0, "double" }, { 2.0 / 3.0, "2/3" }, { 1.5, "3/2" },
                                                    { 4.0 / 3.0, "4/3" }, { 0.75, "3/4" }, { 1.0 / 3.0, "1/3" }, { 3.0, "3x" } };

    for (const auto& [ratio, name] : ratios)
        if (within (bpm, ratio * truth, 0.02))
            return name;

    return "other";
}

/** The class of a wrong key. */
const char* keyMissClass (int key, bool minor, int readKey, bool readMinor)
{
    if (readKey < 0)
        return "none";

    const auto up = (readKey - key + 12) % 12;

    if (minor == readMinor && (up == 7 || up == 5))
        return "fifth";

    if (minor != readMinor && up == (minor ? 3 : 9))
        return "relative";

    if (minor != readMinor && up == 0)
        return "parallel";

    return "other";
}

double mirexKeyScore (int key, bool minor, int readKey, bool readMinor)
{
    if (readKey == key && readMinor == minor)
        return 1.0;

    const juce::String miss (keyMissClass (key, minor, readKey, readMinor));
    return miss == "fifth" ? 0.5 : miss == "relative" ? 0.3 : miss == "parallel" ? 0.2 : 0.0;
}

/** Scores of one group of pieces. */
struct Group
{
    Scores all, tuning, heldBack;
    int strict = 0, zeroTempo = 0, gridPieces = 0, gridRight = 0, octavePieces = 0, gridOnBeats = 0;
    double mirex = 0.0;
    std::map<std::string, Scores> peers;
    std::map<std::string, int> tempoMisses, keyMisses, gridMisses;
    std::vector<double> gridOffsets; ///< of the grids on the beats, seconds
};

/** The grid misses by class, and where the grids on the beats sit (their
    middle and quartile offsets, late positive), which shows a bias of the
    onset times. */
std::string gridMissText (const Group& g)
{
    std::string text;

    for (const auto& [cls, count] : g.gridMisses)
        text += " " + cls + " " + std::to_string (count);

    if (text.empty())
        text = " none";

    if (! g.gridOffsets.empty())
    {
        auto o = g.gridOffsets;
        std::sort (o.begin(), o.end());
        char quartiles[96];
        std::snprintf (quartiles, sizeof (quartiles), "; on-beat grids at %+.0f ms (%+.0f..%+.0f)", 1000.0 * o[o.size() / 2],
                       1000.0 * o[o.size() / 4], 1000.0 * o[(3 * o.size()) / 4]);
        text += quartiles;
    }

    return text;
}

void renderedSetTempoGridAndKey (benchmark::State& state)
{
    const auto folder = setFolder();
    const auto pieces = readPieces (folder);

    if (pieces.empty())
    {
        std::printf ("\nRendered set: none in %s; render it with scripts/render-analysis-set.py %s (scripts/bench.sh does)\n\n",
                     folder.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8());

        for (auto _ : state) {}

        return;
    }

    // Samples a copy's decoding puts before the WAV's first sample
    // (KELVORA_ANALYSIS_LEAD_SAMPLES, such as an MP3 encoder's delay that the
    // decoder keeps); 0 for the WAV itself.
    const auto leadSamples = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_LEAD_SAMPLES", "0").getDoubleValue();
    // Silence put before every clip (KELVORA_ANALYSIS_PAD_SAMPLES), so that
    // the same music starts at another place in the analysis's frames.
    const auto padSamples = std::max (0, juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_PAD_SAMPLES", "0").getIntValue());
    std::vector<Reading> readings (pieces.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;

    for (auto _ : state)
    {
        for (unsigned t = 0; t < std::max (2u, std::thread::hardware_concurrency() / 2); ++t)
        {
            workers.emplace_back ([&]
            {
                for (auto i = next++; i < pieces.size(); i = next++)
                {
                    juce::AudioBuffer<float> audio;
                    double rate = 0.0;

                    if (! loadPiece (folder, pieces[i], audio, rate))
                        continue;

                    if (padSamples > 0)
                    {
                        juce::AudioBuffer<float> padded (audio.getNumChannels(), audio.getNumSamples() + padSamples);
                        padded.clear (0, padSamples);

                        for (int c = 0; c < audio.getNumChannels(); ++c)
                            padded.copyFrom (c, padSamples, audio, c, 0, audio.getNumSamples());

                        audio = std::move (padded);
                    }

                    auto a = TrackAnalyzer::analyze (audio, rate);

                    // The truth is the WAV's: a copy decoded with its
                    // encoder's delay left in, or a clip put after silence,
                    // is scored on the same music.
                    for (auto& b : a.beats)
                        b -= leadSamples + padSamples;

                    readings[i] = { true, a.bpm, a.key, a.minor, medianGridError (pieces[i], a), checkGrid (pieces[i], a) };
                }
            });
        }

        for (auto& w : workers)
            w.join();
    }

    auto peers = installedPeers();

    if (! peers.empty())
        runPeers (pieces.size(), [&] (size_t i, juce::AudioBuffer<float>& audio, double& rate)
                  { return loadPiece (folder, pieces[i], audio, rate); }, peers);

    std::map<std::string, Group> byGenre, byKind, bySourceAndHalf;
    Group total;
    static const char* names[] { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

    std::printf ("\n");

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const auto& p = pieces[i];
        const auto& r = readings[i];

        if (! r.loaded)
        {
            std::printf ("  missing: %s\n", p.name.toRawUTF8());
            continue;
        }

        const auto kind = p.genre.contains ("/") ? p.genre.fromLastOccurrenceOf ("/", false, false) : juce::String ("all");

        std::vector<Group*> groups { &total, &byGenre[p.genre.toStdString()], &byKind[kind.toStdString()] };

        // The own rendered set is one source; the Debian set's genres name theirs.
        const auto source = p.genre.contains ("/") ? p.genre.upToFirstOccurrenceOf ("/", false, false) : juce::String ("rendered");
        groups.push_back (&bySourceAndHalf[(source + " " + p.split).toStdString()]);

        for (auto* g : groups)
        {
            g->all.hasKey = g->tuning.hasKey = g->heldBack.hasKey = true;
            auto& half = p.split == "tuning" ? g->tuning : g->heldBack;
            bool right = false;

            for (auto* s : { &g->all, &half })
            {
                right = s->addTempo (p.djBpm, p.alsoBpm, r.bpm);

                if (p.key >= 0)
                    s->addKey (p.key, p.minor, r.key, r.minor);
            }

            if (p.key >= 0)
            {
                g->mirex += mirexKeyScore (p.key, p.minor, r.key, r.minor);

                if (r.key != p.key || r.minor != p.minor)
                    ++g->keyMisses[keyMissClass (p.key, p.minor, r.key, r.minor)];
            }

            if (p.djBpm > 0.0 && ! right)
                ++g->tempoMisses[tempoMissClass (p.djBpm, r.bpm)];

            if (p.djBpm > 0.0)
            {
                g->strict += within (r.bpm, p.djBpm) ? 1 : 0;
                g->zeroTempo += r.bpm <= 0.0f ? 1 : 0;

                if (right)
                {
                    ++g->gridPieces;
                    g->gridRight += r.gridError <= 0.030 ? 1 : 0;
                }

                // The grid counts on every clip read at the right tempo up to the octave.
                if (octaveRight (p, r.bpm))
                {
                    ++g->octavePieces;

                    if (r.grid.share >= gridShareNeeded)
                    {
                        ++g->gridOnBeats;
                        g->gridOffsets.push_back (r.grid.offset);
                    }
                    else
                        ++g->gridMisses[r.grid.miss];
                }
            }

            for (const auto& peer : peers)
                g->peers[peer.name].addTempo (p.djBpm, p.alsoBpm, peer.readings[i]);
        }

        const auto tempoRight = p.djBpm > 0.0 ? within (r.bpm, p.djBpm) || within (r.bpm, p.alsoBpm) : r.bpm <= 0.0f;
        const auto keyRight = p.key < 0 || (r.key == p.key && r.minor == p.minor);
        const auto gridRight = p.djBpm <= 0.0 || ! octaveRight (p, r.bpm) || r.grid.share >= gridShareNeeded;

        static const auto everyPiece = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_EVERY", {}).isNotEmpty();

        if (everyPiece || ! tempoRight || ! keyRight || ! gridRight)
            std::printf ("  %s: %-18s %-8s %6.2f BPM (counted %6.2f) in %s%s: read %7.2f BPM, grid %3.0f %% on beats (%s), key %s%s  [%s]\n",
                         tempoRight && keyRight && gridRight ? "read" : "miss", p.name.toRawUTF8(), p.split.toRawUTF8(), p.writtenBpm, p.djBpm, p.key >= 0 ? names[p.key] : "-",
                         p.key >= 0 ? (p.minor ? " minor" : " major") : "", (double) r.bpm, 100.0 * r.grid.share, r.grid.miss,
                         r.key >= 0 ? names[r.key] : "none", r.key >= 0 ? (r.minor ? " minor" : " major") : "", p.notes.toRawUTF8());

        // One line per piece that two runs (a clip and its lossy copy) can
        // be compared on: the reading, the grid's middle offset from the
        // true beats in ms (late > 0) and the key.
        static const auto phases = juce::SystemStats::getEnvironmentVariable ("KELVORA_ANALYSIS_PHASES", {}).isNotEmpty();

        if (phases)
            std::printf ("  phase: %s %.2f %s %+.1f %.0f %s%s\n", p.name.toRawUTF8(), (double) r.bpm,
                         octaveRight (p, r.bpm) ? "octave-right" : "tempo-wrong", 1000.0 * r.grid.offset, 100.0 * r.grid.share,
                         r.key >= 0 ? names[r.key] : "none", r.key >= 0 ? (r.minor ? "m" : "") : "");
    }

    std::printf ("\nRendered set (real instruments and drum kits, %s): %d pieces, %d with a beat, %d without; %d tuning, %d held back\n",
                 folder.getFullPathName().toRawUTF8(), (int) pieces.size(), total.all.beatPieces, total.all.beatless,
                 total.tuning.beatPieces + total.tuning.beatless, total.heldBack.beatPieces + total.heldBack.beatless);
    printHeader();
    printRow ("Talviren analysis", total.all);
    printRow ("  on the tuning seeds", total.tuning);
    printRow ("  on the held-back seeds", total.heldBack);

    for (const auto& peer : peers)
        printRow (peer.name, total.peers[peer.name]);

    if (peers.size() < 2)
        std::printf ("  (bpm-tools or aubio-tools not installed, or KELVORA_SKIP_PEERS set: peers skipped)\n");

    std::printf ("  beat pieces read without tempo: %d; grid median within 30 ms: %s of %d pieces at the right tempo\n", total.zeroTempo,
                 percentText (total.gridRight, total.gridPieces).c_str(), total.gridPieces);
    std::printf ("  grid on the beats (90 %% of the true beats within 35 ms): %s of %d pieces at the right tempo up to the octave;"
                 " misses:%s\n", percentText (total.gridOnBeats, total.octavePieces).c_str(), total.octavePieces,
                 gridMissText (total).c_str());

    std::printf ("\n  %-14s %6s %8s %8s %8s %8s %8s %6s %8s %8s", "genre", "pieces", "ACC1", "tuning", "held", "ACC2", "strict",
                 "tempo0", "key", "grid");

    for (const auto& peer : peers)
        std::printf (" %10.10s", peer.name);

    std::printf ("\n");

    for (const auto& [genre, g] : byGenre)
    {
        const auto beatPieces = g.all.beatPieces;
        std::printf ("  %-14s %6d %8s %8s %8s %8s %8s %6d %8s %8s", genre.c_str(), beatPieces + g.all.beatless,
                     beatPieces > 0 ? percentText (g.all.acc1, beatPieces).c_str() : percentText (g.all.noTempo, g.all.beatless).c_str(),
                     beatPieces > 0 ? percentText (g.tuning.acc1, g.tuning.beatPieces).c_str() : percentText (g.tuning.noTempo, g.tuning.beatless).c_str(),
                     beatPieces > 0 ? percentText (g.heldBack.acc1, g.heldBack.beatPieces).c_str() : percentText (g.heldBack.noTempo, g.heldBack.beatless).c_str(),
                     percentText (g.all.acc2, beatPieces).c_str(), percentText (g.strict, beatPieces).c_str(), g.zeroTempo,
                     percentText (g.all.keyExact, g.all.keyed).c_str(), percentText (g.gridOnBeats, g.octavePieces).c_str());

        for (const auto& peer : peers)
        {
            const auto& s = g.peers.at (peer.name);
            std::printf (" %10s", s.beatPieces > 0 ? percentText (s.acc1, s.beatPieces).c_str() : percentText (s.noTempo, s.beatless).c_str());
        }

        std::printf ("\n");
    }

    std::printf ("  (for beatless pieces the ACC1 columns give the share read without tempo)\n\n");

    auto printMisses = [] (const char* name, const Group& g)
    {
        std::printf ("  %-14s tempo misses:", name);

        for (const auto& [cls, count] : g.tempoMisses)
            std::printf (" %s %d", cls.c_str(), count);

        std::printf ("; key misses:");

        for (const auto& [cls, count] : g.keyMisses)
            std::printf (" %s %d", cls.c_str(), count);

        std::printf ("; key mirex %.2f of %d\n", g.all.keyed > 0 ? g.mirex / g.all.keyed : 0.0, g.all.keyed);
    };

    printMisses ("all", total);

    if (byKind.size() > 1)
    {
        for (const auto& [kind, g] : byKind)
        {
            char label[64];
            std::snprintf (label, sizeof (label), "%s", kind.c_str());
            printMisses (label, g);
            std::printf ("  %-14s ACC1 %s (tuning %s, held back %s), ACC2 %s, no tempo on %d of %d, key %s of %d",
                         "", percentText (g.all.acc1, g.all.beatPieces).c_str(),
                         percentText (g.tuning.acc1, g.tuning.beatPieces).c_str(),
                         percentText (g.heldBack.acc1, g.heldBack.beatPieces).c_str(),
                         percentText (g.all.acc2, g.all.beatPieces).c_str(), g.zeroTempo, g.all.beatPieces,
                         percentText (g.all.keyExact, g.all.keyed).c_str(), g.all.keyed);

            for (const auto& peer : peers)
                std::printf ("; %s %s", peer.name, percentText (g.peers.at (peer.name).acc1, g.all.beatPieces).c_str());

            std::printf ("\n");
        }
    }

    // Each source's halves apart, so a held-back half is read on its own.
    std::printf ("\n");

    for (const auto& [sourceAndHalf, g] : bySourceAndHalf)
    {
        std::printf ("  %-20s %3d clips: grid %s of %d (misses:%s), ACC1 %s, strict %s, ACC2 %s, no tempo %d of %d beat clips"
                     " and %d of %d beatless, key %s of %d\n",
                     sourceAndHalf.c_str(), g.all.beatPieces + g.all.beatless, percentText (g.gridOnBeats, g.octavePieces).c_str(),
                     g.octavePieces, gridMissText (g).c_str(), percentText (g.all.acc1, g.all.beatPieces).c_str(),
                     percentText (g.strict, g.all.beatPieces).c_str(), percentText (g.all.acc2, g.all.beatPieces).c_str(),
                     g.zeroTempo, g.all.beatPieces, g.all.noTempo, g.all.beatless,
                     percentText (g.all.keyExact, g.all.keyed).c_str(), g.all.keyed);
    }

    std::printf ("\n");

    for (const auto& [sourceAndHalf, g] : bySourceAndHalf)
    {
        std::printf ("  %-20s %3d clips, ACC1 %s", sourceAndHalf.c_str(), g.all.beatPieces, percentText (g.all.acc1, g.all.beatPieces).c_str());

        for (const auto& peer : peers)
            std::printf (", %s %s", peer.name, percentText (g.peers.at (peer.name).acc1, g.all.beatPieces).c_str());

        std::printf ("; tempo misses:");

        for (const auto& [cls, count] : g.tempoMisses)
            std::printf (" %s %d", cls.c_str(), count);

        std::printf ("; key %d of %d\n", g.all.keyExact, g.all.keyed);
    }

    std::printf ("\n");

    state.counters["acc1_percent"] = percent (total.all.acc1, total.all.beatPieces);
    state.counters["acc1_heldback_percent"] = percent (total.heldBack.acc1, total.heldBack.beatPieces);
    state.counters["acc2_percent"] = percent (total.all.acc2, total.all.beatPieces);
    state.counters["grid_percent"] = percent (total.gridOnBeats, total.octavePieces);
    state.counters["no_tempo_percent"] = percent (total.all.noTempo, total.all.beatless);
    state.counters["key_percent"] = percent (total.all.keyExact, total.all.keyed);
    state.counters["key_mirex"] = total.all.keyed > 0 ? total.mirex / total.all.keyed : 0.0;
}
} // namespace

BENCHMARK (renderedSetTempoGridAndKey)->Unit (benchmark::kMillisecond)->Iterations (1);
