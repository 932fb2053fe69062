#pragma once

// What the two evaluation benchmarks of the track analysis share: the
// scores, their printing, and running the open command-line tempo tools
// (`bpm` of bpm-tools, `aubio tempo` of aubio-tools) when installed.
//
// Scores:
//   ACC1      tempo within 1 % of the true tempo (or of another reading that
//             counts as right, such as the felt beat of a half-time groove)
//   ACC2      ACC1, or within 1 % of 2x, 1/2x, 3x or 1/3x the true tempo
//   no tempo  pieces without a beat that read no tempo
//   key       exact key (tonic and mode) of pieces with harmony

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace EvaluationSupport
{
inline bool within (double value, double target, double tolerance = 0.01)
{
    return target > 0.0 && std::abs (value - target) <= tolerance * target;
}

inline double percent (int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

inline std::string percentText (int part, int whole)
{
    if (whole <= 0)
        return "      -";

    char text[32];
    std::snprintf (text, sizeof (text), "%5.1f %%", percent (part, whole));
    return text;
}

/** One reader's tempo and key scores over a set. */
struct Scores
{
    int beatPieces = 0, acc1 = 0, acc2 = 0;
    int beatless = 0, noTempo = 0;
    int keyed = 0, keyExact = 0;
    int keyless = 0, noKey = 0;
    bool hasKey = false;

    /** @param truth  the tempo to read, 0 for no beat
        @param also   another reading that counts as right (0: none) */
    bool addTempo (double truth, double also, double bpm)
    {
        if (truth <= 0.0)
        {
            ++beatless;
            noTempo += bpm <= 0.0 ? 1 : 0;
            return bpm <= 0.0;
        }

        ++beatPieces;
        const auto right = within (bpm, truth) || within (bpm, also);
        acc1 += right ? 1 : 0;
        acc2 += (right || within (bpm, 2.0 * truth) || within (bpm, truth / 2.0) || within (bpm, 3.0 * truth)
                 || within (bpm, truth / 3.0)) ? 1 : 0;
        return right;
    }

    bool addKey (int trueKey, bool trueMinor, int key, bool minor)
    {
        ++keyed;
        const auto right = key == trueKey && minor == trueMinor;
        keyExact += right ? 1 : 0;
        return right;
    }
};

inline void printHeader()
{
    std::printf ("  %-28s %9s %9s %9s %9s %9s\n", "", "ACC1", "ACC2", "no tempo", "key", "no key");
}

inline void printRow (const char* name, const Scores& s)
{
    std::printf ("  %-28s %9s %9s %9s %9s %9s\n", name, percentText (s.acc1, s.beatPieces).c_str(),
                 percentText (s.acc2, s.beatPieces).c_str(), percentText (s.noTempo, s.beatless).c_str(),
                 s.hasKey ? percentText (s.keyExact, s.keyed).c_str() : "      -",
                 s.hasKey ? percentText (s.noKey, s.keyless).c_str() : "      -");
}

//==============================================================================
/** Finds an installed program on the PATH. */
inline juce::File findProgram (const juce::String& name)
{
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (const auto f = juce::File::isAbsolutePath (folder) ? juce::File (folder).getChildFile (name) : juce::File(); f.existsAsFile())
            return f;

    return {};
}

/** The first number in a tool's output; 0 when it printed none. */
inline double firstNumber (const juce::String& output)
{
    const auto start = output.indexOfAnyOf ("0123456789");
    return start < 0 ? 0.0 : output.substring (start).getDoubleValue();
}

inline double runTool (const juce::StringArray& command)
{
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return 0.0;

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return firstNumber (output);
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 16, {}, 0));

    if (writer == nullptr)
        return false;

    static_cast<void> (stream.release()); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** Mono 32-bit float samples at 44.1 kHz, as `bpm` reads them (the mean of
    the channels, linear resampling from other rates). */
inline bool writeRawFloat (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    const auto step = rate / 44100.0;
    const auto channels = audio.getNumChannels();
    std::vector<float> mono ((size_t) audio.getNumSamples(), 0.0f);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            mono[(size_t) i] += audio.getSample (ch, i) / (float) channels;

    std::vector<float> resampled;

    for (double t = 0.0; t + 1.0 < (double) mono.size(); t += step)
    {
        const auto i = (size_t) t;
        resampled.push_back ((float) (mono[i] + (t - (double) i) * (mono[i + 1] - mono[i])));
    }

    return out.write (resampled.data(), resampled.size() * sizeof (float));
}

struct PeerTool
{
    const char* name;
    juce::File program;
    std::vector<double> readings;
};

/** The installed peers, none when KELVORA_SKIP_PEERS is set. */
inline std::vector<PeerTool> installedPeers()
{
    std::vector<PeerTool> peers;

    if (juce::SystemStats::getEnvironmentVariable ("KELVORA_SKIP_PEERS", {}).isNotEmpty())
        return peers;

    for (const auto& [name, program] : { std::pair { "bpm (bpm-tools)", "bpm" }, std::pair { "aubio tempo (aubio-tools)", "aubio" } })
        if (const auto file = findProgram (program); file.existsAsFile())
            peers.push_back ({ name, file, {} });

    return peers;
}

/** Runs every peer on every piece, several pieces at a time.
    @param audioOf  fills the audio and rate of piece i (false: skip it) */
inline void runPeers (size_t count, const std::function<bool (size_t, juce::AudioBuffer<float>&, double&)>& audioOf,
                      std::vector<PeerTool>& peers)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("talviren-analysis-evaluation-" + juce::String (juce::Time::currentTimeMillis()));
    folder.createDirectory();

    for (auto& peer : peers)
        peer.readings.assign (count, 0.0);

    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;

    for (unsigned t = 0; t < std::max (2u, std::thread::hardware_concurrency() / 2); ++t)
    {
        workers.emplace_back ([&]
        {
            for (auto i = next++; i < count; i = next++)
            {
                juce::AudioBuffer<float> audio;
                double rate = 0.0;

                if (! audioOf (i, audio, rate))
                    continue;

                const auto wav = folder.getChildFile ("piece-" + juce::String ((int) i) + ".wav");
                const auto raw = folder.getChildFile ("piece-" + juce::String ((int) i) + ".f32");

                for (auto& peer : peers)
                {
                    if (juce::String (peer.name).startsWith ("bpm"))
                    {
                        // bpm reads raw samples from its standard input; given
                        // the same search range as ours.
                        if (writeRawFloat (raw, audio, rate))
                            peer.readings[i] = runTool ({ "/bin/sh", "-c", "\"" + peer.program.getFullPathName() + "\" -m 70 -x 180 < \""
                                                                               + raw.getFullPathName() + "\"" });
                    }
                    else if (writeWav (wav, audio, rate))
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
} // namespace EvaluationSupport
