// The six insert chains with real plug-ins: loads by description and by
// identifier, what the audio measurably becomes, refusals and the
// load completion's rules.

#include "HostTestSupport.h"

#include "common/PlainProcessor.h"
#include "common/TestSignals.h"

#include <thread>

using namespace HostTest;

namespace
{
using HostGraphChains = DataFolderTest;

// The test rate and block size are passed to `prepare`, and the rate is also used to time the
// chain's fade and to measure tones.
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. If describing the bundle fails, the test is marked failed and the caller gets a
// default-constructed description instead of aborting.
juce::PluginDescription brumora (HostGraph& host)
{
    auto description = describe (host, "VST3", brumoraBundle);
    EXPECT_TRUE (description.has_value()) << "Brumora's bundle did not load: " << brumoraBundle;
    return description.value_or (juce::PluginDescription {});
}

// Compares one channel sample by sample with exact float equality, so any change at all, even
// rounding, counts as different. `b` must hold at least as many samples as `a`.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    return std::equal (a.getReadPointer (channel), a.getReadPointer (channel) + a.getNumSamples(),
                       b.getReadPointer (channel));
}
} // namespace

TEST_F (HostGraphChains, ChainNamesCoverTheSixChainsAndNothingElse)
{
    // Both ends include an index just outside the valid range (-1 and 6). Each is expected to fall
    // back to the generic "Plugin Chain" name.
    const std::pair<int, const char*> names[] = {
        { -1, "Plugin Chain" },
        { HostGraph::deckA, "Deck A Plugin Chain" },
        { HostGraph::deckB, "Deck B Plugin Chain" },
        { HostGraph::deckC, "Deck C Plugin Chain" },
        { HostGraph::deckD, "Deck D Plugin Chain" },
        { HostGraph::micVocal, "Mic/Vocal Plugin Chain" },
        { HostGraph::masterBus, "Master Plugin Chain" },
        { 6, "Plugin Chain" },
    };

    for (const auto& [chain, name] : names)
        EXPECT_EQ (HostGraph::chainName (chain), juce::String (name)) << chain;
}

TEST_F (HostGraphChains, UnpreparedAndEmptyChainsLeaveAudioUntouchedAndPrepareClampsItsFormat)
{
    HostGraph host (dataFolder);
    const auto input = TestSignals::noise (2, 300, 0.5f, 7);

    // Before any `prepare`, no chain reports itself ready.
    for (const auto& chain : host.chains)
        EXPECT_FALSE (chain.ready.load());

    auto runAll = [&]
    {
        // Runs from -1 through `numChains`, so both out-of-range indices are included. For every
        // index, valid or not, the audio must come back bit-identical.
        for (int chain = -1; chain <= HostGraph::numChains; ++chain)
        {
            auto buffer = input;
            runChain (host, chain, buffer, 300);
            EXPECT_TRUE (sameAudio (buffer, input, 0) && sameAudio (buffer, input, 1)) << chain;
        }
    };

    runAll();

    // Zero rate, zero block size and zero channels are clamped: the chains come up at 44100 Hz, a
    // block of 1 and one input channel.
    host.prepare (0.0, 0, 0);

    for (const auto& chain : host.chains)
    {
        EXPECT_TRUE (chain.ready.load());
        EXPECT_TRUE (chain.pluginNodes.isEmpty());
        EXPECT_EQ (chain.graph.getSampleRate(), 44100.0);
        EXPECT_EQ (chain.graph.getBlockSize(), 1);
        EXPECT_EQ (chain.graph.getTotalNumInputChannels(), 1);
    }

    runAll();

    // Asks for 12 channels but expects the chain's graph to have 8 outputs, so the channel count
    // is capped.
    host.prepare (rate, 256, 12);
    EXPECT_EQ (host.chains[0].graph.getTotalNumOutputChannels(), 8);
}

TEST_F (HostGraphChains, StatusLineNamesFormatsInRegistrationOrderAndCountsCachedAndLoadedPlugins)
{
    HostGraph host (dataFolder);
    // Formats are listed in the order they were registered, VST3 then LV2. "cached" counts
    // `knownPlugins`, while "loaded" counts plug-ins actually sitting in chains.
    host.prepare (rate, blockSize, 2);
    EXPECT_EQ (host.getStatusLine(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 0; loaded chain plugins: 0");

    const auto description = brumora (host);
    host.knownPlugins.addType (description);
    ASSERT_TRUE (load (host, HostGraph::deckA, description).ok);
    ASSERT_TRUE (load (host, HostGraph::masterBus, description).ok);

    EXPECT_EQ (host.getStatusLine(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 1; loaded chain plugins: 2");

    // Preparing again empties the chains but keeps the cache, so the counts go from 1 and 2 to 1
    // and 0.
    host.prepare (rate, blockSize, 2);
    EXPECT_EQ (host.getStatusLine(),
               "Standalone HostGraph ready; formats: VST3, LV2; cached plugins: 1; loaded chain plugins: 0");
}

TEST_F (HostGraphChains, MonoAmplifierLoadedByIdentifierHearsTheMeanOfTheChannelsAndIsHeardOnBoth)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 2);

    const auto amplifier = *describe (host, "LV2", amplifierUri);
    host.knownPlugins.addType (amplifier);

    // `LoadOutcome` is filled in as called, ok, message, calls. Adding one to `calls` each time
    // lets the test catch the completion being called a second time.
    LoadOutcome outcome;
    host.loadKnownPluginToChainAsync (HostGraph::deckA, amplifier.createIdentifierString(),
                                      [&] (bool ok, const juce::String& message)
                                      {
                                          outcome = { true, ok, message, outcome.calls + 1 };
                                      });
    // The completion must not have run before `loadKnownPluginToChainAsync` returned. It only runs
    // once the message loop is pumped.
    EXPECT_FALSE (outcome.called) << "a load completes on a later turn of the message loop";
    ASSERT_TRUE (pumpUntil ([&] { return outcome.called; }));
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.message, "Loaded Simple amplifier into Deck A Plugin Chain");

    ASSERT_NE (hosted (host, HostGraph::deckA), nullptr);
    ASSERT_TRUE (setParameter (*hosted (host, HostGraph::deckA), "Amps gain (dB)", -20.0f, -70.0f, 70.0f));

    // The tone on the left only: the mono effect hears the mean of both
    // channels (half the tone) and is heard on both.
    auto output = TestSignals::sine (2, 9600, 1000.0, rate, 0.5f);
    // After clearing the right channel, the mono amplifier hears (0.5 + 0) / 2 = 0.25. At -20 dB
    // that becomes 0.025 on both outputs, which is why 0.25 is the reference level below.
    output.clear (1, 0, output.getNumSamples());
    runChain (host, HostGraph::deckA, output, blockSize);

    // Measured once the chain has faded from dry to the effect.
    const auto fade = (int) std::lround (HostGraph::switchFadeSeconds * rate);

    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (gainDb (toneAmplitude (output, c, 1000.0, rate, 2 * fade, 9600 - 2 * fade), 0.25), -20.0, 0.2) << c;
    // Pumping further proves the completion is called exactly once, not repeated on later turns.
    pumpFor (20);
    EXPECT_EQ (outcome.calls, 1);
}

TEST_F (HostGraphChains, AnLv2EffectKeepsItsDeckOnTheAudioThreadAndWaitsForABlockThere)
{
    // JUCE's LV2 plug-ins share one work queue without a lock: a deck chain
    // holding one runs on the audio thread, and a chain fixed elsewhere for
    // a block takes a newly loaded one up only in a block that runs there.
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 2);

    // An empty deck chain may run on any thread. The mic/vocal and master chains are expected to
    // stay on the audio thread even when empty.
    for (const auto chain : { HostGraph::deckA, HostGraph::deckB })
        EXPECT_FALSE (host.keepOnAudioThread (chain)) << "an empty deck chain runs anywhere";
    for (const auto chain : { HostGraph::micVocal, HostGraph::masterBus })
        EXPECT_TRUE (host.keepOnAudioThread (chain));

    // Deck A's chain was fixed off the audio thread for this block.
    ASSERT_TRUE (load (host, HostGraph::deckA, *describe (host, "LV2", amplifierUri)).ok);
    ASSERT_TRUE (setParameter (*hosted (host, HostGraph::deckA), "Amps gain (dB)", -20.0f, -70.0f, 70.0f));
    const auto input = TestSignals::sine (2, blockSize, 1000.0, rate, 0.5f);
    auto block = input;
    juce::MidiBuffer midi;
    // This first block is expected to pass through untouched: the chain's thread was fixed before
    // the amplifier arrived, so the amplifier is not taken up in this block.
    host.processChain (HostGraph::deckA, block, midi);
    EXPECT_TRUE (sameAudio (block, input, 0)) << "taken up off the audio thread";

    // The next block runs it on the audio thread, and the effect comes in.
    EXPECT_TRUE (host.keepOnAudioThread (HostGraph::deckA));
    EXPECT_FALSE (host.keepOnAudioThread (HostGraph::deckB));
    auto output = TestSignals::sine (2, 9600, 1000.0, rate, 0.5f);
    runChain (host, HostGraph::deckA, output, blockSize);
    const auto fade = (int) std::lround (HostGraph::switchFadeSeconds * rate);
    // Both channels carry the tone at 0.5, so the mono mean is 0.5. That is the reference, and -20
    // dB is expected relative to it.
    EXPECT_NEAR (gainDb (toneAmplitude (output, 0, 1000.0, rate, 2 * fade, 9600 - 2 * fade), 0.5), -20.0, 0.2);

    // Cleared and released, the chain runs anywhere again.
    host.initialiseGraph (host.chains[(size_t) HostGraph::deckA]);
    runChain (host, HostGraph::deckA, output, blockSize);
    host.releaseRetiredPlugins();
    EXPECT_FALSE (host.keepOnAudioThread (HostGraph::deckA));
}

TEST_F (HostGraphChains, LowPassFilterPassesLowsAndCutsHighs)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 1);

    // The filter sits in the single-channel mic/vocal chain, with type 1 (low-pass) and a cutoff
    // of 1000 Hz set just below.
    ASSERT_TRUE (load (host, HostGraph::micVocal, *describe (host, "LV2", filterUri)).ok);
    auto& filter = *hosted (host, HostGraph::micVocal);
    ASSERT_TRUE (setParameter (filter, "Filter type (0=none, 1=LP, 2=HP, 3=BP, 4=BR, 5=AP)", 1.0f, 0.0f, 5.0f));
    ASSERT_TRUE (setParameter (filter, "Filter freq", 1000.0f, 0.0f, 6000.0f));

    auto gainAt = [&] (double frequency)
    {
        const auto input = TestSignals::sine (1, 24000, frequency, rate, 0.25f);
        auto output = input;
        runChain (host, HostGraph::micVocal, output, blockSize);
        // Measures the second half of the 24000 samples (12000 to 24000) so the filter has
        // settled. The level is judged against the 0.25 input.
        return gainDb (toneAmplitude (output, 0, frequency, rate, 12000, 12000), 0.25);
    };

    // This filter scales its whole output by its resonance setting, so the
    // response is judged relative to the pass band.
    const auto passBand = gainAt (100.0);
    EXPECT_NEAR (gainAt (200.0), passBand, 1.0);
    // 8000 Hz is three octaves above the 1000 Hz cutoff. It must come out at least 24 dB below the
    // pass band, which is 8 dB per octave on average.
    EXPECT_LT (gainAt (8000.0), passBand - 24.0);
}

TEST_F (HostGraphChains, StereoEffectGetsBothChannels)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 2);
    ASSERT_TRUE (load (host, HostGraph::masterBus, *describe (host, "LV2", stereoToMidSideUri)).ok);

    // Left 0.4, right 0.2 of one tone: the mid output (L + R) / 2 = 0.3 needs
    // both inputs; the side output is much smaller than either input.
    auto buffer = TestSignals::sine (2, 4800, 440.0, rate, 0.4f);
    // Halving the right channel gives left 0.4 and right 0.2. A mid output of (0.4 + 0.2) / 2 =
    // 0.3 can only come from both inputs.
    buffer.applyGain (1, 0, buffer.getNumSamples(), 0.5f);
    runChain (host, HostGraph::masterBus, buffer, 300);

    EXPECT_NEAR (toneAmplitude (buffer, 0, 440.0, rate), 0.3, 0.003);
    // The second output must carry some of the tone but stay well below either input. It is
    // bounded between 0.02 and 0.15.
    EXPECT_GT (toneAmplitude (buffer, 1, 440.0, rate), 0.02);
    EXPECT_LT (toneAmplitude (buffer, 1, 440.0, rate), 0.15);
}

TEST_F (HostGraphChains, LoadingIntoAnOccupiedChainReplacesItsPlugin)
{
    HostGraph host (dataFolder);
    HOST_TEST_REQUIRE_LV2 (host)
    host.prepare (rate, blockSize, 2);

    ASSERT_TRUE (load (host, HostGraph::masterBus, *describe (host, "LV2", amplifierUri)).ok);
    const auto second = load (host, HostGraph::masterBus, *describe (host, "LV2", inverterUri));
    EXPECT_TRUE (second.ok);
    EXPECT_TRUE (second.message.endsWith ("Master Plugin Chain")) << second.message;
    // Replacing leaves exactly one node in the master chain and one loaded plug-in across the
    // host.
    EXPECT_EQ (host.chains[HostGraph::masterBus].pluginNodes.size(), 1);
    EXPECT_EQ (host.getNumLoadedPlugins(), 1);

    // The inverter is mono: the same noise on both channels is what it hears.
    auto input = TestSignals::noise (2, 1000, 0.5f, 3);
    // With the same noise on both channels, the mono mean equals each channel. So after the fade
    // the inverter's output must equal the exact negation of every input sample.
    input.copyFrom (1, 0, input, 0, 0, input.getNumSamples());
    auto output = input;
    runChain (host, HostGraph::masterBus, output, blockSize);

    // Once the chain has faded from dry to the effect.
    for (int c = 0; c < 2; ++c)
        for (int i = (int) std::lround (HostGraph::switchFadeSeconds * rate); i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (c, i), -input.getSample (c, i)) << c << " " << i;
}

TEST_F (HostGraphChains, BrumoraRunsInADeckChain)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);
    const auto outcome = load (host, HostGraph::deckB, brumora (host));
    ASSERT_TRUE (outcome.ok) << outcome.message;
    EXPECT_EQ (outcome.message, "Loaded Brumora into Deck B Plugin Chain");

    // Brumora keeps 35 % of its input (its default dry mix) under the sub it adds.
    const auto input = TestSignals::sine (2, 24000, 220.0, rate, 0.5f);
    auto output = input;
    runChain (host, HostGraph::deckB, output, blockSize);

    EXPECT_TRUE (TestSignals::allFinite (output));
    // Dividing the 220 Hz level by the 0.5 input gives the fraction kept. It is expected within
    // 0.05 of 0.35.
    EXPECT_NEAR (toneAmplitude (output, 0, 220.0, rate, 12000, 12000) / 0.5, 0.35, 0.05);
}

TEST_F (HostGraphChains, MidiOnlyPluginIsRefusedAndTheChainKeepsWhatItHad)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);
    ASSERT_TRUE (load (host, HostGraph::deckC, brumora (host)).ok);

    const auto arp = describe (host, "VST3", arpBundle);
    ASSERT_TRUE (arp.has_value());
    // Loading a plug-in with no audio outputs into an occupied chain fails. Brumora, loaded
    // earlier, stays in Deck C.
    const auto outcome = load (host, HostGraph::deckC, *arp);

    EXPECT_FALSE (outcome.ok);
    EXPECT_EQ (outcome.message, "Kelvora Arp has no audio outputs");
    ASSERT_NE (hosted (host, HostGraph::deckC), nullptr);
    EXPECT_EQ (hosted (host, HostGraph::deckC)->getName(), "Brumora");
}

TEST_F (HostGraphChains, RejectedRequestsAnswerWithTheirReasonAndChangeNothing)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);
    const auto description = brumora (host);
    host.knownPlugins.addType (description);

    // Answered before the call returns.
    for (const auto& [chain, identifier, expected] : {
             // These three refusals come back before the call returns: out-of-range chains at both
             // ends, and an identifier `knownPlugins` does not hold.
             std::tuple { 6, description.createIdentifierString(), "Invalid plugin chain" },
             std::tuple { -1, description.createIdentifierString(), "Invalid plugin chain" },
             std::tuple { 0, juce::String ("VST3-Nothing-0-0"), "Invalid plugin selection" },
         })
    {
        LoadOutcome outcome;
        host.loadKnownPluginToChainAsync (chain, identifier, [&] (bool ok, const juce::String& message)
                                          { outcome = { true, ok, message, 1 }; });
        EXPECT_TRUE (outcome.called && ! outcome.ok) << expected;
        EXPECT_EQ (outcome.message, juce::String (expected));
    }

    // Answered on a later turn of the message loop.
    const auto fakeBundle = dataFolder.getChildFile ("Fake.vst3");
    ASSERT_TRUE (fakeBundle.createDirectory());

    // Each variant copies Brumora's description and breaks one field. An unknown format and a
    // missing bundle get the same message, and an empty bundle directory gets the VST3 loader's
    // own failure text.
    juce::PluginDescription unknownFormat = description, missingFile = description, notAPlugin = description;
    unknownFormat.pluginFormatName = "Nope";
    missingFile.fileOrIdentifier = dataFolder.getChildFile ("Missing.vst3").getFullPathName();
    notAPlugin.fileOrIdentifier = fakeBundle.getFullPathName();

    for (const auto& [request, expected] : {
             std::pair { unknownFormat, "No compatible plug-in format exists for this plug-in" },
             std::pair { missingFile, "No compatible plug-in format exists for this plug-in" },
             std::pair { notAPlugin, "Unable to load VST-3 plug-in file" },
         })
    {
        const auto outcome = load (host, HostGraph::deckA, request);
        EXPECT_TRUE (outcome.called && ! outcome.ok) << expected;
        EXPECT_EQ (outcome.message, juce::String (expected));
    }

    // None of the six refused requests left a plug-in in any chain.
    EXPECT_EQ (host.getNumLoadedPlugins(), 0);
}

TEST_F (HostGraphChains, SecondPrepareEmptiesEveryChain)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);
    const auto description = brumora (host);

    for (int chain = 0; chain < HostGraph::numChains; ++chain)
        ASSERT_TRUE (load (host, chain, description).ok);

    // Six successful loads, one per chain, give six loaded plug-ins.
    EXPECT_EQ (host.getNumLoadedPlugins(), 6);
    // Preparing at a new rate and block size drops all six. Each chain then passes a 1024-sample
    // tone through unchanged in blocks of 256.
    host.prepare (44100.0, 256, 2);
    EXPECT_EQ (host.getNumLoadedPlugins(), 0);

    const auto input = TestSignals::sine (2, 1024, 220.0, 44100.0, 0.5f);

    for (int chain = 0; chain < HostGraph::numChains; ++chain)
    {
        auto output = input;
        runChain (host, chain, output, 256);
        EXPECT_TRUE (sameAudio (output, input, 0) && sameAudio (output, input, 1)) << chain;
    }
}

TEST_F (HostGraphChains, DoneRunsAfterTheChainLockIsReleased)
{
    HostGraph host (dataFolder);
    host.prepare (rate, blockSize, 2);

    bool lockFreeInDone = false, called = false;
    // Inside the completion, a second thread tries the chain's lock. A recursive lock tried from
    // the message thread itself could succeed even while held, so the try must come from
    // elsewhere. When it succeeds, the lock is released again at once, and the thread is joined
    // before the completion returns.
    host.loadPluginToChainAsync (HostGraph::deckD, brumora (host), [&] (bool, const juce::String&)
    {
        // The audio thread's view: try the lock from another thread.
        std::thread audio ([&] { lockFreeInDone = host.chains[HostGraph::deckD].lock.tryEnter();
                                 if (lockFreeInDone) host.chains[HostGraph::deckD].lock.exit(); });
        audio.join();
        called = true;
    });

    ASSERT_TRUE (pumpUntil ([&] { return called; }));
    EXPECT_TRUE (lockFreeInDone);
}

TEST_F (HostGraphChains, LoadAnsweredAfterTheHostIsGoneCallsNothing)
{
    int calls = 0;

    {
        HostGraph host (dataFolder);
        host.prepare (rate, blockSize, 2);
        // The host is destroyed at the end of this block while the load is still pending. Pumping
        // for 200 afterwards must not reach the completion.
        host.loadPluginToChainAsync (HostGraph::deckA, brumora (host), [&] (bool, const juce::String&) { ++calls; });
    }

    pumpFor (200);
    EXPECT_EQ (calls, 0);
}

namespace
{
/** A hosted plug-in that counts its own deletion. */
struct CountedInstance : TestProcessors::PlainProcessor<juce::AudioPluginInstance>
{
    // Stereo in and out. `deletions` refers to a counter owned by the test, which must outlive
    // every instance.
    explicit CountedInstance (int& deletionsIn)
        : PlainProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                           .withOutput ("Out", juce::AudioChannelSet::stereo())),
          deletions (deletionsIn) {}
    ~CountedInstance() override { ++deletions; }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = "Counted"; }
    const juce::String getName() const override { return "Counted"; }

    int& deletions;
};

/** A format that creates its instances asynchronously and finishes only when
    the test says so, as a format that must not block the message thread does. */
struct DeferredFormat : juce::AudioPluginFormat
{
    // `pending` refers to the test's callback slot. The format stores each creation callback there
    // and never calls it itself.
    explicit DeferredFormat (PluginCreationCallback& pendingIn) : pending (pendingIn) {}

    juce::String getName() const override { return "Deferred"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    // Returning true makes the format manager take its asynchronous creation path, which ends in
    // the callback stored below.
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return true; }
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        // The callback is kept, not called, so the instance arrives only when the test calls
        // `pending`.
        pending = std::move (callback);
    }

    PluginCreationCallback& pending;
};
} // namespace

TEST_F (HostGraphChains, InstanceFinishedAfterTheHostIsGoneIsDeletedAndNobodyIsTold)
{
    juce::AudioPluginFormat::PluginCreationCallback pending;
    int deletions = 0, calls = 0;

    juce::PluginDescription description;
    description.name = "Counted";
    description.pluginFormatName = "Deferred";
    description.fileOrIdentifier = "counted";

    {
        HostGraph host (dataFolder);
        // The format manager takes ownership of the raw pointer, so the host deletes the format
        // when it is destroyed.
        host.pluginFormatManager.addFormat (new DeferredFormat (pending));
        host.prepare (rate, blockSize, 2);

        // While the host lives, the same path installs the instance.
        auto loadOnce = [&]
        {
            host.loadPluginToChainAsync (HostGraph::deckA, description, [&] (bool, const juce::String&) { ++calls; });
            // Waits until the format has stored a creation callback, which means the load has
            // reached the point of creating the instance.
            return pumpUntil ([&] { return pending != nullptr; });
        };

        ASSERT_TRUE (loadOnce());
        // `std::exchange` empties `pending` before calling it. The next `loadOnce` then waits for
        // a fresh callback rather than seeing this one. The empty string is the error text.
        std::exchange (pending, nullptr) (std::make_unique<CountedInstance> (deletions), {});
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (host.getNumLoadedPlugins(), 1);

        // A second load is left unfinished when the host goes out of scope.
        ASSERT_TRUE (loadOnce());
    }

    // Only the installed first instance has been deleted so far, together with the host.
    EXPECT_EQ (deletions, 1) << "the host took its installed instance with it";
    // Finishing the stale creation after the host is gone deletes the new instance (count 2) and
    // leaves `calls` at 1, so no completion runs.
    pending (std::make_unique<CountedInstance> (deletions), {});
    EXPECT_EQ (deletions, 2);
    EXPECT_EQ (calls, 1);
}
