// The processor's identity, parameters, bus rule, preparation and state.

#include "VirelChainTestHelpers.h"
#include "common/StateRestoreChecks.h"

#include <gtest/gtest.h>

using namespace VirelTest;
using Set = juce::AudioChannelSet;

TEST (VirelProcessor, IdentityBusesAndFreshState)
{
    VirelChainAudioProcessor p;
    EXPECT_EQ (p.getName(), "Kelvora Virel Chain");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.75, false, false, false }));

    // There is exactly one input and one output bus, and both default to stereo.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());

    // Meters read zero until audio has been processed.
    for (auto v : meterValues (p))
        EXPECT_EQ (v, 0.0f);

    // Before prepareToPlay the modules hold their defaults: unity gains, a 44100 Hz rate and delay
    // lines that are not yet allocated.
    EXPECT_EQ (p.controlModule.gain, 1.0f);
    EXPECT_EQ (p.finishModule.limiterGain, 1.0f);
    EXPECT_DOUBLE_EQ (p.cleanModule.sampleRate, 44100.0);
    EXPECT_DOUBLE_EQ (p.spaceModule.sampleRate, 44100.0);
    EXPECT_TRUE (p.widthModule.delayLeft.empty());
    EXPECT_TRUE (p.spaceModule.lineA.empty());
}

TEST (VirelProcessor, ParameterLayout)
{
    VirelChainAudioProcessor p;

    struct Row { const char* id; const char* name; float min, max, step, def; };
    const Row rows[] = {
        { "input", "Input", -18.0f, 18.0f, 0.01f, 0.0f },
        { "output", "Output", -18.0f, 12.0f, 0.01f, 0.0f },
        { "clean", "Clean", 0.0f, 1.0f, 0.001f, 0.55f },
        { "tune", "Tune", 0.0f, 1.0f, 0.001f, 0.0f },
        { "control", "Control", 0.0f, 1.0f, 0.001f, 0.58f },
        { "tone", "Tone", 0.0f, 1.0f, 0.001f, 0.52f },
        { "air", "Air", 0.0f, 1.0f, 0.001f, 0.42f },
        { "smooth", "Smooth", 0.0f, 1.0f, 0.001f, 0.44f },
        { "glow", "Glow", 0.0f, 1.0f, 0.001f, 0.32f },
        { "width", "Width", 0.0f, 1.0f, 0.001f, 0.25f },
        { "space", "Space", 0.0f, 1.0f, 0.001f, 0.22f },
        { "virel", "Virel", 0.0f, 1.0f, 0.001f, 0.5f },
    };

    const auto& all = p.getParameters();
    // There are thirteen host parameters in this order: the style choice at index 0, then the
    // twelve floats in row order. The editor's gesture test relies on these indices.
    ASSERT_EQ (all.size(), 13);

    auto* style = dynamic_cast<juce::AudioParameterChoice*> (all[0]);
    ASSERT_NE (style, nullptr);
    EXPECT_EQ (style->getParameterID(), "style");
    EXPECT_EQ (style->getName (64), "Vocal Style");
    EXPECT_EQ (style->getIndex(), 0);
    EXPECT_EQ (style->choices, juce::StringArray ({ "Modern Rap", "R&B", "Pop", "Persian/World Pop", "Indie",
                                                    "Podcast/Spoken", "Background", "Hook", "Demo Rescue", "Live" }));
    EXPECT_EQ (style->getVersionHint(), 0);

    for (int i = 0; i < 12; ++i)
    {
        const auto& r = rows[i];
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (all[i + 1]);
        ASSERT_NE (f, nullptr) << r.id;
        EXPECT_EQ (f->getParameterID(), r.id);
        EXPECT_EQ (f->getName (64), r.name);
        EXPECT_EQ (f->getLabel(), juce::String()) << r.id;
        EXPECT_EQ (f->getVersionHint(), 0) << r.id;
        EXPECT_FLOAT_EQ (f->range.start, r.min) << r.id;
        EXPECT_FLOAT_EQ (f->range.end, r.max) << r.id;
        EXPECT_FLOAT_EQ (f->range.interval, r.step) << r.id;
        // A skew of 1 means each range maps linearly to its normalised value.
        EXPECT_FLOAT_EQ (f->range.skew, 1.0f) << r.id;
        EXPECT_FLOAT_EQ (f->get(), r.def) << r.id;
    }
}

TEST (VirelProcessor, BusLayoutRule)
{
    VirelChainAudioProcessor p;
    struct Case { const char* name; juce::AudioProcessor::BusesLayout l; bool supported; };
    // Only layouts whose input and output are the same mono or stereo set are supported.
    // Mismatched, disabled, missing or quad buses are rejected.
    const Case cases[] = {
        { "mono to mono", layout ({ Set::mono() }, { Set::mono() }), true },
        { "stereo to stereo", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono to stereo", layout ({ Set::mono() }, { Set::stereo() }), false },
        { "stereo to mono", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "disabled input", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "quad to quad", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), false },
        { "mono in, no output bus", layout ({ Set::mono() }, {}), false },
        { "disabled in and out", layout ({ Set::disabled() }, { Set::disabled() }), false },
        { "no buses", layout ({}, {}), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.supported) << c.name;
}

TEST (VirelProcessor, PrepareSizesDelayLinesAndResetsStages)
{
    struct Case { double rate; int block; double usedRate; size_t widthLength; size_t spaceLength; };
    // Width lines hold block + 40 ms + 8 samples and space lines hold block + 0.75 s + 8 samples
    // at the rate used. For example, 44100 Hz with block 0 gives 0 + 1764 + 8 = 1772 and 0 + 33075
    // + 8 = 33083.
    const Case cases[] = {
        { 48000.0, 512, 48000.0, 2440, 36520 },   // 512 + 1920 + 8, 512 + 36000 + 8
        { 1000.0, 16, 1000.0, 128, 1024 },        // below both minimum spans
        { 0.0, 512, 44100.0, 2284, 33595 },       // a rate that is not positive counts as 44100 Hz
        { -48000.0, 64, 44100.0, 1836, 33147 },
        { std::nan (""), 64, 44100.0, 1836, 33147 },
        { 44100.0, 0, 44100.0, 1772, 33083 },
    };

    for (const auto& c : cases)
    {
        // Each case uses a fresh processor, so earlier cases leave no state behind.
        VirelChainAudioProcessor p;

        // Leave some state behind first, so the reset shows.
        prepare (p, 48000.0, 256);
        auto noise = juce::AudioBuffer<float> (2, 1024);
        noise.clear();
        noise.setSample (0, 0, 1.0f);
        noise.setSample (1, 3, -1.0f);
        render (p, noise, 256);
        const auto metersBefore = meterValues (p);

        // prepareToPlay is called directly here, without setRateAndBufferSizeDetails, so the test
        // sees only how preparation itself handles the rate.
        p.prepareToPlay (c.rate, c.block);
        const auto label = juce::String (c.rate) + " Hz / " + juce::String (c.block);

        // All nine stage modules must receive the same sanitised rate.
        for (auto rate : { p.cleanModule.sampleRate, p.tuneModule.sampleRate, p.controlModule.sampleRate,
                           p.toneModule.sampleRate, p.deEsserModule.sampleRate, p.colorModule.sampleRate,
                           p.widthModule.sampleRate, p.spaceModule.sampleRate, p.finishModule.sampleRate })
            EXPECT_DOUBLE_EQ (rate, c.usedRate) << label;

        EXPECT_EQ (p.widthModule.delayLeft.size(), c.widthLength) << label;
        EXPECT_EQ (p.widthModule.delayRight.size(), c.widthLength) << label;
        EXPECT_EQ (p.spaceModule.lineA.size(), c.spaceLength) << label;
        EXPECT_EQ (p.spaceModule.lineB.size(), c.spaceLength) << label;

        const auto isZero = [] (float v) { return v == 0.0f; };
        // The lines must be zeroed, not merely resized, and the write positions rewound.
        EXPECT_TRUE (std::all_of (p.spaceModule.lineA.begin(), p.spaceModule.lineA.end(), isZero)) << label;
        EXPECT_TRUE (std::all_of (p.widthModule.delayLeft.begin(), p.widthModule.delayLeft.end(), isZero)) << label;
        EXPECT_EQ (p.widthModule.writePos, 0);
        EXPECT_EQ (p.spaceModule.writePos, 0);

        // Envelopes and filter states return to zero and gains return to unity.
        EXPECT_EQ (p.cleanModule.envelope, 0.0f);
        EXPECT_EQ (p.cleanModule.prevOutput[0], 0.0f);
        EXPECT_EQ (p.controlModule.gain, 1.0f);
        EXPECT_EQ (p.controlModule.reductionDb, 0.0f);
        EXPECT_EQ (p.toneModule.low280[0], 0.0f);
        EXPECT_EQ (p.deEsserModule.activity, 0.0f);
        EXPECT_EQ (p.finishModule.limiterGain, 1.0f);
        EXPECT_EQ (p.finishModule.activity, 0.0f);

        // The meters keep their values across preparation.
        EXPECT_EQ (meterValues (p), metersBefore) << label;
    }
}

TEST (VirelProcessor, StateRoundTripAndGarbage)
{
    VirelChainAudioProcessor source;
    // These values are set away from the defaults so a successful restore is visible.
    setParam (source, "style", 7.0f);
    setParam (source, "input", -3.25f);
    setParam (source, "space", 0.912f);
    setParam (source, "virel", 1.0f);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    VirelChainAudioProcessor restored;
    // The state is restored into a separate instance, so matching values can only have come from
    // the blob.
    restored.setStateInformation (blob.getData(), (int) blob.getSize());

    // Every parameter is compared by ID, the style choice included.
    for (auto* parameter : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        EXPECT_FLOAT_EQ (plainValue (restored, ranged->getParameterID()), plainValue (source, ranged->getParameterID()))
            << ranged->getParameterID();
    }

    // Garbage leaves everything as it was.
    const char garbage[] = "VC2!\x10\x00\x00\x00<not xml";
    // Both a malformed blob and a null pointer of size zero must be ignored without touching the
    // restored values.
    restored.setStateInformation (garbage, (int) sizeof (garbage));
    restored.setStateInformation (nullptr, 0);
    EXPECT_FLOAT_EQ (plainValue (restored, "input"), -3.25f);
    EXPECT_FLOAT_EQ (plainValue (restored, "style"), 7.0f);
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (VirelProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    VirelChainAudioProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (VirelProcessor, SavesEveryStateItAccepts)
{
    // A factory is passed so the check can build as many fresh processors as it needs.
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<VirelChainAudioProcessor>(); }));
}
