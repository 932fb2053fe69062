#pragma once

/*  A small headless VST3 host for tests: loads a built bundle through JUCE's
    VST3PluginFormat, runs it block by block the way a host does, and offers
    the checks a strict third-party plug-in validator performs. Nothing in it
    knows a particular product; what differs between products is passed in a
    ProductShape.

    Typical use in a product's hosted test (see kelvora_add_hosted_test in
    tests/hosted/CMakeLists.txt, which defines KELVORA_HOSTED_BUNDLE_PATH):

        juce::String error;
        auto plugin = kelvora::hosted::loadBundle (KELVORA_HOSTED_BUNDLE_PATH, 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;

        kelvora::hosted::ProductShape shape;
        shape.inputChannels = 2;            // main input bus (0: none)
        shape.outputChannels = 2;           // main output bus (0: none)
        shape.acceptsMidi = true;           // the stimulus sends notes
        shape.producesMidi = false;         // MIDI output is checked when true
        shape.editorWidth = 620;            // expected editor size (0: not checked)
        shape.editorHeight = 430;

        EXPECT_TRUE (kelvora::hosted::checkBusShape (*plugin, shape));
        EXPECT_TRUE (kelvora::hosted::checkAllValidatorRules (*plugin, shape));

    For product-specific checks, HostedRun renders through the instance with
    a controllable play head and collects output audio and MIDI with absolute
    sample positions:

        kelvora::hosted::HostedRun run (*plugin, shape);
        run.playHead.bpm = 120.0;           // std::nullopt: no tempo reported
        run.prepare (48000.0, 256);
        run.render (48000, 256, { { 0, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) } });
        // run.midiOut: every output event with its absolute sample position
        // run.audioOut: the output audio (when run.captureAudio is true)
        // run.problems: anything a block check found (empty when all is well)
        run.release();

    Every check returns a testing::AssertionResult: use it in EXPECT_TRUE.
    Each check prepares the plug-in itself and leaves it released. All calls
    run on the test's (message) thread, as a host's would.
*/

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvora::hosted
{
/** What a product looks like from the host. */
struct ProductShape
{
    int inputChannels = 0;      ///< channels of the main input bus (0: no input bus)
    int outputChannels = 0;     ///< channels of the main output bus (0: no output bus)
    bool acceptsMidi = false;   ///< the stimulus sends notes into it
    bool producesMidi = false;  ///< MIDI output is expected (and checked)
    int editorWidth = 0;        ///< expected editor width in pixels (0: not checked)
    int editorHeight = 0;       ///< expected editor height in pixels (0: not checked)
    float maxOutputLevel = 4.0f; ///< largest output sample magnitude allowed (linear)

    /** Replaces the built-in stimulus when set: fill the block's input audio
        and MIDI. @p blockStart is the absolute sample position of the block. */
    std::function<void (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi,
                        std::int64_t blockStart, juce::Random& random)> stimulus;
};

/** A MIDI message at an absolute sample position of a run. */
struct TimedMessage
{
    std::int64_t position = 0;  ///< samples from the start of the run
    juce::MidiMessage message;
};

/** A play head with a settable tempo that moves on as the host processes. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    std::optional<double> bpm;    ///< tempo reported; nullopt reports none
    std::int64_t timeInSamples = 0;
    double sampleRate = 44100.0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override;
};

/** Every plug-in class a bundle declares (empty when it cannot be loaded). */
juce::OwnedArray<juce::PluginDescription> describeBundle (const juce::String& bundlePath);

/** Loads the first plug-in class of a VST3 bundle.
    @returns the instance, or nullptr with the reason in @p error */
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::String& bundlePath,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);

/** The uniqueId JUCE's VST3 host reports for a plug-in whose audio module
    class ID follows JUCE's scheme: ABCDEF01, 9182FAEB, then the four-letter
    manufacturer and plug-in codes (e.g. "Kelv", "Arp1"). */
int juceAudioModuleUniqueId (const char* manufacturerCode, const char* pluginCode);

/** Runs a hosted instance block by block, feeding input and collecting
    output, and checks every block as a strict host would: audio finite and
    within the product's level, MIDI events inside the block. */
class HostedRun
{
public:
    HostedRun (juce::AudioPluginInstance& instance, ProductShape shape);
    ~HostedRun();

    /** prepareToPlay on the instance; the output buffers are sized for
        @p maxBlockSize. The play head's rate follows. */
    void prepare (double sampleRate, int maxBlockSize);

    /** releaseResources on the instance. */
    void release();

    /** Processes one block of @p numSamples (at most the prepared size) with
        the given input events (positions relative to the block). When
        @p useStimulus is true the product's stimulus adds audio and MIDI;
        the built-in one plays a 110 Hz sine at half scale into every input
        channel and, for a MIDI product, presses and releases up to four
        channel-1 notes at random positions (now and then one stamped one
        past the end of the block). */
    void processBlock (int numSamples, const juce::MidiBuffer& input = {}, bool useStimulus = false);

    /** Processes @p numSamples in blocks of @p blockSize, placing each input
        event (absolute position) into the block that contains it. */
    void render (std::int64_t numSamples, int blockSize, const std::vector<TimedMessage>& input = {});

    /** Sets every automatable parameter of the instance (or, with
        @p fraction below 1, that share of them) to a random normalised
        value; the host's bypass is included when @p withBypass is true. */
    void randomiseParameters (float fraction = 1.0f, bool withBypass = true);

    TestPlayHead playHead;
    bool attachPlayHead = true;          ///< false: the instance gets no play head at all
    juce::Random random { 0x4b656c76 };
    bool captureAudio = false;           ///< append every output block to audioOut
    std::int64_t position = 0;           ///< absolute sample position of the next block
    std::vector<TimedMessage> midiOut;   ///< every output event with its absolute position
    juce::AudioBuffer<float> audioOut;   ///< output audio (main output channels) when captured
    juce::StringArray problems;          ///< what the block checks found

    /** Heap allocations (operator new and the malloc family) made on the
        calling thread inside the instance's processBlock since the run
        started: the plug-in's and JUCE's VST3 wrapper and host code's alike.
        Reset it after a warm-up to judge steady-state processing. */
    std::size_t processAllocations = 0;

private:
    void checkBlock (const juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi, int numSamples);

    juce::AudioPluginInstance& instance;
    ProductShape shape;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    double sineCyclePosition = 0.0;
    std::vector<int> stimulusNotes;
};

//==============================================================================
/** The instance's main buses and MIDI flags match the shape. */
testing::AssertionResult checkBusShape (juce::AudioPluginInstance&, const ProductShape&);

/** State round trips: a saved state, restored after every parameter was
    changed, brings every parameter back and saves to the same bytes; a
    state restored twice gives the same result; garbage state data is
    ignored without harm. */
testing::AssertionResult checkStateRoundTrip (juce::AudioPluginInstance&, const ProductShape&);

/** The strict validator's "Plugin state restoration" at its random seeds
    1, 3 and 5: every automatable parameter set to a random, unsnapped
    normalised value through the host, the state saved, other random values
    set, the state restored; every parameter must read back, through the
    host, exactly the normalised value it had when the state was saved (the
    validator allows 0.1). */
testing::AssertionResult checkStateRestoration (juce::AudioPluginInstance&, const ProductShape&);

/** Every parameter set to random values between blocks of random sizes, and
    from a second thread while the host processes. */
testing::AssertionResult checkRandomParametersWhileProcessing (juce::AudioPluginInstance&, const ProductShape&);

/** Sample rates 22050..192000 Hz crossed with block sizes 1..4096, with
    shorter blocks than prepared mixed in. */
testing::AssertionResult checkSampleRatesAndBlockSizes (juce::AudioPluginInstance&, const ProductShape&);

/** Prepare and release repeated, with changing rates and sizes, including
    a prepare without a release in between. */
testing::AssertionResult checkRepeatedPrepareRelease (juce::AudioPluginInstance&, const ProductShape&);

/** The editor opened on the desktop and closed again, several times; its
    size is checked when the shape gives one. */
testing::AssertionResult checkEditorOpenClose (juce::AudioPluginInstance&, const ProductShape&);

/** Processing when the host gives no play head at all. */
testing::AssertionResult checkProcessingWithoutPlayHead (juce::AudioPluginInstance&, const ProductShape&);

/** The bundle's Linux binary exports the three VST3 entry points
    (GetPluginFactory, ModuleEntry, ModuleExit) and none of the JUCE copy
    linked into it. */
testing::AssertionResult checkExportsOnlyEntryPoints (const juce::File& moduleBinary);

/** All of the above in turn; stops at the first failure. */
testing::AssertionResult checkAllValidatorRules (juce::AudioPluginInstance&, const ProductShape&);
} // namespace kelvora::hosted
