// Every hosted plug-in is served what it needs: a buffer for each channel
// of its buses (the chain's audio on its main input, silence on side-chain
// and modulation inputs), its main output mapped back onto the chain's
// channels, refusal with the reason when a chain cannot serve it, and
// LV2 plug-ins activated before any cleanup and given a buffer for every
// port JUCE leaves unconnected.

#include "HostTestSupport.h"

#include "common/PlainProcessor.h"
#include "common/TestSignals.h"
#include "services/plugins/ChainChannelMap.h"
#include "shared/Lv2InstanceGuard.h"

using namespace HostTest;

namespace
{
using Set = juce::AudioChannelSet;

/** Input and output buses of a probe, in bus order. */
struct Layout
{
    std::vector<Set> inputs, outputs;
};

/** A plug-in with fixed buses that records the first sample of each
    channel it is given and puts out 0.1 on its first output channel, 0.2
    on its second and so on. */
struct BusProbe : TestProcessors::PlainProcessor<juce::AudioProcessor>
{
    explicit BusProbe (const Layout& layout) : PlainProcessor (propertiesOf (layout)), declared (getBusesLayout()) {}

    bool isBusesLayoutSupported (const BusesLayout& layout) const override { return layout == declared; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        heard.clear();

        for (int c = 0; c < getTotalNumInputChannels(); ++c)
            heard.push_back (buffer.getReadPointer (c)[0]);

        for (int c = 0; c < getTotalNumOutputChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f * (float) (c + 1), buffer.getNumSamples());
    }

    static BusesProperties propertiesOf (const Layout& layout)
    {
        BusesProperties properties;
        int index = 0;

        for (const auto& set : layout.inputs)
            properties = properties.withInput ("In " + juce::String (index++), set);

        for (const auto& set : layout.outputs)
            properties = properties.withOutput ("Out " + juce::String (index++), set);

        return properties;
    }

    const BusesLayout declared;
    std::vector<float> heard;
};
} // namespace

TEST (ServedPlugins, EveryBusChannelGetsABufferAndTheMainOutputIsMappedOntoTheChain)
{
    // The chain plays 0.4 on its first channel and 0.2 on its second (a
    // mono chain: 0.4 only).
    struct Case
    {
        const char* what;
        int chainChannels;
        Layout layout;
        std::vector<float> heard, chainAfter;
    };

    const Case cases[] = {
        { "mono effect on a stereo deck: hears the mean, heard on both", 2,
          Layout { { Set::mono() }, { Set::mono() } }, { 0.3f }, { 0.1f, 0.1f } },
        { "stereo effect with a stereo side-chain: the side-chain is silent", 2,
          Layout { { Set::stereo(), Set::stereo() }, { Set::stereo() } }, { 0.4f, 0.2f, 0.0f, 0.0f }, { 0.1f, 0.2f } },
        { "mono in, stereo out: the mean in, both outputs out", 2,
          Layout { { Set::mono() }, { Set::stereo() } }, { 0.3f }, { 0.1f, 0.2f } },
        { "extra outputs beyond the main ones are dropped", 2,
          Layout { { Set::stereo() }, { Set::stereo(), Set::mono() } }, { 0.4f, 0.2f }, { 0.1f, 0.2f } },
        { "four discrete inputs (two pairs) on a stereo deck: the second pair is silent", 2,
          Layout { { Set::discreteChannels (4) }, { Set::stereo() } }, { 0.4f, 0.2f, 0.0f, 0.0f }, { 0.1f, 0.2f } },
        { "stereo effect on the mono microphone: both inputs hear it, the mean comes back", 1,
          Layout { { Set::stereo() }, { Set::stereo() } }, { 0.4f, 0.4f }, { 0.15f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BusProbe probe (c.layout);
        EXPECT_EQ (ChainChannelMap::arrangeBuses (probe, c.chainChannels), juce::String());
        const ChainChannelMap map (probe, c.chainChannels);

        juce::AudioBuffer<float> chain (c.chainChannels, 16), work (map.getNumPluginChannels(), 16);
        chain.clear();
        work.clear();
        juce::FloatVectorOperations::fill (chain.getWritePointer (0), 0.4f, 16);

        if (c.chainChannels > 1)
            juce::FloatVectorOperations::fill (chain.getWritePointer (1), 0.2f, 16);

        // Stale values in the plug-in's buffer must not reach it.
        for (int ch = 0; ch < work.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (work.getWritePointer (ch), 9.0f, 16);

        ASSERT_GE (map.getNumPluginChannels(), juce::jmax (probe.getTotalNumInputChannels(), probe.getTotalNumOutputChannels()));
        map.fillInputs (chain, c.chainChannels, 0, 16, work);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), map.getNumPluginChannels(), 16);
        probe.processBlock (block, midi);
        map.writeOutputs (work, chain.getArrayOfWritePointers(), c.chainChannels, 0, 16);

        ASSERT_EQ (probe.heard.size(), c.heard.size());

        for (size_t i = 0; i < c.heard.size(); ++i)
            EXPECT_FLOAT_EQ (probe.heard[i], c.heard[i]) << "input " << i;

        for (int ch = 0; ch < c.chainChannels; ++ch)
        {
            EXPECT_FLOAT_EQ (chain.getSample (ch, 15), c.chainAfter[(size_t) ch]) << "chain channel " << ch;
            EXPECT_TRUE (map.takesOutput (ch));
            EXPECT_FLOAT_EQ (map.outputFor (work, ch, 3), c.chainAfter[(size_t) ch]) << "chain channel " << ch;
        }
    }
}

TEST (ServedPlugins, APlugInAChainCannotServeIsRefusedWithTheReason)
{
    const std::pair<Layout, const char*> cases[] = {
        { Layout { {}, { Set::stereo() } }, " takes no audio input, so it has nothing to process in a chain" },
        { Layout { { Set::stereo() }, {} }, " has no audio outputs" },
        { Layout { { Set::discreteChannels (65) }, { Set::stereo() } }, " has 65 audio channels; a chain serves at most 64" },
    };

    for (const auto& [layout, reason] : cases)
    {
        BusProbe probe (layout);
        EXPECT_EQ (ChainChannelMap::arrangeBuses (probe, 2), juce::String (reason));
    }

    // Through the host: refused with the plug-in's name, the chain keeps what it had.
    HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("served-refusal"));
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (48000.0, 512, 2);
    ASSERT_TRUE (load (host, HostGraph::deckB, *describe (host, "LV2", amplifierUri)).ok);

    const auto oscillator = describe (host, "LV2", "http://plugin.org.uk/swh-plugins/analogueOsc");
    ASSERT_TRUE (oscillator.has_value());
    const auto outcome = load (host, HostGraph::deckB, *oscillator);
    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Analogue Oscillator takes no audio input, so it has nothing to process in a chain");
    ASSERT_NE (hosted (host, HostGraph::deckB), nullptr);
    EXPECT_EQ (hosted (host, HostGraph::deckB)->getName(), "Simple amplifier");
}

TEST (ServedPlugins, AnLv2PlugInThatFreesInCleanupWhatActivateMadeIsActivatedBeforeItsFirstCleanup)
{
    // JUCE's LV2 hosting throws the first instance away unactivated when the
    // plug-in is first prepared; swh's IIR filters crashed there.
    HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("served-guard"));
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (48000.0, 512, 2);

    const auto liveBefore = Lv2InstanceGuard::liveInstances();
    const auto unactivatedBefore = Lv2InstanceGuard::cleanupsWithoutActivation();

    for (const auto* uri : { "http://plugin.org.uk/swh-plugins/bandpass_iir", "http://plugin.org.uk/swh-plugins/comb_n",
                             "http://plugin.org.uk/swh-plugins/delay_c" })
    {
        SCOPED_TRACE (uri);
        const auto description = describe (host, "LV2", uri);
        ASSERT_TRUE (description.has_value());
        ASSERT_TRUE (load (host, HostGraph::masterBus, *description).ok);

        auto buffer = TestSignals::sine (2, 4800, 440.0, 48000.0, 0.3f);
        runChain (host, HostGraph::masterBus, buffer, 512);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    EXPECT_GE (Lv2InstanceGuard::cleanupsWithoutActivation(), unactivatedBefore + 3);

    // Cleared, every instance is gone again.
    host.initialiseGraph (host.chains[(size_t) HostGraph::masterBus]);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    runChain (host, HostGraph::masterBus, buffer, 512);
    ASSERT_TRUE (pumpUntil ([&] { return host.releaseRetiredPlugins() == 0; }));
    EXPECT_EQ (Lv2InstanceGuard::liveInstances(), liveBefore);
}

TEST (ServedPlugins, AFilterWithControlVoltageInputsRunsOnSilentModulationAndFilters)
{
    // fomp's Moog low-pass has three control-voltage inputs that JUCE never
    // connects; they get silence, and the filter does its job.
    HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("served-cv"));
    HOST_TEST_REQUIRE_LV2 (host)

    const auto moog = describe (host, "LV2", "http://drobilla.net/plugins/fomp/mvclpf1");

    if (! moog.has_value())
        GTEST_SKIP() << "fomp is not installed (scripts/install-deps.sh installs it)";

    constexpr double rate = 48000.0;
    host.prepare (rate, 512, 2);
    const auto servedBefore = Lv2InstanceGuard::portsServed();
    ASSERT_TRUE (load (host, HostGraph::deckC, *moog).ok);

    auto gainAt = [&] (double frequency)
    {
        auto buffer = TestSignals::sine (2, 24000, frequency, rate, 0.25f);
        runChain (host, HostGraph::deckC, buffer, 512);
        return gainDb (toneAmplitude (buffer, 0, frequency, rate, 12000, 12000), 0.25);
    };

    const auto low = gainAt (60.0);
    const auto high = gainAt (8000.0);
    EXPECT_GT (low, -12.0);
    EXPECT_LT (high, low - 30.0);
    EXPECT_GT (Lv2InstanceGuard::portsServed(), servedBefore);
}

TEST (ServedPlugins, AControlGivenInFractionsOfTheSampleRateMeansHertzAtEveryRate)
{
    // swh's Glame low-pass takes its cutoff as a fraction of the sample rate
    // (lv2:sampleRate). JUCE hands the plug-in the fraction itself: a cutoff
    // below 1 Hz that silenced the deck. Set to 1 kHz, it passes 200 Hz and
    // cuts 8 kHz, whatever the rate.
    HostGraph host (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("served-rate"));
    HOST_TEST_REQUIRE_LV2 (host)

    const auto lowpass = describe (host, "LV2", "http://plugin.org.uk/swh-plugins/lowpass_iir");
    ASSERT_TRUE (lowpass.has_value());

    for (const auto rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        host.prepare (rate, 512, 2);
        ASSERT_TRUE (load (host, HostGraph::deckA, *lowpass).ok);
        ASSERT_TRUE (setParameter (*hosted (host, HostGraph::deckA), "Cutoff Frequency", (float) (1000.0 / rate), 0.0001f, 0.45f));

        auto gainAt = [&] (double frequency)
        {
            const auto length = (int) rate / 2;
            auto buffer = TestSignals::sine (2, length, frequency, rate, 0.25f);
            runChain (host, HostGraph::deckA, buffer, 512);
            return gainDb (toneAmplitude (buffer, 0, frequency, rate, length / 2, length / 2), 0.25);
        };

        EXPECT_NEAR (gainAt (200.0), 0.0, 1.0);
        EXPECT_LT (gainAt (8000.0), -30.0);
    }
}
