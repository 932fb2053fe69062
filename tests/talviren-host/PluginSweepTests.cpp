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

namespace
{
/** Runs the sweep program with @p arguments; its output, after checking
    that it ended by itself with status 0. */
juce::String sweep (const juce::StringArray& arguments)
{
    juce::StringArray words { KELVORA_PLUGIN_SWEEP_PROGRAM };
    words.addArray (arguments);

    GroupedChildProcess::Options options;
    options.priority = GroupedChildProcess::Priority::background;
    options.maxKeptOutputBytes = 1024 * 1024;
    GroupedChildProcess sweep (options);

    if (! sweep.start (words))
    {
        ADD_FAILURE() << "the sweep did not start";
        return {};
    }

    // A guard against a sweep that never ends, not a timing check: the
    // sweep bounds each plug-in itself.
    const auto limit = juce::Time::getMillisecondCounter() + 20u * 60u * 1000u;

    while (! sweep.hasEnded() && juce::Time::getMillisecondCounter() < limit)
        sweep.waitForOutput (200);

    if (! sweep.hasEnded())
    {
        sweep.killGroup();
        ADD_FAILURE() << "the sweep did not end:\n" << sweep.getOutput();
        return {};
    }

    const auto output = sweep.getOutput();
    EXPECT_EQ (sweep.getTerminatingSignal(), 0) << output;
    EXPECT_EQ (sweep.getExitCode(), 0) << output;
    return output;
}
} // namespace

TEST (PluginSweep, SampleOfRealPlugInsRunsOrIsRefusedWithAReasonAndNoneEndsTheEngine)
{
    {
        HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sweep-probe"));
        HOST_TEST_REQUIRE_LV2 (host)
    }

    juce::StringArray words { "--jobs", "2", "--batch", "6", "--every", "12" };

    for (const auto* kind : { "bandpass_iir", "comb_n", "delay_c", "revdelay", "allpass_l", "mvclpf1", "cs_phaser1",
                              "oss/lv2/xfade", "analogueOsc", "mididebug", "pitchScaleHQ" })
        words.addArray ({ "--include", kind });

    for (const auto& bundle : { brumoraBundle, arpBundle, testEffectBundle })
        words.addArray ({ "--vst3", bundle });

    const auto output = sweep (words);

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

TEST (PluginSweep, PlugInsOfFurtherDebianPackagesRunOrAreRefusedAndLetTheDeckThrough)
{
    // Kinds from Debian's further effect packages (the sweep's tuning half,
    // installed by scripts/install-deps.sh --bench): a mono EQ on a stereo
    // deck, a stereo EQ, a compressor with a side-chain input the chain
    // leaves silent, a pitch shifter with latency, one whose description
    // names a plug-in its library does not have, and a synth; with swh's
    // low-pass, whose cutoff is a fraction of the sample rate. The ones that
    // run let the sweep's tone (-13.5 dB RMS) through at their defaults.
    {
        HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sweep-probe"));
        HOST_TEST_REQUIRE_LV2 (host)

        for (const auto* uri : { "http://eq10q.sourceforge.net/eq/eq10qm", "http://distrho.sf.net/plugins/3BandEQ",
                                 "http://breakfastquay.com/rdf/lv2-rubberband#stereo" })
            if (! describe (host, "LV2", uri).has_value())
                GTEST_SKIP() << "eq10q, dpf-plugins-lv2 or rubberband-lv2 is not installed (scripts/install-deps.sh --bench installs them)";
    }

    juce::StringArray words { "--jobs", "2" };

    for (const auto* package : { "eq10q", "dpf-plugins-lv2", "rubberband-lv2", "swh-lv2" })
        words.addArray ({ "--package", package });

    for (const auto* kind : { "eq/eq10qm", "3BandEQ", "compressor_stereo_sc", "lv2-rubberband#stereo", "r3stereo", "Nekobi",
                              "swh-plugins/lowpass_iir" })
        words.addArray ({ "--only", kind });

    const auto output = sweep (words);

    const auto levelOf = [&] (const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("ran      " + name + " ["))
                return line.fromLastOccurrenceOf ("deck A at ", false, false).getFloatValue();

        ADD_FAILURE() << name << " did not run\n" << output;
        return 0.0f;
    };

    // The compressor stays below its threshold; the shifter's latency
    // delays the tone by a little of the half second measured.
    for (const auto* name : { "EQ10Q Mono", "3 Band EQ", "Glame Lowpass Filter", "CS10QS-SC", "Rubber Band Stereo Pitch Shifter" })
        EXPECT_NEAR (levelOf (name), -13.5f, 1.5f) << name;

    for (const auto* expected : { "refused  Rubber Band R3 Stereo Pitch Shifter", "refused  Nekobi" })
        EXPECT_TRUE (output.contains (expected)) << expected << "\n" << output;
}
