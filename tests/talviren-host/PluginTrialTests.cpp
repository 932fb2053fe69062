// Before its first use in a chain, a plug-in runs in a process of its own the
// way the chain will run it: one that crashes (when prepared, in its audio
// or when released), hangs or hands back non-numbers there is refused with a
// message while this process (the application's side) lives on; the verdict
// is kept per plug-in file and version, so each plug-in is tested once.

#include "HostTestSupport.h"

#include <gtest/gtest.h>

using namespace HostTest;

namespace
{
const juce::File trialBundles { KELVORA_TRIAL_VST3_DIR };

juce::String trialBundle (const juce::String& phase)
{
    return trialBundles.getChildFile (phase + ".vst3").getFullPathName();
}

class PluginTrialTest : public DataFolderTest
{
protected:
    void SetUp() override { work.createDirectory(); }

    void TearDown() override
    {
        DataFolderTest::TearDown();
        work.deleteRecursively();
    }

    /** A host prepared like a playing engine's, testing with the real program. */
    std::unique_ptr<HostGraph> makeHost (const juce::File& program = scanProgram) const
    {
        auto host = std::make_unique<HostGraph> (dataFolder);
        host->prepare (44100.0, 256, 2);
        host->setTrialProgram (program);
        return host;
    }

    juce::PluginDescription describeBundle (HostGraph& host, const juce::String& bundle) const
    {
        const auto description = describe (host, "VST3", bundle);
        EXPECT_TRUE (description.has_value()) << bundle;
        return description.value_or (juce::PluginDescription());
    }

    /** A stand-in program that counts its runs in a log, then runs the real one. */
    juce::File countingProgram() const
    {
        const auto script = work.getChildFile ("counting-trial.sh");
        script.replaceWithText ("#!/bin/sh\necho run >> '" + runLog().getFullPathName() + "'\nexec '"
                                    + scanProgram.getFullPathName() + "' \"$@\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
        return script;
    }

    juce::File runLog() const { return work.getChildFile ("runs.log"); }

    int runs() const
    {
        juce::StringArray lines;
        runLog().readLines (lines);
        lines.removeEmptyStrings();
        return lines.size();
    }

    juce::File work = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kelvora-trial", "");
};

/** RMS level of @p buffer's channel @p channel. */
double rms (const juce::AudioBuffer<float>& buffer, int channel)
{
    return buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
}
} // namespace

TEST_F (PluginTrialTest, PlugInsThatMisbehaveWhenTestedAreRefusedAndTheChainKeepsWhatItHeld)
{
    auto host = makeHost();
    const auto good = describeBundle (*host, trialBundle ("WellBehaved"));

    // A plug-in that behaves passes its test and plays: the test's fixture
    // halves its input.
    ASSERT_TRUE (host->willTestBeforeLoading (good));
    const auto loaded = load (*host, 0, good);
    ASSERT_TRUE (loaded.ok) << loaded.message;
    EXPECT_EQ (loaded.message, "Loaded Kelvora Trial FX into Deck A Plugin Chain");
    EXPECT_FALSE (host->willTestBeforeLoading (good));
    EXPECT_EQ (host->trialMark (good), "");
    auto* playing = hosted (*host, 0);
    ASSERT_NE (playing, nullptr);

    juce::AudioBuffer<float> tone (2, 44100);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / 44100.0));

    const auto levelIn = rms (tone, 0);
    runChain (*host, 0, tone, 256);
    const auto lastHalf = juce::AudioBuffer<float> (tone.getArrayOfWritePointers(), 2, 22050, 22050);
    EXPECT_NEAR (gainDb (rms (lastHalf, 0), levelIn), -6.02, 0.1);

    struct Row
    {
        const char* phase;
        const char* message;
        const char* mark;
        int timeoutMs;
    };

    // Only the hanging one waits for the time-out, so it alone gets a short one.
    const Row rows[] = {
        { "CrashInActivate", "Kelvora Trial FX crashed when tested and was not loaded", "crashed when tested", PluginTrial::defaultTimeoutMs },
        { "CrashInRun", "Kelvora Trial FX crashed when tested and was not loaded", "crashed when tested", PluginTrial::defaultTimeoutMs },
        { "CrashInCleanup", "Kelvora Trial FX crashed when tested and was not loaded", "crashed when tested", PluginTrial::defaultTimeoutMs },
        { "HangInRun", "Kelvora Trial FX hung when tested and was not loaded", "hung when tested", 1500 },
        { "NonNumbersInRun", "Kelvora Trial FX output non-numbers when tested and was not loaded", "output non-numbers when tested",
          PluginTrial::defaultTimeoutMs },
    };

    for (const auto& row : rows)
    {
        const auto bad = describeBundle (*host, trialBundle (row.phase));
        host->setTrialTimeout (row.timeoutMs);

        const auto refused = load (*host, 0, bad);
        EXPECT_TRUE (refused.called) << row.phase;
        EXPECT_FALSE (refused.ok) << row.phase;
        EXPECT_EQ (refused.message, row.message) << row.phase;
        EXPECT_EQ (refused.calls, 1) << row.phase;
        EXPECT_EQ (host->trialMark (bad), row.mark) << row.phase;
        EXPECT_EQ (hosted (*host, 0), playing) << row.phase << ": the chain keeps the plug-in it held";
        EXPECT_FALSE (host->isTestingPlugin()) << row.phase;
    }
}

TEST_F (PluginTrialTest, APlugInIsTestedOnceAndAgainOnlyAfterItsFileOrVersionChanged)
{
    // A copy of the well-behaved bundle whose file this test may change.
    const auto copy = work.getChildFile ("Copied.vst3");
    ASSERT_TRUE (juce::File (trialBundle ("WellBehaved")).copyDirectoryTo (copy));
    const auto binary = copy.getChildFile ("Contents/x86_64-linux/Copied.so");
    ASSERT_TRUE (copy.getChildFile ("Contents/x86_64-linux/WellBehaved.so").moveFileTo (binary));

    {
        auto host = makeHost (countingProgram());
        const auto good = describeBundle (*host, copy.getFullPathName());
        const auto bad = describeBundle (*host, trialBundle ("CrashInRun"));

        // Two loads of one untested plug-in at once share its test.
        LoadOutcome first, second;
        host->loadPluginToChainAsync (0, good, [&] (bool ok, const juce::String& m) { first = { true, ok, m, first.calls + 1 }; });
        host->loadPluginToChainAsync (1, good, [&] (bool ok, const juce::String& m) { second = { true, ok, m, second.calls + 1 }; });
        ASSERT_TRUE (pumpUntil ([&] { return first.called && second.called; }));
        EXPECT_TRUE (first.ok && second.ok) << first.message << " / " << second.message;
        EXPECT_EQ (runs(), 1);

        EXPECT_TRUE (load (*host, 2, good).ok);
        EXPECT_FALSE (load (*host, 3, bad).ok);
        EXPECT_EQ (load (*host, 3, bad).message, "Kelvora Trial FX crashed when tested and was not loaded");
        EXPECT_EQ (runs(), 2) << "one test per plug-in";
    }

    // A new run of the application keeps both verdicts.
    {
        auto host = makeHost (countingProgram());
        const auto good = describeBundle (*host, copy.getFullPathName());
        const auto bad = describeBundle (*host, trialBundle ("CrashInRun"));
        EXPECT_FALSE (host->willTestBeforeLoading (good));
        EXPECT_EQ (host->trialMark (bad), "crashed when tested");
        EXPECT_TRUE (load (*host, 0, good).ok);
        EXPECT_EQ (load (*host, 1, bad).message, "Kelvora Trial FX crashed when tested and was not loaded");
        EXPECT_EQ (runs(), 2);

        // Another version, or the same version with its binary replaced, is tested again.
        auto newer = good;
        newer.version = "99.0.0";
        EXPECT_TRUE (host->willTestBeforeLoading (newer));

        ASSERT_TRUE (binary.setLastModificationTime (binary.getLastModificationTime() + juce::RelativeTime::seconds (10)));
        EXPECT_TRUE (host->willTestBeforeLoading (good));
        EXPECT_TRUE (load (*host, 0, good).ok);
        EXPECT_EQ (runs(), 3);
    }

    // Without the program, an untested plug-in loads as before; a refused
    // one stays refused.
    {
        auto host = makeHost (work.getChildFile ("no-such-program"));
        const auto brumora = describeBundle (*host, brumoraBundle);
        EXPECT_FALSE (host->willTestBeforeLoading (brumora));
        EXPECT_TRUE (load (*host, 0, brumora).ok);
        EXPECT_EQ (load (*host, 1, describeBundle (*host, trialBundle ("CrashInRun"))).message,
                   "Kelvora Trial FX crashed when tested and was not loaded");
    }
}

TEST_F (PluginTrialTest, AnUnreadableResultsFileIsSetAsideAndPlugInsAreTestedAgain)
{
    ASSERT_TRUE (dataFolder.createDirectory());
    const auto results = dataFolder.getChildFile (PluginTrial::cacheFileName);
    ASSERT_TRUE (results.replaceWithText ("<PLUGINTRIALS><PLUGIN id=\"x\" result=\"passed\"></PLUGINTRIALS"));

    auto host = makeHost();
    EXPECT_TRUE (host->takeFileNotice().startsWith ("plugin-trials.xml was unreadable ("));
    EXPECT_FALSE (results.exists());

    const auto good = describeBundle (*host, trialBundle ("WellBehaved"));
    EXPECT_TRUE (host->willTestBeforeLoading (good));
    EXPECT_TRUE (load (*host, 0, good).ok);
    EXPECT_TRUE (results.existsAsFile());
}

TEST_F (PluginTrialTest, TheHostGoneDuringATestEndsItAndCallsNothing)
{
    int calls = 0;

    {
        auto host = makeHost();
        const auto hanging = describeBundle (*host, trialBundle ("HangInRun"));
        host->loadPluginToChainAsync (0, hanging, [&] (bool, const juce::String&) { ++calls; });
        ASSERT_TRUE (pumpUntil ([&] { return host->isTestingPlugin(); }));
        pumpFor (50);
    }

    pumpFor (100);
    EXPECT_EQ (calls, 0);

    // Nothing was recorded about a test that was cut short.
    auto host = makeHost();
    EXPECT_TRUE (host->willTestBeforeLoading (describeBundle (*host, trialBundle ("HangInRun"))));
}

TEST_F (PluginTrialTest, AnLv2PlugInNamedByItsUriIsTestedOnceAndPlays)
{
    auto host = makeHost (countingProgram());
    HOST_TEST_REQUIRE_LV2 (*host)

    const auto amplifier = describe (*host, "LV2", amplifierUri);
    ASSERT_TRUE (amplifier.has_value());
    EXPECT_TRUE (host->willTestBeforeLoading (*amplifier));

    const auto loaded = load (*host, 0, *amplifier);
    ASSERT_TRUE (loaded.ok) << loaded.message;
    EXPECT_EQ (runs(), 1);

    EXPECT_FALSE (host->willTestBeforeLoading (*amplifier));
    EXPECT_TRUE (load (*host, 1, *amplifier).ok);
    EXPECT_EQ (runs(), 1);

    // The verdict holds for the bundle as the scan saw it.
    auto rescanned = *amplifier;
    rescanned.lastFileModTime = rescanned.lastFileModTime + juce::RelativeTime::seconds (1);
    EXPECT_TRUE (host->willTestBeforeLoading (rescanned));
}
