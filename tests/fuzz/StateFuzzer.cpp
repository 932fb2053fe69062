// A small mutational fuzzer for the two readers of outside text: the shared
// parameter state blob reader (a preset, a session or a host project can hold
// any bytes) and Kelvora Auto Pitch's trace import (clipboard text).
//
// It starts from the hostile inputs of the past and from valid states and
// traces, mutates them (bit flips, byte changes, inserted syntax, long runs of
// one token, splices, cuts), and checks on every input:
//   - a blob the reader refuses changes nothing; one it accepts leaves finite
//     values within range, and what it restored saves (within the size the
//     reader accepts), loads back to the same values and saves again to the
//     same bytes;
//   - a trace import never leaves a parameter outside its range, changes no
//     parameter when it fails, and agrees with the reader run on the raw
//     bytes;
//   - no input takes longer than the time limit (a hang is reported with the
//     input that caused it).
// Crashes and undefined behaviour are left to the sanitizers of the build
// that scripts/fuzz.sh makes. Any failure writes the input to a file and ends
// the run with exit code 1.
//
//   kelvora_state_fuzz [--iterations N] [--seconds S] [--seed N]
//                      [--timeout S] [--artifacts DIR]
//   kelvora_state_fuzz --replay FILE      (one input through both checks)

#include "auto-pitch/PluginProcessor.h"
#include "auto-pitch/TraceContractReader.h"
#include "common/HostileInputs.h"
#include "common/StateTestProcessor.h"
#include "shared/Utf8Text.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Command-line settings for a run. The defaults give a time-limited run of 10 seconds with seed 1,
// writing artifacts to the current folder.
struct Options
{
    long long iterations = -1;  ///< -1: run for the time budget
    double seconds = 10.0;
    std::uint64_t seed = 1;
    double timeoutSeconds = 20.0;
    std::string artifacts = ".";
    // When this is set, main checks this one file and runs no mutations.
    std::string replay;         ///< a file to check alone (both targets)
};

Options parseOptions (int argc, char** argv)
{
    Options o;

    // Options are read as name/value pairs, so a final name with no value after it is ignored. Any
    // unknown name ends the program with exit code 2.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];

        if (name == "--iterations")   o.iterations = std::stoll (value);
        else if (name == "--seconds") o.seconds = std::stod (value);
        else if (name == "--seed")    o.seed = std::stoull (value);
        else if (name == "--timeout") o.timeoutSeconds = std::stod (value);
        else if (name == "--artifacts") o.artifacts = value;
        else if (name == "--replay") o.replay = value;
        else
        {
            std::cerr << "unknown option " << name << "\n";
            std::exit (2);
        }
    }

    return o;
}

//==============================================================================
/** The input being worked on, for the hang report. */
struct Current
{
    // Only main's loop advances this; the watchdog thread reads it to see progress. It stays 0
    // during replay and during the seed pass.
    std::atomic<long long> iteration { 0 };
    // Points at the input being checked, so that a hang report can save it. It is atomic because
    // another thread reads it.
    std::atomic<const std::string*> input { nullptr };
    std::atomic<const char*> target { "" };
};

// A global, so that fail and the watchdog thread can both see what is being checked without it
// being passed around.
Current current;
std::string artifactFolder = ".";

void writeArtifact (const std::string& kind, const std::string& bytes)
{
    // The file name holds the kind and the current iteration. For example, a failure at iteration
    // 57 goes to fuzz-failure-57.bin in the artifact folder.
    const auto path = artifactFolder + "/fuzz-" + kind + "-" + std::to_string (current.iteration.load()) + ".bin";
    std::ofstream out (path, std::ios::binary);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    std::cerr << "input written to " << path << " (" << bytes.size() << " bytes)\n";
}

// Reports the target and iteration, saves the input that failed, and ends the whole run with exit
// code 1.
[[noreturn]] void fail (const std::string& what, const std::string& bytes)
{
    std::cerr << "FAILURE in " << current.target.load() << " at iteration " << current.iteration.load() << ": " << what << "\n";
    writeArtifact ("failure", bytes);
    std::exit (1);
}

// A detached thread checks every 200 ms whether the iteration count has moved. Each change
// restarts the clock, and a stall longer than the timeout counts as a hang. Because the count
// stays 0 through the seed pass, all the seeds together must finish within one timeout.
void startWatchdog (double timeoutSeconds)
{
    std::thread ([timeoutSeconds]
    {
        auto last = current.iteration.load();
        auto since = std::chrono::steady_clock::now();

        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            const auto now = current.iteration.load();

            if (now != last)
            {
                last = now;
                since = std::chrono::steady_clock::now();
                continue;
            }

            if (std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count() > timeoutSeconds)
            {
                std::cerr << "HANG in " << current.target.load() << " at iteration " << now << "\n";

                if (const auto* input = current.input.load())
                    writeArtifact ("hang", *input);

                // _Exit ends the process at once, without destructors or atexit handlers, because
                // the main thread is still stuck inside the check.
                std::_Exit (1);
            }
        }
    }).detach();
}

//==============================================================================
class Mutator
{
public:
    explicit Mutator (std::uint64_t seed) : rng (seed) {}

    // Returns a number from 0 to n - 1, and 0 when n is 0.
    std::uint64_t below (std::uint64_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::uint64_t> (0, n - 1) (rng); }
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }

    std::string mutate (const std::string& original, const std::vector<std::string>& corpus, const std::vector<std::string>& tokens)
    {
        auto s = original;
        // Each mutation applies 1 to 4 random edits in a row, so edits can stack on top of each
        // other.
        const auto steps = 1 + below (4);

        for (std::uint64_t k = 0; k < steps; ++k)
        {
            // The position can be one past the end, so inserts and splices can also land at the
            // end of the text.
            const auto at = below (s.size() + 1);

            switch (below (9))
            {
                // Flips one random bit of one byte.
                case 0:
                    if (! s.empty())
                        s[(size_t) below (s.size())] ^= (char) (1u << below (8));
                    break;

                case 1:
                {
                    // Syntax characters of XML and JSON, digits, and bytes that start or break
                    // UTF-8 sequences.
                    static const char interesting[] = { 0, '<', '>', '&', ';', '#', '"', '\'', '\\', '{', '}', '[', ']', ':', ',', '-',
                                                        '/', '?', '!', '=', ' ', '.', 'e', '0', '9', 'x', (char) 0x80, (char) 0xc3,
                                                        (char) 0xe2, (char) 0xed, (char) 0xf0, (char) 0xf4, (char) 0xff };
                    if (! s.empty())
                        s[(size_t) below (s.size())] = interesting[below (sizeof (interesting))];
                    break;
                }

                case 2:
                    s.insert ((size_t) at, tokens[(size_t) below (tokens.size())]);
                    break;

                case 3:
                {
                    // A long run of one token: deep nesting, many entities,
                    // long texts.
                    const auto& token = tokens[(size_t) below (tokens.size())];
                    // One time in ten the run is very long (20000 to 99999 copies). Otherwise it
                    // has 1 to 300 copies.
                    const auto times = chance (0.1) ? 20000 + below (80000) : 1 + below (300);
                    s.insert ((size_t) at, HostileInputs::repeated (token, (int) times));
                    break;
                }

                case 4:
                    // Erases 1 to 64 bytes, never past the end of the text.
                    if (at < s.size())
                        s.erase ((size_t) at, (size_t) (1 + below (std::min<std::uint64_t> (s.size() - at, 64))));
                    break;

                case 5:
                    if (! s.empty())
                    {
                        // Copies a slice of up to 256 bytes (which may be empty) from elsewhere in
                        // the text and inserts it at the chosen position.
                        const auto from = below (s.size());
                        const auto length = below (std::min<std::uint64_t> (s.size() - from, 256) + 1);
                        s.insert ((size_t) at, s.substr ((size_t) from, (size_t) length));
                    }
                    break;

                case 6:
                {
                    // Splices the first part of this text onto the tail of another corpus entry,
                    // starting at a random point in that entry.
                    const auto& other = corpus[(size_t) below (corpus.size())];
                    s = s.substr (0, (size_t) at) + other.substr ((size_t) below (other.size() + 1));
                    break;
                }

                case 7:
                    // Cuts the text off at the chosen position. At position 0 this leaves it
                    // empty.
                    s.resize ((size_t) at);
                    break;

                default:
                    if (! s.empty())
                        s[(size_t) below (s.size())] = (char) below (256);
                    break;
            }

            // Caps the size after every edit, so that stacked long runs cannot grow without limit.
            // For example, 99999 copies of a 20-byte token would be about 2 MB.
            if (s.size() > 1500000)
                s.resize (1500000);
        }

        return s;
    }

private:
    std::mt19937_64 rng;
};

//==============================================================================
std::string blobText (const juce::MemoryBlock& blob)
{
    // Skips the 8-byte header and the final byte, so a failure message shows only the saved text.
    return blob.getSize() > 9 ? std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9) : std::string();
}

// Checks each plain value against its parameter's own range. This covers the bool and choice
// parameters too, whose ranges come from JUCE.
bool valuesInRange (StateTestProcessor& p)
{
    for (const auto& id : StateTestProcessor::ids())
    {
        const auto* parameter = p.tree.getParameter (id);
        const auto v = p.plain (id);
        const auto& range = parameter->getNormalisableRange();

        if (! std::isfinite (v) || v < range.start || v > range.end)
            return false;
    }

    return true;
}

struct Counts
{
    long long blobsAccepted = 0, blobsRefused = 0, tracesAccepted = 0, tracesRefused = 0;
};

void checkBlob (const std::string& bytes, Counts& counts)
{
    current.target = "state blob";
    current.input = &bytes;

    // Gain and mode are moved off their defaults first, so a refused blob that resets them shows
    // up as a change.
    StateTestProcessor p;
    p.set ("gain", -30.0f);
    p.set ("mode", 1.0f);
    const auto before = p.values();
    // The whole tree is also compared as XML, which catches changes to properties that are not
    // parameters.
    const auto stateBefore = p.tree.copyState().toXmlString();

    const auto accepted = ParameterStateBlob::read (p.tree, bytes.data(), (int) bytes.size());

    if (! accepted)
    {
        ++counts.blobsRefused;

        if (p.values() != before || p.tree.copyState().toXmlString() != stateBefore)
            fail ("a refused blob changed the state", bytes);

        // A blob that parses yet is refused is allowed only when its root tag is not PARAMETERS.
        if (ParameterStateBlob::parse (bytes.data(), (int) bytes.size()) != nullptr)
        {
            // Parsed but refused: only another root tag may cause that.
            const auto xml = ParameterStateBlob::parse (bytes.data(), (int) bytes.size());
            if (xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
                fail ("a parsed blob with the right root was refused", bytes);
        }

        return;
    }

    ++counts.blobsAccepted;

    if (! valuesInRange (p))
        fail ("a restore left a value that is not finite or out of range", bytes);

    // Round trip: save the restored state, load it into a fresh processor, and compare. Plain
    // values and normalised values must both match exactly, and saving again must give identical
    // bytes.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    StateTestProcessor reopened;
    if (! ParameterStateBlob::read (reopened.tree, saved.getData(), (int) saved.getSize()))
        fail ("the save of an accepted blob was refused", bytes);

    if (reopened.values() != p.values())
        fail ("the save of an accepted blob loads back to other values:\n  " + blobText (saved), bytes);

    for (const auto& id : StateTestProcessor::ids())
        if (reopened.tree.getParameter (id)->getValue() != p.tree.getParameter (id)->getValue())
            fail ("the save of an accepted blob loads back to other normalised values:\n  " + blobText (saved), bytes);

    juce::MemoryBlock savedAgain;
    reopened.getStateInformation (savedAgain);

    if (savedAgain != saved)
        fail ("saving again gives other bytes:\n  " + blobText (saved) + "\n  "
                  + blobText (savedAgain), bytes);

    // The product that adds a root property of its own restores it too.
    KelvoraAutoPitchAudioProcessor autoPitch;
    autoPitch.setStateInformation (bytes.data(), (int) bytes.size());
    juce::MemoryBlock autoPitchSaved;
    autoPitch.getStateInformation (autoPitchSaved);
    KelvoraAutoPitchAudioProcessor autoPitchReopened;
    autoPitchReopened.setStateInformation (autoPitchSaved.getData(), (int) autoPitchSaved.getSize());

    if (autoPitchReopened.lastTraceSummary != autoPitch.lastTraceSummary)
        fail ("Kelvora Auto Pitch's summary does not survive a save", bytes);

    // The parameters are matched by their parameter index between the two processors.
    for (auto* parameter : autoPitch.getParameters())
        if (parameter->getValue() != autoPitchReopened.getParameters()[parameter->getParameterIndex()]->getValue())
            fail ("Kelvora Auto Pitch's parameters do not survive a save", bytes);
}

void checkTrace (const std::string& bytes, Counts& counts)
{
    current.target = "trace import";
    current.input = &bytes;

    // The reader on the raw bytes, as far as they are well-formed UTF-8.
    const auto wellFormed = kelvora::Utf8Text::isWellFormed (bytes.data(), bytes.size());
    std::optional<TraceContractReader::Fields> fields;

    if (wellFormed)
        fields = TraceContractReader::read (bytes.data(), bytes.size());

    // The import on the text as the clipboard would give it.
    KelvoraAutoPitchAudioProcessor p;
    // Normalised values are taken before the import, to prove later that a failed import changed
    // none of them.
    const auto before = p.getParameters();
    std::vector<float> valuesBefore;

    for (auto* parameter : before)
        valuesBefore.push_back (parameter->getValue());

    const auto text = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    const auto ok = p.applyTraceContractJson (text);
    // Exactly one of the two counters goes up for each input.
    ok ? ++counts.tracesAccepted : ++counts.tracesRefused;

    for (auto* parameter : p.getParameters())
        if (! std::isfinite (parameter->getValue()) || parameter->getValue() < 0.0f || parameter->getValue() > 1.0f)
            fail ("an import left a parameter out of range", bytes);

    if (! ok)
        for (size_t i = 0; i < valuesBefore.size(); ++i)
            if (p.getParameters()[(int) i]->getValue() != valuesBefore[i])
                fail ("a failed import changed a parameter", bytes);

    // Every import, successful or not, has to leave a non-empty status text.
    if (p.lastTraceSummary.isEmpty())
        fail ("an import left no status text", bytes);

    // Well-formed text without a 0 byte reaches the import unchanged, so it
    // must come to the same verdict as the reader.
    if (wellFormed && bytes.size() <= KelvoraAutoPitchAudioProcessor::maxTraceTextBytes
        && std::string (text.toRawUTF8()) == bytes && ok != fields.has_value())
        fail ("the import and the reader disagree", bytes);
}

//==============================================================================
std::vector<std::string> blobSeeds()
{
    std::vector<std::string> seeds;

    for (const auto& input : HostileInputs::stateBlobs())
        seeds.push_back (input.bytes);

    // Three valid states. Gain is 0, -12.5 and -25 dB; mix is 0, 0.3 and 0.6; mode is 0, 1 and 2.
    // "on" is then set again through normalised values 0.25, 0.55 and 0.85. The note property
    // carries characters that the XML writer has to escape.
    for (int variant = 0; variant < 3; ++variant)
    {
        StateTestProcessor p;
        p.set ("gain", -12.5f * (float) variant);
        p.set ("mix", 0.3f * (float) variant);
        p.set ("on", (float) (variant % 2));
        p.set ("mode", (float) variant);
        p.tree.state.setProperty ("note", juce::String::fromUTF8 ("caf\xc3\xa9 & <tab>\t\"quoted\""), nullptr);
        p.tree.getParameter ("on")->setValueNotifyingHost (0.25f + 0.3f * (float) variant);
        juce::MemoryBlock block;
        p.getStateInformation (block);
        seeds.emplace_back (static_cast<const char*> (block.getData()), block.getSize());
    }

    // A real processor's save after a trace import, so its own root property is in the corpus.
    KelvoraAutoPitchAudioProcessor autoPitch;
    autoPitch.applyTraceContractJson (R"({"settings":{"root":"D","style":"hard"}})");
    juce::MemoryBlock block;
    autoPitch.getStateInformation (block);
    seeds.emplace_back (static_cast<const char*> (block.getData()), block.getSize());

    // A hand-written blob with a prolog, a comment, character references and an exponent value.
    seeds.push_back (HostileInputs::blob ("<?xml version=\"1.0\"?>\n<!-- c -->\n<PARAMETERS a='&#x263a;&#10;'>\n"
                                          "  <PARAM id=\"gain\" value=\"-1.5e1\"></PARAM>\n</PARAMETERS>\n"));
    return seeds;
}

std::vector<std::string> traceSeeds()
{
    std::vector<std::string> seeds;

    for (const auto& input : HostileInputs::traceTexts())
        seeds.push_back (input.bytes);

    // A full trace with padded names, an escaped character and all the sections the import reads.
    seeds.push_back (R"({"schema":"trace.v3","frames":[1,2,3],"settings":{"root":" D\u266d ","scale":"Major ","style":"Hard_Tune"},)"
                     R"("key_suggestion":{"root":"F","scale":"minor","confidence":0.875},)"
                     R"("summary":{"avg_abs_correction_cents":12.5,"do_no_harm_events":4},)"
                     R"("pitch_compass":{"notes":[{"n":"C"},{"n":"E"},{"n":"G"}]}})");
    // Loose JSON: single quotes, null, a sign separated from its number, and trailing commas. Also
    // an empty object.
    seeds.push_back (R"({'a':'b', "settings":{"root":'G#', "style":null}, "summary":{"do_no_harm_events":- 3.5e1}, "x":[true,false,],})");
    seeds.push_back ("{}");
    return seeds;
}

// XML pieces for the blob mutator: tags, entities, CDATA, odd numbers, broken UTF-8 and a 0 byte.
const std::vector<std::string> blobTokens {
    "<", ">", "/>", "</PARAM>", "</PARAMETERS>", "<PARAM id=\"gain\" value=\"1\"/>", "<PARAM id=\"mix\" value=\"nan\"/>",
    "<a>", "</a>", "<!--", "-->", "<![CDATA[", "]]>", "<?p?>", "<?xml version=\"1.0\"?>", "<!DOCTYPE x>", "&amp;",
    "&lt;", "&#", "&#x", "&#1114111;", "&#xD800;", "&e;", "\"", "'", "=", " ", "\n", "base64:", "base64:x=\"-1.\"",
    "id=\"gain\"", "value=\"-6\"", "value=\"1e39\"", "value=\"0x10\"", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
    "\xef\xbb\xbf", std::string (1, '\0'),
    // Characters JUCE's writer escapes to several times their size, and the
    // exact normalised value a state may carry.
    "^", "`", "\x7f", "\xc3\xa9", "\xf0\x9f\x8e\xb5", "normalisedValue=\"0.76\"", "normalisedValue=\"1e-7\""
};

// JSON pieces for the trace mutator: brackets, escapes, lone surrogates, numbers at and past the
// 64-bit limits, the section keys and broken UTF-8.
const std::vector<std::string> traceTokens {
    "{", "}", "[", "]", ":", ",", "\"", "'", "\\", "\\u", "\\ud83c", "\\udfb5", "\\u0000", "-", " ", "0", "1e999",
    "123456789012345678901234567890", "-9223372036854775808", "9223372036854775807", "true", "null", "\"settings\":",
    "\"key_suggestion\":", "\"summary\":", "\"pitch_compass\":", "\"notes\":[", "\"root\":\"C\"", "\"style\":\" \"",
    "\"confidence\":", "\"do_no_harm_events\":", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80", std::string (1, '\0')
};

/** Wraps a mutated text as a blob, now and then with a header that lies. */
std::string asBlob (const std::string& mutated, Mutator& m)
{
    // Mutated whole blobs (header included) are passed as they are.
    if (mutated.size() >= 8 && mutated.compare (0, 4, "VC2!") == 0)
        return mutated;

    // One time in ten the blob is built with a size offset from -4 to 4. Otherwise the offset is
    // 0.
    auto bytes = HostileInputs::blob (mutated, m.chance (0.1) ? (std::int64_t) m.below (9) - 4 : 0);

    // One time in fifty, a bit is flipped in one of the first 8 bytes, the header.
    if (m.chance (0.02))
        bytes[(size_t) m.below (8)] ^= (char) (1u << m.below (8));

    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parseOptions (argc, argv);
    artifactFolder = options.artifacts;

    // JUCE is set up before any processor is made, and it stays alive until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    startWatchdog (options.timeoutSeconds);

    // Replay runs the same file through both checks. Reaching the print means neither check
    // failed.
    if (! options.replay.empty())
    {
        std::ifstream in (options.replay, std::ios::binary);
        const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        Counts counts;
        checkBlob (bytes, counts);
        checkTrace (bytes, counts);
        std::cout << options.replay << ": blob " << (counts.blobsAccepted > 0 ? "restored" : "refused") << ", trace "
                  << (counts.tracesAccepted > 0 ? "imported" : "refused") << ". No failure.\n";
        return 0;
    }

    Mutator mutator (options.seed);
    auto blobCorpus = blobSeeds();
    auto traceCorpus = traceSeeds();
    Counts counts;

    // Every seed as it is first.
    for (const auto& seed : blobCorpus)
        checkBlob (seed, counts);

    for (const auto& seed : traceCorpus)
        checkTrace (seed, counts);

    const auto start = std::chrono::steady_clock::now();
    long long iteration = 0;

    // The loop stops after the given number of iterations, or, when no count is given, once the
    // time budget is used up.
    for (;; ++iteration)
    {
        if (options.iterations >= 0 ? iteration >= options.iterations
                                    : std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() >= options.seconds)
            break;

        // Counting from 1 means the watchdog sees the first mutated input as a change from the
        // seed pass's 0.
        current.iteration = iteration + 1;

        // Even iterations mutate a blob and odd iterations mutate a trace, so the two targets
        // alternate.
        if (iteration % 2 == 0)
        {
            const auto& parent = blobCorpus[(size_t) mutator.below (blobCorpus.size())];
            const auto input = asBlob (mutator.mutate (parent, blobCorpus, blobTokens), mutator);
            const auto acceptedBefore = counts.blobsAccepted;
            checkBlob (input, counts);

            // Accepted inputs widen the corpus (a bounded one).
            if (counts.blobsAccepted > acceptedBefore && input.size() < 200000 && mutator.chance (0.2))
            {
                if (blobCorpus.size() < 400)
                    blobCorpus.push_back (input);
                else
                    blobCorpus[(size_t) mutator.below (blobCorpus.size())] = input;
            }
        }
        else
        {
            const auto& parent = traceCorpus[(size_t) mutator.below (traceCorpus.size())];
            const auto input = mutator.mutate (parent, traceCorpus, traceTokens);
            const auto acceptedBefore = counts.tracesAccepted;
            checkTrace (input, counts);

            if (counts.tracesAccepted > acceptedBefore && input.size() < 200000 && mutator.chance (0.2))
            {
                if (traceCorpus.size() < 400)
                    traceCorpus.push_back (input);
                else
                    traceCorpus[(size_t) mutator.below (traceCorpus.size())] = input;
            }
        }
    }

    // The input is cleared so the watchdog never reads a string that has gone out of scope.
    current.input = nullptr;
    std::cout << iteration << " mutated inputs (seed " << options.seed << "): state blobs " << counts.blobsAccepted
              << " restored, " << counts.blobsRefused << " refused; traces " << counts.tracesAccepted << " imported, "
              << counts.tracesRefused << " refused. No failure.\n";
    return 0;
}
