// A sample of the plug-in sweep (scripts/sweep-plugins.sh runs all of it):
// real LV2 plug-ins of Debian's packages and the suite's own VST3 bundles,
// each loaded into deck A's chain of a playing engine, run through blocks
// of 1 to 2048 samples and a rate change, replaced, its state saved and
// restored, and cleared, in child processes side by side. Every plug-in
// either runs or is refused with a reason: none crashes, hangs, puts out a
// sample that is not a number or makes the chain allocate on the audio
// thread. The sample always holds the plug-ins of the kinds that used to
// end the application: swh's filters and delay lines that free in cleanup
// what they allocate in activate, fomp's filters and phaser with
// control-voltage inputs, x42's four-input crossfader, and plug-ins a chain
// refuses (a generator, a MIDI plug-in, one that cannot be opened).

#include "HostTestSupport.h"

#include "services/io/GroupedChildProcess.h"

using namespace HostTest;

TEST (PluginSweep, SampleOfRealPlugInsRunsOrIsRefusedWithAReasonAndNoneEndsTheEngine)
{
    {
        HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sweep-probe"));
        HOST_TEST_REQUIRE_LV2 (host)
    }

    juce::StringArray words { KELVORA_PLUGIN_SWEEP_PROGRAM, "--jobs", "2", "--batch", "6", "--every", "12" };

    for (const auto* kind : { "bandpass_iir", "comb_n", "delay_c", "revdelay", "allpass_l", "mvclpf1", "cs_phaser1",
                              "oss/lv2/xfade", "analogueOsc", "mididebug", "pitchScaleHQ" })
        words.addArray ({ "--include", kind });

    for (const auto& bundle : { brumoraBundle, arpBundle, testEffectBundle })
        words.addArray ({ "--vst3", bundle });

    GroupedChildProcess::Options options;
    options.priority = GroupedChildProcess::Priority::background;
    options.maxKeptOutputBytes = 1024 * 1024;
    GroupedChildProcess sweep (options);
    ASSERT_TRUE (sweep.start (words));

    // A guard against a sweep that never ends, not a timing check: the
    // sweep bounds each plug-in itself.
    const auto limit = juce::Time::getMillisecondCounter() + 20u * 60u * 1000u;

    while (! sweep.hasEnded() && juce::Time::getMillisecondCounter() < limit)
        sweep.waitForOutput (200);

    if (! sweep.hasEnded())
    {
        sweep.killGroup();
        FAIL() << "the sweep did not end:\n" << sweep.getOutput();
    }

    const auto output = sweep.getOutput();
    EXPECT_EQ (sweep.getTerminatingSignal(), 0) << output;
    EXPECT_EQ (sweep.getExitCode(), 0) << output;

    // The sample reached the named kinds, and each ran or was refused.
    for (const auto* expected : { "refused  Analogue Oscillator", "refused  MIDI Event Generator", "refused  Kelvora Arp",
                                  "refused  Higher Quality Pitch Scaler" })
        EXPECT_TRUE (output.contains (expected)) << expected << "\n" << output;

    for (const auto* expected : { "ran      Glame Bandpass Filter", "ran      Comb delay line, noninterpolating",
                                  "ran      Simple delay line, cubic spline interpolation", "ran      Reverse Delay (5s max)",
                                  "ran      Allpass delay line, linear interpolation", "ran      Moog Low-Pass Filter 1",
                                  "ran      CS Phaser 1", "ran      Stereo DJ X-Fade", "ran      Brumora", "ran      Kelvora Test FX" })
        EXPECT_TRUE (output.contains (expected)) << expected << "\n" << output;
}
