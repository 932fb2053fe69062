/*
 * Exercises the processor directly and through BrumoraTestRig: its identity, buses and parameter
 * table, saved-state round trips and refusal of malformed blobs, the fallback for unusable sample
 * rates, allocation-free and complete handling of oversized, empty and hostile blocks, the dry and
 * sub-only paths, random parameter changes across re-preparation, and a glide that does not depend
 * on block size. Most tests follow the same pattern: set parameters on the rig, render a signal,
 * then judge the output by finiteness, peak, RMS or a zero-crossing frequency from TestSignals.
 * State checks use ParameterStateBlob to parse the saved bytes, and StateRestoreChecks for whole
 * restore sequences.
 */
#include "BrumoraTestRig.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include "shared/ParameterStateBlob.h"

#include "common/ProcessorChecks.h"
#include "common/StateRestoreChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

using ProcessorChecks::layout;

// Reads the current plain value (in range units such as 1.234, not the normalised 0..1) from the
// value tree's atomic. The id must name an existing parameter, because the returned pointer is
// dereferenced directly.
float plain (BrumoraAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}
} // namespace

TEST (BrumoraProcessor, IdentityBusesAndSingleProgram)
{
    BrumoraAudioProcessor p;
    EXPECT_EQ (p.getName(), "Brumora");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.0, true, false, false }));
    // A null result means none of the processor's parameters is offered to the host as its bypass
    // control.
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // ASSERT rather than EXPECT, because the getBus calls below index bus 0 and would dereference
    // null if the bus did not exist.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());

#ifdef JucePlugin_Name
    // These macros exist only when the test is built with the plugin's generated definitions, so
    // the block compiles away otherwise.
    EXPECT_STREQ (JucePlugin_Name, "Brumora");
    EXPECT_STREQ (JucePlugin_Manufacturer, "Kelvora");
    EXPECT_STREQ (JucePlugin_VersionString, "0.1.0");
    EXPECT_EQ (JucePlugin_ManufacturerCode, 0x4b656c76); // 'Kelv'
    EXPECT_EQ (JucePlugin_PluginCode, 0x42723031);       // 'Br01'
    EXPECT_STREQ (JucePlugin_Vst3Category, "Fx");
#endif
}

TEST (BrumoraProcessor, ParameterLayout)
{
    BrumoraAudioProcessor p;

    // Each row holds the range start and end and the default, all in plain units, plus the step
    // count. A step count of 0 marks a continuous parameter, which is checked for its 0.001
    // interval instead.
    struct Expected { const char* id; const char* name; float minValue, maxValue, defaultValue; int steps; };
    // Rows are paired with getParameters by index, so they must keep the declaration order. For
    // example, mode spans 0..4 in five steps with default 1.
    const Expected expected[] = {
        { "mode", "Mode", 0, 4, 1, 5 },
        { "tuning", "Tuning", 0, 2, 1, 3 },
        { "note", "Lock Note", 0, 11, 9, 12 },
        { "octave", "Octave", 0, 3, 1, 4 },
        { "amount", "Sub Amount", 0, 1.5f, 0.9f, 0 },
        { "dry", "Dry Mix", 0, 1, 0.35f, 0 },
        { "richness", "Harmonics", 0, 1, 0.28f, 0 },
        { "attack", "Attack", 0.001f, 0.1f, 0.008f, 0 },
        { "release", "Release", 0.03f, 0.8f, 0.18f, 0 },
        { "limiter", "Limiter Ceiling", 0.25f, 0.98f, 0.82f, 0 },
        { "subonly", "Sub Only", 0, 1, 0, 2 },
    };

    const auto& params = p.getParameters();
    // Checking the count first keeps expected[i] below from reading past the end of the table.
    ASSERT_EQ (params.size(), (int) std::size (expected));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[i];
        // A failed cast means the parameter is not ranged, and the assertion stops the loop before
        // it dereferences null.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getName (64), e.name) << e.id;
        EXPECT_EQ (param->getVersionHint(), 0) << e.id;
        EXPECT_EQ (param->getLabel(), juce::String()) << e.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, e.minValue) << e.id;
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, e.maxValue) << e.id;
        // The default is stored normalised, so it is mapped back to plain units. The next line
        // also checks that a fresh processor actually holds that value.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), e.defaultValue, 1e-6f) << e.id;
        EXPECT_NEAR (plain (p, e.id), e.defaultValue, 1e-6f) << e.id;

        if (e.steps == 0)
            EXPECT_FLOAT_EQ (param->getNormalisableRange().interval, 0.001f) << e.id;
        else
            EXPECT_EQ (param->getNumSteps(), e.steps) << e.id;
    }

    // Joining the labels checks both their order and their spelling in one comparison. Their
    // counts (5, 3, 12) match the step counts in the table above.
    EXPECT_EQ (BrumoraAudioProcessor::modeChoices().joinIntoString ("|"), "Clean|Power|Deep|808|Perc-to-Sub");
    EXPECT_EQ (BrumoraAudioProcessor::tuningChoices().joinIntoString ("|"), "Follow Pitch|Lock Note|MIDI Note");
    EXPECT_EQ (BrumoraAudioProcessor::noteChoices().joinIntoString ("|"), "C|C#|D|D#|E|F|F#|G|G#|A|A#|B");
}

TEST (BrumoraProcessor, BusLayoutRule)
{
    BrumoraAudioProcessor p;
    // Only matched mono or matched stereo, on exactly one input bus and one output bus, is
    // accepted. Mismatched widths, disabled buses, surround, quad and missing buses are all
    // refused.
    struct Case { const char* name; juce::AudioProcessor::BusesLayout l; bool supported; };
    const Case cases[] = {
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono in, mono out", layout ({ Set::mono() }, { Set::mono() }), true },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), false },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "disabled in, stereo out", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "disabled in and out", layout ({ Set::disabled() }, { Set::disabled() }), false },
        { "5.1 in and out", layout ({ Set::create5point1() }, { Set::create5point1() }), false },
        { "no buses", layout ({}, {}), false },
        { "stereo in, no output bus", layout ({ Set::stereo() }, {}), false },
        { "quad in and out", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.supported) << c.name;
}

TEST (BrumoraProcessor, StateRoundTripAndMalformedBlobs)
{
    BrumoraTestRig source;
    // These values are away from the defaults, so a restore that silently kept the defaults would
    // fail the comparison below.
    source.set ("mode", 3);
    source.set ("tuning", 2);
    source.set ("note", 4);
    source.set ("octave", 3);
    source.set ("amount", 1.234f);
    source.set ("attack", 0.042f);
    source.set ("limiter", 0.5f);
    source.set ("subonly", 1);

    juce::MemoryBlock blob;
    source.processor.getStateInformation (blob);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    // This follows the AudioProcessor::copyXmlToBinary layout: eight header bytes, the second four
    // being a little-endian length, then the XML text and a closing zero. The stored length is
    // therefore the total minus the 8 header bytes minus that zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // parse returns null for anything it refuses. The root must be PARAMETERS, with one child per
    // parameter (11) and no attributes of its own.
    auto xml = ParameterStateBlob::parse (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getNumChildElements(), 11);
    EXPECT_EQ (xml->getNumAttributes(), 0);

    BrumoraAudioProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    // Every parameter is compared by plain value, including those left at their defaults.
    for (auto* param : source.processor.getParameters())
    {
        // ParameterLayout has already shown that every parameter is a ranged parameter, so each
        // one carries an ID.
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (plain (target, id.toRawUTF8()), plain (source.processor, id.toRawUTF8())) << id;
    }

    // Garbage of every kind leaves the parameters alone.
    juce::MemoryBlock wrongRoot;
    // This blob is well-formed and even has a PARAM child for amount, but its root tag is wrong,
    // so it must still be refused.
    juce::XmlElement other ("OTHER");
    other.createNewChildElement ("PARAM")->setAttribute ("id", "amount");
    juce::AudioProcessor::copyXmlToBinary (other, wrongRoot);

    // The cases are: the eight header bytes with no payload, plain text with no header, the
    // wrong-root blob, and an empty block.
    const juce::MemoryBlock garbage[] = {
        juce::MemoryBlock (blob.getData(), 8),
        juce::MemoryBlock ("not a blob at all, just text", 28),
        wrongRoot,
        juce::MemoryBlock(),
    };

    for (const auto& g : garbage)
    {
        target.setStateInformation (g.getData(), (int) g.getSize());
        // The expected values are those restored from the good blob above, so any partial write
        // from garbage would show here.
        EXPECT_FLOAT_EQ (plain (target, "amount"), 1.234f);
        EXPECT_FLOAT_EQ (plain (target, "subonly"), 1.0f);
    }
}

TEST (BrumoraProcessor, UnusableSampleRateRunsAt44100)
{
    // Locked A1 at an assumed 44.1 kHz must measure 55 Hz.
    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity() })
    {
        BrumoraTestRig rig (44100.0, 512);
        // The rig first prepares at 44.1 kHz. Preparing again with each unusable rate must fall
        // back to 44100 rather than keep or use the bad value.
        rig.processor.prepareToPlay (rate, 512);
        EXPECT_DOUBLE_EQ (rig.processor.sampleRate, 44100.0);
        // The 1 is the Lock Note index in the tuning choices, so the default note A in octave 1
        // sets the pitch.
        rig.cleanSub (1);
        const auto out = rig.render (rig.constant (1.0));
        // If processing used any other rate, the oscillator step would be scaled wrongly and the
        // tail would miss 55 Hz.
        EXPECT_NEAR (rig.tailFrequency (out), 55.0, 0.1) << rate;
    }
}

TEST (BrumoraProcessor, ProcessBlockNeverAllocatesEvenForOversizedBlocks)
{
    BrumoraTestRig rig (48000.0, 512);
    const auto tone = rig.bassTone (0.5, 110.0);
    juce::MidiBuffer midi;
    // The same MIDI buffer is reused for every length, so for short blocks some or all of these
    // events lie past the last sample.
    midi.addEvent (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 100), 3);
    // Events longer than a MidiMessage keeps inline (a system-exclusive dump)
    // must be read without building a message from them.
    const std::vector<juce::uint8> dump (64, 0x11);
    midi.addEvent (juce::MidiMessage::createSysExMessage (dump.data(), (int) dump.size()), 200);
    midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 1500);
    midi.addEvent (juce::MidiMessage::createSysExMessage (dump.data(), (int) dump.size()), 1600);

    for (const auto tuning : { 0, 1, 2 })
    {
        rig.set ("tuning", (float) tuning);

        for (const auto length : { 0, 1, 63, 512, 2000 })
        {
            // The buffer is built before the counting scope opens, so only allocations made inside
            // processBlock are counted.
            juce::AudioBuffer<float> block (2, length);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, tone, c, 0, length);

            AllocationCounter::Scope scope;
            rig.processor.processBlock (block, midi);
            EXPECT_EQ (scope.count(), 0u) << "tuning " << tuning << ", " << length << " samples";
            EXPECT_TRUE (TestSignals::allFinite (block));
        }
    }
}

TEST (BrumoraProcessor, OversizedBlocksAreProcessedInFull)
{
    // A host that breaks its promise gets every sample processed: the block
    // is worked through in prepared-size pieces, so even the glide moves on.
    BrumoraTestRig rig (48000.0, 64);
    // The 1 is the Lock Note tuning, and note 0 is C.
    rig.cleanSub (1);
    rig.set ("note", 0);
    rig.set ("octave", 2); // C2, 65.41 Hz

    // One second in a single call: 48000 samples, or 750 times the prepared 64.
    juce::AudioBuffer<float> big (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (big.getWritePointer (c), 0.25f, big.getNumSamples());

    juce::MidiBuffer none;
    rig.processor.processBlock (big, none);
    // Only the second half (24000 samples from sample 24000) is measured, by which point the glide
    // must sit at C2. That happens only if every 64-sample piece moves the glide on.
    EXPECT_NEAR (TestSignals::zeroCrossingFrequency (big, 0, 48000.0, 24000, 24000), 65.41, 0.1);
    // 0.82 is the default limiter ceiling from the parameter table.
    EXPECT_LE (TestSignals::peak (big), 0.82f + 1e-6f);
}

TEST (BrumoraProcessor, HostileInputStaysFiniteAndDoesNotPoisonTheState)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* name; std::vector<float> values; bool recovers; };
    // Each value is written on every third sample over a quiet sine, with one block per value and
    // each tuning. 1.0e-42 is a subnormal float. The recovers flag decides whether the pitch and
    // level checks at the end apply.
    const Case cases[] = {
        { "not finite", { nan, inf, -inf }, true },
        { "huge and tiny", { 1.0e30f, -3.0e38f, 1.0e-42f }, false },
    };

    for (const auto& c : cases)
    {
        for (const auto tuning : { 0, 1, 2 })
        {
            BrumoraTestRig rig (48000.0, 512);
            rig.set ("tuning", (float) tuning);
            rig.set ("amount", 1.5f);

            for (const auto value : c.values)
            {
                juce::AudioBuffer<float> block (2, 512);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (ch, i, (i % 3 == 0) ? value : 0.5f * (float) std::sin (i * 0.01));

                juce::MidiBuffer midi;
                rig.processor.processBlock (block, midi);
                ASSERT_TRUE (TestSignals::allFinite (block)) << c.name << ", tuning " << tuning << ", input " << value;
                // 0.98 is the highest ceiling the limiter parameter allows, so it bounds the
                // output at any setting.
                EXPECT_LE (TestSignals::peak (block), 0.98f);
            }

            // Afterwards an ordinary signal gives an ordinary sub (a huge
            // input is a real level: its envelope takes its release time).
            rig.cleanSub (1);
            const auto out = rig.render (rig.constant (1.0));
            EXPECT_TRUE (TestSignals::allFinite (out));

            if (c.recovers)
            {
                EXPECT_NEAR (rig.tailFrequency (out), 55.0, 0.1) << c.name;
                // The level over the first half shows that the sub comes back at once, not only
                // late in the render.
                EXPECT_GT (TestSignals::rms (out, 0, out.getNumSamples() / 2), 0.05) << c.name;
            }
        }
    }
}

TEST (BrumoraProcessor, EveryRateAndBlockSizeGivesBoundedFiniteOutput)
{
    // A five-by-five grid of rates and block sizes, from single-sample blocks to blocks far longer
    // than the tone's period.
    for (const auto rate : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
    {
        for (const auto block : { 1, 7, 64, 500, 4096 })
        {
            BrumoraTestRig rig (rate, block);
            rig.set ("tuning", 0);
            rig.set ("amount", 1.5f);
            const auto out = rig.render (rig.bassTone (0.15, 70.0, 0.9f));
            ASSERT_TRUE (TestSignals::allFinite (out)) << rate << " Hz, " << block;
            EXPECT_LE (TestSignals::peak (out), 0.98f) << rate << " Hz, " << block;
            EXPECT_GT (TestSignals::rms (out, 0), 0.05) << rate << " Hz, " << block;
        }
    }
}

TEST (BrumoraProcessor, BlocksWithoutChannelsOrSamplesStillGlide)
{
    BrumoraTestRig rig (48000.0, 512);
    rig.cleanSub (1);
    rig.set ("note", 0);
    rig.set ("octave", 2); // C2, 65.41 Hz

    juce::MidiBuffer midi;
    // One buffer with no channels and one with no samples. Neither gives anything to write, yet
    // each call must still move the glide on.
    juce::AudioBuffer<float> noChannels (0, 512);
    juce::AudioBuffer<float> noSamples (2, 0);

    // Two hundred empty calls in all come before any audio is rendered.
    for (int i = 0; i < 100; ++i)
    {
        rig.processor.processBlock (noChannels, midi);
        rig.processor.processBlock (noSamples, midi);
    }

    // The glide is done: the very first rendered blocks are already at C2.
    const auto out = rig.render (rig.constant (0.2));
    EXPECT_NEAR (TestSignals::zeroCrossingFrequency (out, 0, 48000.0, 1024), 65.41, 0.1);
}

TEST (BrumoraProcessor, DryPathAndSubOnly)
{
    // Amount 0 leaves only the dry input, scaled by "Dry Mix".
    {
        BrumoraTestRig rig;
        // With amount 0 the sub adds nothing, so channel 1 must equal exactly half the input. The
        // input peak of 0.8 halves to 0.4, which stays under the default 0.82 ceiling.
        rig.set ("amount", 0.0f);
        rig.set ("dry", 0.5f);
        const auto in = TestSignals::sine (2, 4800, 440.0, 48000.0, 0.8f);
        const auto out = rig.render (in);

        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_FLOAT_EQ (out.getSample (1, i), 0.5f * in.getSample (1, i)) << i;
    }

    // Sub only: different inputs per channel, yet both outputs are the same sub.
    {
        BrumoraTestRig rig;
        rig.set ("subonly", 1.0f);
        // Channel 0 swings between 0 and 0.6 while channel 1 stays at 0.3. Identical outputs
        // therefore show a single sub signal written to both channels, with no dry input.
        juce::AudioBuffer<float> in (2, 24000);
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            in.setSample (0, i, 0.3f + 0.3f * (float) std::sin (i * 0.13));
            in.setSample (1, i, 0.3f);
        }

        const auto out = rig.render (in);
        EXPECT_GT (TestSignals::rms (out, 0), 0.05);

        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
    }
}

TEST (BrumoraProcessor, RandomParametersWhileProcessingAndRepeatedPreparation)
{
    // What a strict validator does: re-prepare at other rates and sizes,
    // release, and throw random values at every parameter between blocks.
    BrumoraAudioProcessor p;
    // The fixed seed makes the sequence of rates, sizes, values and notes repeatable, so a failure
    // can be replayed.
    juce::Random random (42);
    const auto tone = TestSignals::noise (2, 4096, 0.8f, 3);

    for (int round = 0; round < 12; ++round)
    {
        const double rates[] = { 22050, 44100, 48000, 88200, 96000, 192000 };
        const auto rate = rates[random.nextInt (6)];
        // maxBlock ranges from 1 to 4096.
        const auto maxBlock = 1 + random.nextInt (4096);
        p.prepareToPlay (rate, maxBlock);

        for (int b = 0; b < 20; ++b)
        {
            for (auto* param : p.getParameters())
                if (random.nextInt (3) == 0)
                    param->setValueNotifyingHost (random.nextFloat());

            // The length runs from 0 to maxBlock inclusive, so empty blocks and full-size blocks
            // both occur.
            const auto length = random.nextInt (maxBlock + 1);
            juce::AudioBuffer<float> block (2, length);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, tone, c, 0, length);

            juce::MidiBuffer midi;
            if (random.nextBool())
                midi.addEvent (juce::MidiMessage::noteOn (1, random.nextInt (128), (juce::uint8) (1 + random.nextInt (127))),
                               random.nextInt (std::max (1, length)));

            p.processBlock (block, midi);
            ASSERT_TRUE (TestSignals::allFinite (block)) << rate << " Hz, block " << length;
            ASSERT_LE (TestSignals::peak (block), 0.98f);
        }

        p.releaseResources();
    }
}

TEST (BrumoraProcessor, GlideTakesTheSameTimeAtAnyBlockSize)
{
    // The locked note jumps an octave (55 to 110 Hz); the time until the
    // sub's measured frequency passes the middle (82.5 Hz) must not depend
    // on how the host cuts the stream into blocks.
    const auto halfwayTime = [] (int blockSize)
    {
        constexpr double rate = 48000.0;
        BrumoraTestRig rig (rate, blockSize);
        rig.cleanSub (1);
        rig.set ("note", 9);
        rig.set ("octave", 1);  // A1, 55 Hz: where the oscillator starts
        // The argument is in seconds, so 4096 / rate gives 4096 samples of warm-up at the starting
        // pitch.
        rig.render (rig.constant (4096 / rate));

        rig.set ("octave", 2);  // A2, 110 Hz
        const auto out = rig.render (rig.constant (1.0));

        // Instantaneous frequency from successive upward zero crossings.
        double previous = -1.0;
        const auto* x = out.getReadPointer (0);

        for (int i = 1; i < out.getNumSamples(); ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                // Linear interpolation gives the fractional index of the crossing. For example,
                // x[i-1] = -0.2 and x[i] = 0.6 give 0.2 / 0.8 = 0.25, so the crossing lies at i -
                // 1 + 0.25.
                const auto crossing = (i - 1) + (double) -x[i - 1] / ((double) x[i] - x[i - 1]);

                // The gap between successive crossings is one period, so rate divided by it is the
                // frequency. The first value above 82.5 Hz ends the search.
                if (previous >= 0.0 && rate / (crossing - previous) > 82.5)
                    return crossing / rate;

                previous = crossing;
            }
        }

        // 1.0 s when the midpoint is never passed. That lies above the 0.2 s bound below, so the
        // test then fails.
        return 1.0;
    };

    // 512-sample blocks give the reference, which must fall between 50 and 200 ms. 32- and
    // 2048-sample blocks must match it within 4%.
    const auto reference = halfwayTime (512);
    EXPECT_GT (reference, 0.05);
    EXPECT_LT (reference, 0.2);

    for (const auto blockSize : { 32, 2048 })
        EXPECT_NEAR (halfwayTime (blockSize), reference, 0.04 * reference) << blockSize << "-sample blocks";
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (BrumoraProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    BrumoraAudioProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (BrumoraProcessor, SavesEveryStateItAccepts)
{
    // The factory lets the check build as many fresh processors as it needs.
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<BrumoraAudioProcessor>(); }));
}
