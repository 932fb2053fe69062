/*
 * Tests how the processor saves and restores the files its decks and pads hold. Each loaded file's
 * full path is kept as a property of the parameter state, a save writes it as an attribute of the
 * blob, and a restore queues asynchronous loads of those paths. The fixture writes audio files
 * into a scratch folder. Most tests load files into a source processor, wait for the loads, save,
 * then restore into a target and compare which slot holds which path. Other tests cover a deleted
 * file, a foreign root tag, a blob without paths, a restore made while a slow decode runs, and
 * relative paths.
 */
#include "engine/MainPluginProcessor.h"

#include "talviren/signals/MusicSignals.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "common/TestSignals.h"

#include "shared/ParameterStateBlob.h"

#include <gtest/gtest.h>

using namespace TalvirenTest;

namespace
{
// Each test gets its own ScratchFolder, so every file written here lasts only for that test.
struct EngineStateTest : ::testing::Test
{
    ScratchFolder scratch;

    // A write that fails is recorded as a non-fatal failure and the file is still returned, so the
    // test goes on and its later loads of that file fail visibly.
    juce::File fixture (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 44100.0)
    {
        const auto file = scratch.file (name);
        EXPECT_TRUE (TestSignals::writeAudioFile (file, audio, rate));
        return file;
    }

    juce::File clicks (const juce::String& name, double bpm, double rate = 44100.0)
    {
        // A click track at a known tempo, so the deck's analysed BPM can be checked against the
        // bpm passed here, as the 128 BPM check below does.
        return fixture (name, MusicSignals::clickTrack (bpm, rate, 6.0), rate);
    }

    juce::File tone (const juce::String& name)
    {
        // A short sine tone, used wherever a pad sample is needed.
        return fixture (name, TestSignals::sine (1, 11025, 660.0, 44100.0, 0.4f));
    }

    static juce::MemoryBlock save (MainPluginProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    static void restore (MainPluginProcessor& p, const juce::MemoryBlock& blob)
    {
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // An empty slot gives an empty string, so comparing an unloaded slot with a path fails as a
    // plain mismatch instead of dereferencing null.
    static juce::String pathIn (const LoadedAudio::Ptr& audio)
    {
        return audio != nullptr ? audio->path : juce::String();
    }
};
} // namespace

// Deck indices are clamped to A..D (7 gives D, -2 gives A) and stem lanes to 0..4 (9 gives Vocals,
// -1 gives Full). Lane 0 uses the plain deck name with no "Stem" part, so (1, 0) and
// deckPathProperty (1) are the same name. Pad indices are zero-based but their names are
// one-based, so pad 0 is pad1File.
TEST (TalvirenStateNames, PathPropertyNames)
{
    struct Case { juce::String name; juce::String expected; };
    const Case cases[] = {
        { MainPluginProcessor::deckPathProperty (0), "deckAFile" },
        { MainPluginProcessor::deckPathProperty (3), "deckDFile" },
        { MainPluginProcessor::deckPathProperty (7), "deckDFile" },
        { MainPluginProcessor::deckPathProperty (-2), "deckAFile" },
        { MainPluginProcessor::deckStemPathProperty (1, 0), "deckBFile" },
        { MainPluginProcessor::deckStemPathProperty (0, 1), "deckAStemDrumsFile" },
        { MainPluginProcessor::deckStemPathProperty (2, 2), "deckCStemBassFile" },
        { MainPluginProcessor::deckStemPathProperty (3, 3), "deckDStemMusicFile" },
        { MainPluginProcessor::deckStemPathProperty (1, 4), "deckBStemVocalsFile" },
        { MainPluginProcessor::deckStemPathProperty (1, 9), "deckBStemVocalsFile" },
        { MainPluginProcessor::deckStemPathProperty (2, -1), "deckCStemFullFile" },
        { MainPluginProcessor::deckStemPathProperty (9, 1), "deckDStemDrumsFile" },
        { MainPluginProcessor::padPathProperty (0), "pad1File" },
        { MainPluginProcessor::padPathProperty (7), "pad8File" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.name, c.expected);
}

// Loads three deck stems and two pads, edits two settings, saves, restores into a fresh processor,
// and saves again to check that the paths survive two trips.
TEST_F (EngineStateTest, RoundTripReloadsEverySavedFileAndKeepsSavedSettings)
{
    const auto deckA = clicks ("a.wav", 128.0);
    const auto deckC = clicks ("c.flac", 100.0, 48000.0);
    const auto deckCDrums = clicks ("c-drums.wav", 100.0);
    const auto pad2 = tone ("pad2.wav");
    const auto pad8 = tone ("pad8.flac");

    juce::MemoryBlock blob;

    {
        MainPluginProcessor source;
        source.loadDeckStemFileAsync (0, 0, deckA);
        source.loadDeckStemFileAsync (2, 0, deckC);
        source.loadDeckStemFileAsync (2, 1, deckCDrums);
        source.loadPadFileAsync (1, pad2);
        source.loadPadFileAsync (7, pad8);
        // The loads are asynchronous, so nothing is saved until settleLoads reports that they have
        // finished.
        ASSERT_TRUE (settleLoads (source));
        ASSERT_NEAR (plain (source, "deckABpm"), 128.0f, 0.1f);

        // The user then corrects the tempo and sets a stem gain by hand.
        setPlain (source, "deckABpm", 127.5f);
        setPlain (source, "deckCStemFullGain", -7.0f);
        blob = save (source);
    }

    const auto xml = ParameterStateBlob::parse (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("schema"), "KelvoraTalviren.v0.3.8");
    EXPECT_EQ (xml->getStringAttribute ("deckAFile"), deckA.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("deckCFile"), deckC.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("deckCStemDrumsFile"), deckCDrums.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("pad2File"), pad2.getFullPathName());
    EXPECT_EQ (xml->getStringAttribute ("pad8File"), pad8.getFullPathName());
    // Deck B was never loaded, so the blob has no attribute for it at all, not an empty one.
    EXPECT_FALSE (xml->hasAttribute ("deckBFile"));

    MainPluginProcessor target;
    restore (target, blob);
    // setStateInformation only queues the loads, so the slots are checked after they settle.
    ASSERT_TRUE (settleLoads (target));

    EXPECT_EQ (pathIn (target.decks[0].loadSlot (0)), deckA.getFullPathName());
    EXPECT_EQ (pathIn (target.decks[2].loadSlot (0)), deckC.getFullPathName());
    EXPECT_EQ (pathIn (target.decks[2].loadSlot (1)), deckCDrums.getFullPathName());
    EXPECT_EQ (pathIn (target.pads[1].loadSample()), pad2.getFullPathName());
    EXPECT_EQ (pathIn (target.pads[7].loadSample()), pad8.getFullPathName());
    EXPECT_EQ (target.decks[1].loadSlot (0), nullptr);
    EXPECT_EQ (target.decks[3].loadSlot (0), nullptr);
    // Only decks that received a file from the restore are expected to have a cue pending.
    EXPECT_TRUE (target.decks[0].isCuePending());
    EXPECT_TRUE (target.decks[2].isCuePending());

    // The restored decks keep what the state saved, not what the analysis says.
    EXPECT_NEAR (plain (target, "deckABpm"), 127.5f, 1.0e-3f);
    // Deck C's tempo was never edited, so the saved value and the analysed value agree at about
    // 100.
    EXPECT_NEAR (plain (target, "deckCBpm"), 100.0f, 0.1f);
    EXPECT_NEAR (plain (target, "deckCStemFullGain"), -7.0f, 1.0e-3f);

    // And the next save names the same files.
    const auto next = save (target);
    const auto again = ParameterStateBlob::parse (next.getData(), (int) next.getSize());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getStringAttribute ("deckCStemDrumsFile"), deckCDrums.getFullPathName());
    EXPECT_EQ (again->getStringAttribute ("pad8File"), pad8.getFullPathName());
}

// Deck B's file is deleted between the save and the restore. Deck A still loads, deck B stays
// empty, and deck B's path stays in the state, so the next save still writes it.
TEST_F (EngineStateTest, MissingFileRestoresEverythingElse)
{
    const auto deckA = clicks ("a.wav", 120.0);
    const auto deckB = clicks ("b.wav", 90.0);
    juce::MemoryBlock blob;

    {
        MainPluginProcessor source;
        source.loadDeckStemFileAsync (0, 0, deckA);
        source.loadDeckStemFileAsync (1, 0, deckB);
        ASSERT_TRUE (settleLoads (source));
        blob = save (source);
    }

    ASSERT_TRUE (deckB.deleteFile());

    MainPluginProcessor target;
    restore (target, blob);
    ASSERT_TRUE (settleLoads (target));

    EXPECT_EQ (pathIn (target.decks[0].loadSlot (0)), deckA.getFullPathName());
    EXPECT_EQ (target.decks[1].loadSlot (0), nullptr);
    EXPECT_EQ (stateText (target, "deckBFile"), deckB.getFullPathName());

    const auto next = save (target);
    const auto xml = ParameterStateBlob::parse (next.getData(), (int) next.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("deckBFile"), deckB.getFullPathName());
}

// The blob's root tag is not the processor's, so neither its file attribute nor its PARAM child is
// used. No load is queued, the path property is never set, and deck B keeps the 101 BPM set
// beforehand instead of 150.
TEST_F (EngineStateTest, ForeignRootTagLoadsNothing)
{
    const auto deckB = clicks ("b.wav", 120.0);
    MainPluginProcessor p;
    setPlain (p, "deckBBpm", 101.0f);

    juce::XmlElement other ("KELVORA_OTHER");
    other.setAttribute ("deckBFile", deckB.getFullPathName());
    auto* param = other.createNewChildElement ("PARAM");
    param->setAttribute ("id", "deckBBpm");
    param->setAttribute ("value", 150.0);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (other, blob);
    restore (p, blob);

    EXPECT_EQ (p.loadPool.getNumJobs(), 0);
    // Gives any late message time to arrive before the slot is checked, because an empty slot
    // right after the restore could also mean a load that had not yet run.
    pumpFor (30);
    EXPECT_EQ (p.decks[1].loadSlot (0), nullptr);
    EXPECT_FALSE (p.parameters.state.hasProperty ("deckBFile"));
    EXPECT_NEAR (plain (p, "deckBBpm"), 101.0f, 1.0e-3f);
}

// The blob from a blank processor has no path attributes. Restoring it leaves the loaded deck and
// pad playing, but it also removes their path properties, so the next save has no file attributes
// for them while the schema is still written.
TEST_F (EngineStateTest, BlobWithoutPathsKeepsWhatIsPlaying)
{
    MainPluginProcessor p;
    const auto deckA = clicks ("a.wav", 120.0);
    const auto pad1 = tone ("pad1.wav");
    p.loadDeckStemFileAsync (0, 0, deckA);
    p.loadPadFileAsync (0, pad1);
    ASSERT_TRUE (settleLoads (p));

    juce::MemoryBlock empty;
    {
        MainPluginProcessor blank;
        empty = save (blank);
    }

    restore (p, empty);
    ASSERT_TRUE (settleLoads (p));

    EXPECT_EQ (pathIn (p.decks[0].loadSlot (0)), deckA.getFullPathName());
    EXPECT_EQ (pathIn (p.pads[0].loadSample()), pad1.getFullPathName());

    const auto next = save (p);
    const auto xml = ParameterStateBlob::parse (next.getData(), (int) next.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("deckAFile"));
    EXPECT_FALSE (xml->hasAttribute ("pad1File"));
    EXPECT_EQ (xml->getStringAttribute ("schema"), "KelvoraTalviren.v0.3.8");
}

// The slow load is queued first and the restore second. The restore's load of the same slot
// supersedes it, so the slow decode stops before it finishes and the slot ends up holding the
// saved file.
TEST_F (EngineStateTest, RestoreSupersedesALoadStillDecoding)
{
    MainPluginProcessor p;
    ReaderLog log;
    const auto slow = scriptedFile (p, scratch, "earlier.slow", 2 * 65536, 150, log);
    const auto saved = clicks ("saved.wav", 120.0);

    juce::MemoryBlock blob;
    {
        MainPluginProcessor source;
        source.loadDeckStemFileAsync (0, 0, saved);
        ASSERT_TRUE (settleLoads (source));
        blob = save (source);
    }

    p.loadDeckStemFileAsync (0, 0, slow);
    restore (p, blob);
    ASSERT_TRUE (settleLoads (p));

    // finished staying false shows that the superseded decode was cut short, not run to the end
    // and then replaced.
    EXPECT_FALSE (log.finished.load()); // superseded: its decode stopped early
    EXPECT_EQ (pathIn (p.decks[0].loadSlot (0)), saved.getFullPathName());
}

// Both files exist in the working folder, so they would load if the paths were resolved against
// it. A restore must leave the slots empty and keep the text of each path as it was saved.
TEST_F (EngineStateTest, PathsThatAreNotFullPathsLoadNothing)
{
    // The files exist relative to the working folder, which a saved state
    // must not depend on.
    clicks ("a.wav", 120.0);
    tone ("kick.wav");
    const auto previous = juce::File::getCurrentWorkingDirectory();
    // The working folder is set to the scratch folder only for the restore and is set back before
    // the checks, so a failed check does not leave it changed for later tests.
    scratch.folder.setAsCurrentWorkingDirectory();

    MainPluginProcessor p;
    auto state = p.parameters.copyState();
    state.setProperty ("deckAFile", "a.wav", nullptr);
    state.setProperty ("pad1File", "./kick.wav", nullptr);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*state.createXml(), blob);
    restore (p, blob);
    settleLoads (p);
    previous.setAsCurrentWorkingDirectory();

    EXPECT_EQ (p.decks[0].loadSlot (0), nullptr);
    EXPECT_EQ (p.pads[0].loadSample(), nullptr);
    EXPECT_EQ (stateText (p, "deckAFile"), "a.wav"); // kept as saved
}
