// Brumora as a host sees it: the built "Brumora.vst3" bundle loaded through
// JUCE's VST3 hosting, checked for its identity, for the sub it adds to
// audio sent through it, for the MIDI notes that tune it, and against the
// rules a strict plug-in validator applies.

#include "hosted/Vst3TestHost.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvora::hosted;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** A constant input: a steady envelope without a pitch of its own. */
void constantInput (juce::AudioBuffer<float>& audio, juce::MidiBuffer&, std::int64_t, juce::Random&)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (audio.getWritePointer (c), 0.25f, audio.getNumSamples());
}

/** A 140 Hz bass tone with three harmonics. */
void bassInput (juce::AudioBuffer<float>& audio, juce::MidiBuffer&, std::int64_t blockStart, juce::Random&)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = juce::MathConstants<double>::twoPi * 140.0 * (double) (blockStart + i) / rate;
        const auto v = 0.4f * (float) (std::sin (t) + 0.5 * std::sin (2 * t) + 0.3 * std::sin (3 * t));

        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.setSample (c, i, v);
    }
}

ProductShape brumoraShape (decltype (ProductShape::stimulus) stimulus = {})
{
    ProductShape shape;
    shape.inputChannels = 2;
    shape.outputChannels = 2;
    shape.acceptsMidi = true;
    shape.producesMidi = false;
    shape.editorWidth = 620;
    shape.editorHeight = 430;
    shape.maxOutputLevel = 0.98f;
    shape.stimulus = std::move (stimulus);
    return shape;
}

/** Plays @p numSamples of the shape's stimulus in host-sized blocks, with
    @p notes placed at their absolute positions. */
void play (HostedRun& run, std::int64_t numSamples, const std::vector<TimedMessage>& notes = {})
{
    const auto start = run.position;

    while (run.position < start + numSamples)
    {
        const auto n = (int) std::min ((std::int64_t) blockSize, start + numSamples - run.position);
        juce::MidiBuffer input;

        for (const auto& note : notes)
            if (note.position >= run.position - start && note.position < run.position - start + n)
                input.addEvent (note.message, (int) (note.position - (run.position - start)));

        run.processBlock (n, input, true);
    }
}

/** A run of @p plugin fed by @p stimulus that captures its output, prepared
    at 48 kHz for blocks of 512. */
std::unique_ptr<HostedRun> capturingRun (juce::AudioPluginInstance& plugin, decltype (ProductShape::stimulus) stimulus)
{
    auto run = std::make_unique<HostedRun> (plugin, brumoraShape (std::move (stimulus)));
    run->captureAudio = true;
    run->prepare (rate, blockSize);
    return run;
}

/** Frequency of the captured left output over its last half second. */
double tailFrequency (const HostedRun& run)
{
    const auto num = (int) rate / 2;
    return TestSignals::zeroCrossingFrequency (run.audioOut, 0, rate, run.audioOut.getNumSamples() - num, num);
}

class BrumoraHosted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = loadBundle (KELVORA_HOSTED_BUNDLE_PATH, rate, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    juce::AudioProcessorParameter* parameter (const juce::String& name)
    {
        for (auto* p : plugin->getParameters())
            if (p->getName (64) == name)
                return p;

        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }

    /** Sets a parameter the way a host automates it: by normalised value. */
    void set (const juce::String& name, float normalised)
    {
        if (auto* p = parameter (name))
            p->setValue (normalised);
    }

    /** Sub only, without harmonics: the output is a sine at the sub's pitch. */
    void cleanSub()
    {
        set ("Sub Only", 1.0f);
        set ("Harmonics", 0.0f);
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST (BrumoraBundle, DeclaresItsIdentity)
{
    const juce::File bundle (KELVORA_HOSTED_BUNDLE_PATH);
    EXPECT_EQ (bundle.getFileName(), "Brumora.vst3");
    const auto binary = bundle.getChildFile ("Contents/x86_64-linux/Brumora.so");
    EXPECT_TRUE (binary.existsAsFile());

    const auto types = describeBundle (bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);

    const auto& d = *types.getFirst();
    EXPECT_EQ (d.name, "Brumora");
    EXPECT_EQ (d.manufacturerName, "Kelvora");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (d.uniqueId, juceAudioModuleUniqueId ("Kelv", "Br01"));

    EXPECT_TRUE (checkExportsOnlyEntryPoints (binary));
}

TEST_F (BrumoraHosted, LoadsWithItsBusesAndParameters)
{
    EXPECT_EQ (plugin->getName(), "Brumora");
    EXPECT_TRUE (checkBusShape (*plugin, brumoraShape()));
    ASSERT_EQ (plugin->getBusCount (true), 1);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());

    juce::StringArray names;

    for (auto* p : plugin->getParameters())
        if (p->isAutomatable())
            names.add (p->getName (64));

    for (const auto* expected : { "Mode", "Tuning", "Lock Note", "Octave", "Sub Amount", "Dry Mix", "Harmonics",
                                  "Attack", "Release", "Limiter Ceiling", "Sub Only" })
        EXPECT_TRUE (names.contains (expected)) << expected;

    // The host's own bypass is the only automatable parameter the wrapper adds.
    EXPECT_EQ (names.size(), 12) << names.joinIntoString (", ").substring (0, 400).toStdString();
    EXPECT_NE (plugin->getBypassParameter(), nullptr);
}

TEST_F (BrumoraHosted, AudioThroughItGetsTheSub)
{
    // Locked A1 (the default) under a constant input, sub only: 55 Hz.
    cleanSub();
    auto locked = capturingRun (*plugin, constantInput);
    play (*locked, (std::int64_t) rate * 2);
    EXPECT_NEAR (tailFrequency (*locked), 55.0, 0.15);
    EXPECT_LE (TestSignals::peak (locked->audioOut), 0.82f + 1.0e-6f);
    EXPECT_TRUE (locked->problems.isEmpty()) << locked->problems.joinIntoString ("; ");
    locked->release();

    // Following the pitch of a 140 Hz bass.
    set ("Tuning", 0.0f);
    auto follow = capturingRun (*plugin, bassInput);
    play (*follow, (std::int64_t) rate * 2);
    EXPECT_NEAR (tailFrequency (*follow), 140.0, 0.7);
    follow->release();

    // No sub at all: the input passes scaled by "Dry Mix" (0.35).
    set ("Sub Only", 0.0f);
    set ("Sub Amount", 0.0f);
    auto dry = capturingRun (*plugin, bassInput);
    play (*dry, blockSize * 4);

    juce::AudioBuffer<float> input (2, blockSize * 4);
    juce::MidiBuffer none;
    juce::Random unused;
    bassInput (input, none, 0, unused);

    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_NEAR (dry->audioOut.getSample (1, i), 0.35f * input.getSample (1, i), 1.0e-6f) << i;

    dry->release();
}

TEST_F (BrumoraHosted, MidiNotesTuneItAndHold)
{
    cleanSub();
    set ("Tuning", 1.0f); // "MIDI Note"
    auto run = capturingRun (*plugin, bassInput);

    // E2 arrives and is released at once; the sub goes to 82.4 Hz and stays,
    // whatever the 140 Hz input does.
    play (*run, (std::int64_t) rate * 2,
          { { 100, juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100) }, { 600, juce::MidiMessage::noteOff (1, 40) } });
    EXPECT_NEAR (tailFrequency (*run), 82.41, 0.2);

    play (*run, (std::int64_t) rate * 2, { { 0, juce::MidiMessage::noteOn (2, 33, (juce::uint8) 60) } });
    EXPECT_NEAR (tailFrequency (*run), 55.0, 0.15);
    EXPECT_TRUE (run->problems.isEmpty()) << run->problems.joinIntoString ("; ");
    run->release();
}

TEST_F (BrumoraHosted, StateRestorationAsTheValidatorRunsIt)
{
    EXPECT_TRUE (checkStateRestoration (*plugin, brumoraShape()));
}

TEST_F (BrumoraHosted, PassesTheValidatorRules)
{
    EXPECT_TRUE (checkAllValidatorRules (*plugin, brumoraShape()));
}

TEST_F (BrumoraHosted, InstancesSideBySideKeepTheirOwnState)
{
    juce::String error;
    auto second = loadBundle (KELVORA_HOSTED_BUNDLE_PATH, rate, blockSize, error);
    ASSERT_NE (second, nullptr) << error;

    cleanSub();
    set ("Octave", 1.0f); // A3 (220 Hz) clamps to 160 Hz

    for (auto* p : second->getParameters())
        if (p->getName (64) == "Sub Only" || p->getName (64) == "Harmonics")
            p->setValue (p->getName (64) == "Sub Only" ? 1.0f : 0.0f);

    auto first = capturingRun (*plugin, constantInput);
    auto other = capturingRun (*second, constantInput);
    play (*first, (std::int64_t) rate * 2);
    play (*other, (std::int64_t) rate * 2);
    EXPECT_NEAR (tailFrequency (*first), 160.0, 0.4);
    EXPECT_NEAR (tailFrequency (*other), 55.0, 0.15);
    first->release();
    other->release();
}
