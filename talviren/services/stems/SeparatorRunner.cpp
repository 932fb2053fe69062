/*
 * Runs an offline stem separator as a grouped child process and installs its four WAV stems in a
 * cache folder. run() turns a command template with {input}, {output} and {cache} placeholders
 * into words and runs them in a fresh work folder beside the cache. It polls the process for
 * output, time-out and exit requests, then checks the exit status and every stem before moving the
 * stems into the cache. WorkFolderRemover deletes the work folder on every return, and every
 * failure sets message except one stopped by an exit request.
 */
#include "services/stems/SeparatorRunner.h"

#include "services/io/GroupedChildProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
/** Replaces the placeholders inside one word, scanning left to right: text
    that a replacement inserts is never looked at again, so a path holding
    "{output}" stays as it is. */
juce::String replacePlaceholders (const juce::String& word,
                                  const juce::String& input,
                                  const juce::String& output,
                                  const juce::String& cache)
{
    // The arrays pair by index: placeholders[i] is replaced by *replacements[i].
    const juce::String placeholders[] { "{input}", "{output}", "{cache}" };
    const juce::String* replacements[] { &input, &output, &cache };

    juce::String result;
    int position = 0;

    for (;;)
    {
        // Each pass takes the earliest placeholder at or after position: for "{cache}/x-{input}"
        // it replaces {cache} at 0, resumes at 7 and then finds {input} at 10.
        int found = -1;
        int which = 0;

        for (int i = 0; i < 3; ++i)
        {
            const auto index = word.indexOf (position, placeholders[i]);

            if (index >= 0 && (found < 0 || index < found))
            {
                found = index;
                which = i;
            }
        }

        // No placeholder is left, so the rest of the word is appended unchanged.
        if (found < 0)
            return result + word.substring (position);

        result += word.substring (position, found) + *replacements[which];
        // Scanning resumes in word after the placeholder, never inside the inserted text.
        position = found + placeholders[which].length();
    }
}

/** A stem is usable when it opens as a WAV with at least one sample. */
bool isReadableStem (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    // With true, the reader owns the released stream and deletes it if opening fails, so nothing
    // leaks either way.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    // A header that parses but reports no channels, no samples or no rate counts as unreadable.
    return reader != nullptr && reader->numChannels > 0 && reader->lengthInSamples > 0 && reader->sampleRate > 0.0;
}

/** Deletes the work folder however the run ends. */
struct WorkFolderRemover
{
    juce::File folder;

    // Runs on every return from run(), a success included, after the stems have left the folder.
    ~WorkFolderRemover() { folder.deleteRecursively(); }
};
} // namespace

juce::StringArray SeparatorRunner::stemFileNames()
{
    // The four stems run() requires and moves into the cache.
    return { "drums.wav", "bass.wav", "music.wav", "vocals.wav" };
}

juce::File SeparatorRunner::workFolderFor (const juce::File& cacheDirectory)
{
    // A cache directory ".../abc" gets ".../abc-separating": a sibling, so removing it never
    // touches the cache.
    return cacheDirectory.getSiblingFile (cacheDirectory.getFileName() + "-separating");
}

juce::StringArray SeparatorRunner::buildWords (const juce::String& commandTemplate,
                                               const juce::File& source,
                                               const juce::File& workFolder,
                                               const juce::File& cacheDirectory)
{
    const auto sourcePath = source.getFullPathName();
    const auto workPath = workFolder.getFullPathName();

    juce::StringArray tokens;
    // Quoted runs stay whole, so a quoted path with spaces remains one word.
    tokens.addTokens (commandTemplate, " \n\r\t", "\"'");

    juce::StringArray words;

    for (const auto& token : tokens)
    {
        auto word = token.trim().unquoted();

        if (word.length() >= 2 && word.startsWithChar ('\'') && word.endsWithChar ('\''))
            word = word.substring (1, word.length() - 1);

        words.add (replacePlaceholders (word, sourcePath, workPath, cacheDirectory.getFullPathName()));
    }

    // Only a word equal to the whole path counts: a template whose {input} sits inside a longer
    // word still gets "--input <path>" appended. The same holds for the output folder.
    if (! words.contains (sourcePath))
        words.addArray ({ "--input", sourcePath });

    if (! words.contains (workPath))
        words.addArray ({ "--output-dir", workPath });

    return words;
}

bool SeparatorRunner::run (const juce::String& commandTemplate,
                           const juce::File& source,
                           const juce::File& cacheDirectory,
                           juce::String& message,
                           const Options& options)
{
    // A blank template fails before any folder is made.
    if (commandTemplate.trim().isEmpty())
    {
        message = "No offline separator command configured. Set KELVORA_TALVIREN_SEPARATOR_CMD.";
        return false;
    }

    // A folder left by an earlier run that never finished starts afresh.
    const auto workFolder = workFolderFor (cacheDirectory);

    if (workFolder.exists())
        workFolder.deleteRecursively();

    workFolder.createDirectory();
    const WorkFolderRemover remover { workFolder };

    // Options without shouldExit never ask to exit.
    auto shouldExit = [&options] { return options.shouldExit != nullptr && options.shouldExit(); };

    // An exit request (shutdown) never starts a separator.
    if (shouldExit())
        return false;

    GroupedChildProcess::Options processOptions;
    processOptions.priority = options.priority;
    GroupedChildProcess process (processOptions);

    if (! process.start (buildWords (commandTemplate, source, workFolder, cacheDirectory)))
    {
        message = "Could not start offline separator command.";
        return false;
    }

    const auto startMs = juce::Time::getMillisecondCounter();
    // A negative time-out becomes 0, which kills the separator at the first poll after a
    // millisecond has passed.
    const auto timeoutMs = (juce::uint32) juce::jmax (0, options.timeoutMs);

    for (;;)
    {
        // Output is read on each pass, so the pass that sees the end still collects what came
        // last.
        process.readAvailableOutput();

        if (process.hasEnded())
            break;

        // The unsigned subtraction stays correct when the millisecond counter wraps.
        if (juce::Time::getMillisecondCounter() - startMs > timeoutMs)
        {
            process.killGroup();
            message = "Offline separator timed out.";
            return false;
        }

        if (shouldExit())
        {
            // A shutdown kills the group and returns false, leaving message as it was.
            process.killGroup();
            return false;
        }

        process.waitForOutput (pollIntervalMs);
    }

    const auto excerpt = process.getOutput().trim().substring (0, maxOutputExcerpt);

    // A signal is checked before the exit code, so a killed separator is reported by its signal.
    if (const auto signal = process.getTerminatingSignal(); signal != 0)
    {
        message = "Offline separator was ended by signal " + juce::String (signal) + ": " + excerpt;
        return false;
    }

    if (const auto exitCode = process.getExitCode(); exitCode != 0)
    {
        message = "Offline separator failed with exit " + juce::String (exitCode) + ": " + excerpt;
        return false;
    }

    // Separators that name the remainder "other" are accepted for music.
    const auto music = workFolder.getChildFile ("music.wav");
    const auto other = workFolder.getChildFile ("other.wav");

    // The copy leaves other.wav behind, to go with the work folder.
    if (! music.existsAsFile() && other.existsAsFile())
        other.copyFileTo (music);

    const auto names = stemFileNames();

    for (const auto& name : names)
    {
        if (! workFolder.getChildFile (name).existsAsFile())
        {
            message = "Offline separator finished but did not produce drums/bass/music/vocals WAVs.";
            return false;
        }
    }

    // Nothing goes into the cache unless all four stems would play.
    juce::StringArray unreadable;

    // Every unreadable stem is collected, so the message names all of them.
    for (const auto& name : names)
        if (! isReadableStem (workFolder.getChildFile (name)))
            unreadable.add (name);

    if (! unreadable.isEmpty())
    {
        message = "Offline separator left empty or unreadable stem WAVs: " + unreadable.joinIntoString (", ") + ".";
        return false;
    }

    cacheDirectory.createDirectory();
    juce::StringArray unmoved;

    for (const auto& name : names)
    {
        const auto target = cacheDirectory.getChildFile (name);
        // Each target is deleted before its move, so a move that fails can leave the cache without
        // that stem while earlier stems are already replaced.
        target.deleteFile();

        if (! workFolder.getChildFile (name).moveFileTo (target))
            unmoved.add (name);
    }

    if (! unmoved.isEmpty())
    {
        message = "Offline separator could not move " + unmoved.joinIntoString (", ") + " into the stem cache.";
        return false;
    }

    message = "Offline separator generated cached stems.";
    return true;
}
