/*
 * Checks SeparatorRunner, which splits a separator command template into argument words, runs that
 * program on a source WAV with its output sent to a work folder beside the cache folder, and moves
 * the resulting stems into the cache. The SeparatorRun fixture gives each test a scratch folder, a
 * tone WAV source and an empty cache folder. Its run helper lifts the default time limit and the
 * priority before calling SeparatorRunner::run. The word tests call buildWords directly. The rest
 * start real scripted separators and check the returned flag, the message text, the cache contents
 * and that the work folder is gone afterwards.
 */
#include "talviren/support/StemTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"

#include "services/stems/SeparatorRunner.h"
#include "services/stems/StemProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using StemTest::Separators;

namespace
{
// gtest builds a new fixture for each test, so every member, the scratch folder included, is made
// anew and no test sees another's files.
struct SeparatorRun : ::testing::Test
{
    TalvirenTest::ScratchFolder scratch;
    Separators separators { scratch.file ("separators") };
    juce::File source = scratch.file ("mix.wav");
    juce::File cache = scratch.file ("StemCache").getChildFile ("f4046");
    // Members initialize in declaration order, so cache already holds its path when the work
    // folder is derived from it.
    juce::File workFolder = SeparatorRunner::workFolderFor (cache);

    // The source must exist as a WAV before any run. The cache folder is created up front;
    // FailedMovesAreReported deletes it again to put a file in its place.
    void SetUp() override
    {
        StemTest::writeToneWav (source);
        cache.createDirectory();
    }

    bool run (const juce::String& command, juce::String& message, SeparatorRunner::Options options = {})
    {
        // Only a limit left at the product default becomes 20 s, so a test that sets its own, such
        // as the 800 ms time-out case, keeps it.
        if (options.timeoutMs == SeparatorRunner::defaultTimeoutMs)
            options.timeoutMs = 20000;

        // At the product's idle priority a busy machine could leave the
        // test's separators no CPU time for as long as it stays busy.
        options.priority = GroupedChildProcess::Priority::normal;

        return SeparatorRunner::run (command, source, cache, message, options);
    }

    // Lists the names of files and folders directly inside the cache, sorted case-sensitively, so
    // a row can give its expected stems in alphabetical order.
    juce::StringArray cachedFiles() const
    {
        juce::StringArray names;

        for (const auto& file : cache.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (file.getFileName());

        names.sort (false);
        return names;
    }
};

// Splits a file into the strings found between zero bytes, read as UTF-8; the recorded arguments
// are compared this way. Bytes after the last zero are dropped and an empty file gives no strings.
// For example, the bytes a, 0, b, c, 0 give the two words a and bc.
std::vector<juce::String> zeroSeparated (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);

    std::vector<juce::String> words;
    const auto* bytes = static_cast<const char*> (data.getData());
    size_t start = 0;

    for (size_t i = 0; i < data.getSize(); ++i)
    {
        if (bytes[i] == 0)
        {
            words.push_back (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
            // Starting just past the zero means two zeros in a row give an empty word.
            start = i + 1;
        }
    }

    return words;
}
} // namespace

// The template is split at spaces and tabs, with quotes grouping, before placeholders are filled
// in, so a path with spaces stays one word. Whenever {input} or {output} is not a whole word of
// its own, buildWords appends the standard pair for it, --input before --output-dir. The bare
// template sep gets both pairs, while sep --in={input} -o {output} gets only --input, because its
// input sits inside a longer word.
TEST (SeparatorWords, TemplatesAreSplitBeforePlaceholdersAreReplaced)
{
    const juce::File source ("/music/a b.wav");
    const juce::File cache ("/cache/f4046");
    const auto work = SeparatorRunner::workFolderFor (cache);
    const juce::String src = source.getFullPathName();
    const juce::String out = work.getFullPathName();

    // workFolderFor adds -separating to the cache path, so the work folder is a sibling of the
    // cache folder rather than inside it.
    EXPECT_EQ (out, "/cache/f4046-separating");

    struct Row
    {
        juce::String commandTemplate;
        juce::StringArray words;
    };

    const Row rows[] = {
        { "sep {input} {output}", { "sep", src, out } },
        { "sep --in {input}", { "sep", "--in", src, "--output-dir", out } },
        { "sep", { "sep", "--input", src, "--output-dir", out } },
        // A single-quoted placeholder is one word like any other.
        { "sep '{input}' \"{output}\"", { "sep", src, out } },
        { "sep \"'{input}'\" {output}", { "sep", src, out } },
        // A placeholder inside a longer word still gets the standard pair.
        { "sep --in={input} -o {output}", { "sep", "--in=" + src, "-o", out, "--input", src } },
        { "sep {cache}/stems {output}", { "sep", "/cache/f4046/stems", out, "--input", src } },
        { "\"/opt/my sep/run\" {input}\t{output}", { "/opt/my sep/run", src, out } },
        // Breaks in a row and a leading break give empty words.
        { " sep  {input} {output}", { "", "sep", "", src, out } },
        { "sep {input}{output} {output}", { "sep", src + out, out, "--input", src } },
    };

    for (const auto& row : rows)
        EXPECT_EQ (SeparatorRunner::buildWords (row.commandTemplate, source, work, cache), row.words)
            << row.commandTemplate;
}

// Paths containing spaces, quotes, braces and shell syntax are inserted after the split and are
// not scanned again, so each stays exactly one word; the name holding {output} and {input} keeps
// those braces literally.
TEST (SeparatorWords, HostilePathsStayOneUnchangedWord)
{
    const juce::File cache ("/cache/f4046");
    const auto work = SeparatorRunner::workFolderFor (cache);

    const char* names[] = {
        "/m/two  spaces and 'single' quotes.wav",
        "/m/double \"quoted\" name.wav",
        "/m/{output} and {input} and {cache}.wav",
        "/m/$(touch pwned) `touch pwned`; echo hi.wav",
    };

    for (const auto* name : names)
    {
        const juce::File source (name);
        const auto words = SeparatorRunner::buildWords ("sep -i {input} -o {output}", source, work, cache);
        const juce::StringArray expected { "sep", "-i", source.getFullPathName(), "-o", work.getFullPathName() };
        EXPECT_EQ (words, expected) << name;
    }
}

// The recording separator writes its arguments and leaves no stems, so each run returns false.
// What counts is that the three placeholders arrive as exactly three arguments, byte for byte. A
// name split or quoted again would show up as extra or altered words in the zero-separated file.
TEST_F (SeparatorRun, HostileFileNamesReachTheProgramAsSingleArguments)
{
    const char* names[] = {
        "two  spaces and 'single' quotes.wav",
        "double \"quoted\" name.wav",
        "{output} and {input}.wav",
        "$(touch pwned) `touch pwned2`; echo hi.wav",
    };

    const auto argumentFile = scratch.file ("arguments.bin");

    for (const auto* name : names)
    {
        // source is the fixture member that run passes on, so each iteration separates the newly
        // named file.
        source = scratch.file ("in").getChildFile (name);
        source.getParentDirectory().createDirectory();
        StemTest::writeToneWav (source);
        // Removed before each run so the comparison reads only this run's arguments.
        argumentFile.deleteFile();

        juce::String message;
        const auto command = separators.recordsArguments.getFullPathName() + " " + argumentFile.getFullPathName()
                             + " {input} {output} {cache}";
        EXPECT_FALSE (run (command, message));

        const std::vector<juce::String> expected { source.getFullPathName(), workFolder.getFullPathName(),
                                                   cache.getFullPathName() };
        EXPECT_EQ (zeroSeparated (argumentFile), expected) << name;
    }

    // Nothing was run through a shell.
    EXPECT_EQ (scratch.folder.findChildFiles (juce::File::findFiles, true, "pwned*").size(), 0);
    // Had any name passed through a shell, its command substitutions would have created pwned
    // files in the scratch tree or the working directory.
    EXPECT_EQ (juce::File::getCurrentWorkingDirectory().findChildFiles (juce::File::findFiles, false, "pwned*").size(), 0);
}

// Each row pairs a separator with the exact success flag, message and cache listing it must give.
// Failure messages quote 240 characters of the separator's output. longExcerpt is 24 blocks of ten
// characters (the digit i % 10 then 123456789), 240 in all, and the flood script's two million x
// characters are cut to the same 240.
TEST_F (SeparatorRun, OutcomesAndTheirTexts)
{
    juce::String longExcerpt;

    for (int i = 0; i < 24; ++i)
        longExcerpt << juce::String (i % 10) << "123456789";

    struct Row
    {
        juce::String command;
        bool succeeds;
        juce::String message;
        juce::StringArray cached;
    };

    const juce::StringArray four { "bass.wav", "drums.wav", "music.wav", "vocals.wav" };
    const auto fixture = separators.fixture.getFullPathName();
    const auto flood = StemTest::writeScript (scratch.file ("flood.sh"),
                                              "head -c 2000000 /dev/zero | tr '\\0' 'x'\nexit 3");

    const Row rows[] = {
        { Separators::command (separators.fourStems, fixture), true, "Offline separator generated cached stems.", four },
        { Separators::command (separators.otherStem, fixture), true, "Offline separator generated cached stems.", four },
        { Separators::command (separators.threeStems, fixture), false,
          "Offline separator finished but did not produce drums/bass/music/vocals WAVs.", {} },
        { Separators::command (separators.emptyStem, fixture), false,
          "Offline separator left empty or unreadable stem WAVs: vocals.wav.", {} },
        { Separators::command (separators.longFailure, fixture), false,
          "Offline separator failed with exit 2: " + longExcerpt, {} },
        { flood.getFullPathName(), false, "Offline separator failed with exit 3: " + juce::String::repeatedString ("x", 240), {} },
        { Separators::command (separators.killsItself, fixture), false,
          "Offline separator was ended by signal 15: about to go", {} },
        { "/nonexistent/separator {input}", false,
          "Offline separator failed with exit 255: Could not run \"/nonexistent/separator\": program not found.", {} },
        { " \t\n ", false, "No offline separator command configured. Set KELVORA_TALVIREN_SEPARATOR_CMD.", {} },
    };

    for (const auto& row : rows)
    {
        // The cache is rebuilt for each row so cachedFiles lists only what this row's run moved
        // in.
        cache.deleteRecursively();
        cache.createDirectory();

        // The preset text shows that run replaces the message on every outcome, success included.
        juce::String message = "previous text";
        EXPECT_EQ (run (row.command, message), row.succeeds) << row.command;
        EXPECT_EQ (message, row.message) << row.command;
        EXPECT_EQ (cachedFiles(), row.cached) << row.command;
        // Whatever the outcome, the work folder is removed before run returns.
        EXPECT_FALSE (workFolder.exists()) << row.command;

        // The stems in the cache are the separator's, readable.
        if (row.succeeds)
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (new juce::FileInputStream (cache.getChildFile ("music.wav")), true));
            ASSERT_NE (reader, nullptr);
            // Opening the moved music stem and finding the expected length shows the move kept a
            // complete, readable WAV.
            EXPECT_EQ (reader->lengthInSamples, 2205);
        }
    }
}

TEST_F (SeparatorRun, LeftoverWorkFolderIsClearedFirst)
{
    // A crashed run left a music stem behind; the new run must not use it.
    workFolder.createDirectory();
    StemTest::writeToneWav (workFolder.getChildFile ("music.wav"));

    juce::String message;
    EXPECT_FALSE (run (Separators::command (separators.threeStems, separators.fixture.getFullPathName()), message));
    EXPECT_EQ (message, "Offline separator finished but did not produce drums/bass/music/vocals WAVs.");
    EXPECT_FALSE (workFolder.exists());
}

// With a plain file at the cache path no stem can be moved, and the message names all four in
// drums, bass, music, vocals order.
TEST_F (SeparatorRun, FailedMovesAreReported)
{
    // A file where the cache folder belongs: the stems cannot go there.
    cache.deleteRecursively();
    cache.replaceWithText ("in the way");

    juce::String message;
    EXPECT_FALSE (run (Separators::command (separators.fourStems, separators.fixture.getFullPathName()), message));
    EXPECT_EQ (message, "Offline separator could not move drums.wav, bass.wav, music.wav, vocals.wav into the stem cache.");
    EXPECT_FALSE (workFolder.exists());
}

// Both ways of stopping must end the separator and the child it started, not just the launched
// process; the hanging separator records both ids, hence two. A time-out sets the timed-out
// message, while an exit request leaves the message untouched.
TEST_F (SeparatorRun, TimeOutAndExitRequestEndTheWholeProcessGroup)
{
    for (const bool byExitRequest : { false, true })
    {
        const auto pidFile = scratch.file (byExitRequest ? "exit.pids" : "timeout.pids");

        SeparatorRunner::Options options;
        options.timeoutMs = byExitRequest ? 20000 : 800;

        // The exit request comes once the separator and its child both run.
        // For the time-out, the first poll (the second call: the first comes
        // before the start) waits until they do, the bound only guarding
        // against a hang, so the time limit passes with both running however
        // long a busy machine takes to start them.
        if (byExitRequest)
            options.shouldExit = [pidFile] { return StemTest::readPids (pidFile).size() == 2; };
        else
            options.shouldExit = [pidFile, calls = 0]() mutable
            {
                // The first call returns at once. Each later call sleeps in 10 ms steps until two
                // ids are recorded or 30 s pass, and every call returns false, so only the 800 ms
                // limit can stop this run.
                if (calls++ > 0)
                    for (int waited = 0; StemTest::readPids (pidFile).size() < 2 && waited < 30000; waited += 10)
                        juce::Thread::sleep (10);

                return false;
            };

        juce::String message = "untouched";
        EXPECT_FALSE (run (Separators::command (separators.hangs, pidFile.getFullPathName()), message, options));
        EXPECT_EQ (message, byExitRequest ? "untouched" : "Offline separator timed out.");

        const auto pids = StemTest::readPids (pidFile);
        ASSERT_EQ (pids.size(), 2);
        EXPECT_TRUE (StemTest::allEnded (pids)) << "separator or its child still running";
        EXPECT_FALSE (workFolder.exists());
    }
}

// The fixtures raise the priority to normal, so this checks on its own that both option sets
// default to idle.
TEST (SeparatorRunner, TheProductRunsSeparatorsAtTheLowestPriority)
{
    EXPECT_EQ (SeparatorRunner::Options().priority, GroupedChildProcess::Priority::idle);
    EXPECT_EQ (StemProvider::Options().separatorPriority, GroupedChildProcess::Priority::idle);
}

// shouldExit is true from its first call, made before the start, so the counting separator never
// writes its file and the message stays as given.
TEST_F (SeparatorRun, ExitRequestedBeforeTheStartRunsNothing)
{
    const auto counter = scratch.file ("runs.txt");
    SeparatorRunner::Options options;
    options.shouldExit = [] { return true; };

    juce::String message = "untouched";
    EXPECT_FALSE (run (Separators::command (separators.countsRuns, counter.getFullPathName()), message, options));
    EXPECT_EQ (message, "untouched");
    EXPECT_FALSE (counter.exists());
    EXPECT_FALSE (workFolder.exists());
}
