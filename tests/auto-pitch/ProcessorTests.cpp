/*
 * Checks the auto-pitch processor as a plain gain stage with a fixed parameter set. It covers
 * identity, buses and the fallback sample rate, the nine parameters' ranges and choice lists, and
 * the layouts it accepts. It also covers the combined input-plus-output gain and its glide,
 * bit-exact unity pass-through, allocation during processing, and saving and restoring state with
 * the trace summary. Each test builds its own processor. The helpers write parameters in plain
 * units through their ranges and read back the raw atomic value, so a value written with setPlain
 * compares directly with plain. render re-prepares at 48 kHz before processing one 480-sample
 * block.
 */
#include "auto-pitch/PluginProcessor.h"

#include "common/AllocationCounter.h"
#include "common/TestSignals.h"

#include "shared/ParameterStateBlob.h"

#include "common/ProcessorChecks.h"
#include "common/StateRestoreChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Set = juce::AudioChannelSet;

// At 48 kHz, 480 samples is 10 ms per block; render and the glide test share these so their
// buffers and block windows line up.
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

using ProcessorChecks::layout;

// Writes a parameter in its own units: convertTo0to1 maps through the range, so on keyRoot (0 to
// 11, step 1) a value of 3 becomes 3/11 and reads back as exactly 3. The id must name an existing
// parameter, as getParameter's result is dereferenced directly.
void setPlain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the current plain value from the tree's atomic, the value the audio thread reads.
float plain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Wraps hand-written XML in JUCE's binary state format so restore tests can feed XML the processor
// would not write itself. The text must parse, since parseXML's result is dereferenced.
juce::MemoryBlock blobFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

// Renders a 1 kHz sine at 0.25 through the processor and returns it.
juce::AudioBuffer<float> render (KelvoraAutoPitchAudioProcessor& p)
{
    p.prepareToPlay (rate, blockSize);
    auto buffer = TestSignals::sine (2, blockSize, 1000.0, rate, 0.25f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST (AutoPitchProcessor, IdentityBusesAndInitialState)
{
    KelvoraAutoPitchAudioProcessor p;
    EXPECT_EQ (p.getName(), "Kelvora Auto Pitch");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.0, false, false, false }));

    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    EXPECT_EQ (p.lastTraceSummary, "No trace loaded");
    EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0);

    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());

    // Each bad rate comes right after a valid 96 kHz prepare, so the check shows a fallback to
    // 44100 rather than a kept previous rate; an odd 7-sample block is accepted as well.
    for (const auto rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity() })
    {
        p.prepareToPlay (96000.0, 7);
        p.prepareToPlay (rate, 256);
        EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0) << rate;
    }

    // A valid rate is taken as given, even after the rejected ones.
    p.prepareToPlay (96000.0, 7);
    EXPECT_DOUBLE_EQ (p.sampleRate, 96000.0);
}

TEST (AutoPitchProcessor, NineParametersInHostOrderWithTheirRangesAndDefaults)
{
    KelvoraAutoPitchAudioProcessor p;

    struct Expected { const char* id; const char* name; float min, max, step, defaultValue; };
    // Rows follow host order. Choice defaults are indices: keyRoot 9 is A in the list below, scale
    // 1 is minor and style 1 is modern; doNoHarm defaults to on, and traceConfidence steps by
    // 0.001.
    const Expected expected[] = {
        { "keyRoot", "Key Root", 0, 11, 1, 9 },
        { "scale", "Scale", 0, 2, 1, 1 },
        { "style", "Style", 0, 2, 1, 1 },
        { "amount", "Amount", 0, 1, 0.01f, 0.82f },
        { "speed", "Speed", 0.05f, 1, 0.01f, 0.7f },
        { "doNoHarm", "Do No Harm", 0, 1, 1, 1 },
        { "inputGain", "Input Gain", -24, 12, 0.1f, 0 },
        { "outputGain", "Output Gain", -24, 12, 0.1f, 0 },
        { "traceConfidence", "Trace Confidence", 0, 1, 0.001f, 0 },
    };

    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 9);

    for (int i = 0; i < 9; ++i)
    {
        const auto& e = expected[i];
        // Every parameter must be ranged so its normalisable range can be compared; a failed cast
        // ends the test through ASSERT.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getName (100), e.name) << e.id;
        EXPECT_EQ (param->getVersionHint(), 0) << e.id;
        EXPECT_EQ (param->getLabel(), juce::String()) << e.id;
        const auto& range = param->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, e.min) << e.id;
        EXPECT_FLOAT_EQ (range.end, e.max) << e.id;
        EXPECT_FLOAT_EQ (range.interval, e.step) << e.id;
        EXPECT_FLOAT_EQ (range.skew, 1.0f) << e.id;
        // Defaults are read as plain values, so 0.82 and 0.7 are checked in the parameters' own
        // units rather than normalised.
        EXPECT_NEAR (plain (p, e.id), e.defaultValue, 1e-6f) << e.id;
    }

    // Index 5, doNoHarm, must be a real bool parameter, not a 0-to-1 float with step 1.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[5]), nullptr);

    // Indices 0 to 2 are taken to be choice parameters. Comparing their lists both with literals
    // and with the processor's static lists ties the static lists to the ones the parameters use.
    const auto choicesOf = [&] (int index) { return dynamic_cast<juce::AudioParameterChoice*> (params[index])->choices; };
    EXPECT_EQ (choicesOf (0), (juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (choicesOf (1), (juce::StringArray { "major", "minor", "chromatic" }));
    EXPECT_EQ (choicesOf (2), (juce::StringArray { "natural", "modern", "hard" }));
    EXPECT_EQ (choicesOf (0), KelvoraAutoPitchAudioProcessor::rootChoices());
    EXPECT_EQ (choicesOf (1), KelvoraAutoPitchAudioProcessor::scaleChoices());
    EXPECT_EQ (choicesOf (2), KelvoraAutoPitchAudioProcessor::styleChoices());
}

TEST (AutoPitchProcessor, BusLayoutNeedsEqualInputAndOutputSets)
{
    KelvoraAutoPitchAudioProcessor p;
    struct Case { const char* name; juce::AudioProcessor::BusesLayout l; bool supported; };
    // A layout passes only when each side has one bus carrying the same non-disabled set; a
    // missing bus on either side is refused like a mismatch.
    const Case cases[] = {
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono in, mono out", layout ({ Set::mono() }, { Set::mono() }), true },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), false },
        { "disabled in, stereo out", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "disabled out", layout ({ Set::stereo() }, { Set::disabled() }), false },
        { "both disabled", layout ({ Set::disabled() }, { Set::disabled() }), false },
        { "no output bus", layout ({ Set::stereo() }, {}), false },
        { "no buses", layout ({}, {}), false },
        // Any set is taken as long as both sides carry the same one.
        { "quad in, quad out", layout ({ Set::quadraphonic() }, { Set::quadraphonic() }), true },
        { "5.1 in, 5.1 out", layout ({ Set::create5point1() }, { Set::create5point1() }), true },
        { "5.1 in, stereo out", layout ({ Set::create5point1() }, { Set::stereo() }), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.l), c.supported) << c.name;
}

TEST (AutoPitchProcessor, GainStageAppliesInputPlusOutputGain)
{
    struct Case { float inputDb, outputDb; };

    // The two gains add in dB before conversion, so -6 and +3 expect 10^(-3/20), about 0.708, and
    // the extreme cases span -48 to +24 dB.
    for (auto c : { Case { 0, 0 }, Case { -24, -24 }, Case { 12, 12 }, Case { -6, 3 }, Case { 7.5f, -0.5f } })
    {
        // A fresh processor per case keeps one case's gain, or any glide from it, out of the next.
        KelvoraAutoPitchAudioProcessor p;
        setPlain (p, "inputGain", c.inputDb);
        setPlain (p, "outputGain", c.outputDb);

        const auto out = render (p);
        const auto dry = TestSignals::sine (2, blockSize, 1000.0, rate, 0.25f);
        const auto expectedGain = std::pow (10.0, (c.inputDb + c.outputDb) / 20.0);

        // The gains are set before render prepares, so the whole first block must already carry
        // the target gain. A glide from 0 dB would pull the RMS ratio outside the relative
        // tolerance of 1e-4.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_NEAR (TestSignals::rms (out, ch) / TestSignals::rms (dry, ch), expectedGain, expectedGain * 1e-4)
                << c.inputDb << " + " << c.outputDb << " dB, channel " << ch;

        // No limiter or clipper: +24 dB takes a 0.25 sine to about 3.96.
        EXPECT_NEAR (TestSignals::peak (out), 0.25 * expectedGain, 0.25 * expectedGain * 1e-3);
        // Same frequency, same phase: every sample is the dry one scaled.
        EXPECT_NEAR (out.getSample (1, 37), dry.getSample (1, 37) * expectedGain, 1e-5 * expectedGain);
    }
}

TEST (AutoPitchProcessor, UnityGainPassesAudioBitExactAndMidiUntouched)
{
    KelvoraAutoPitchAudioProcessor p;
    p.prepareToPlay (rate, blockSize);

    // Default gains are 0 dB on both stages, and the check is for identical samples, not near
    // ones: unity must leave the data as it is rather than multiply by a factor close to one.
    auto buffer = TestSignals::noise (2, blockSize, 0.8f, 7);
    const auto dry = buffer;
    juce::MidiBuffer midi;
    // A lone note-on at sample 12 must come back alone at the same position, so MIDI is neither
    // cleared nor moved.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 12);

    p.processBlock (buffer, midi);

    // Every sample of both channels is compared with operator ==, so any rounding from the gain
    // stage fails here.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), dry.getSample (ch, i));

    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 12);
}

TEST (AutoPitchProcessor, ClearedBlockStaysClear)
{
    KelvoraAutoPitchAudioProcessor p;
    // +6 dB gives a processor that scaled every buffer something to do here.
    setPlain (p, "inputGain", 6.0f);
    p.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // In JUCE, asking a buffer for a write pointer resets its cleared flag, so the flag still
    // being set shows a silent buffer was left untouched rather than scaled.
    EXPECT_TRUE (buffer.hasBeenCleared());
    EXPECT_EQ (TestSignals::peak (buffer), 0.0f);
}

TEST (AutoPitchProcessor, HeldSettingsDoNotChangeTheAudio)
{
    KelvoraAutoPitchAudioProcessor reference;
    setPlain (reference, "inputGain", -3.0f);
    const auto expected = render (reference);

    KelvoraAutoPitchAudioProcessor p;
    setPlain (p, "inputGain", -3.0f);
    // Every setting but the gain moves away from its default, and the output must still equal the
    // gain-only reference sample for sample, so these parameters do not shape the audio.
    setPlain (p, "keyRoot", 3.0f);
    setPlain (p, "scale", 2.0f);
    setPlain (p, "style", 0.0f);
    setPlain (p, "amount", 0.1f);
    setPlain (p, "speed", 1.0f);
    setPlain (p, "doNoHarm", 0.0f);
    setPlain (p, "traceConfidence", 0.9f);
    const auto out = render (p);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_EQ (out.getSample (ch, i), expected.getSample (ch, i));
}

TEST (AutoPitchProcessor, ProcessBlockDoesNotAllocate)
{
    KelvoraAutoPitchAudioProcessor p;
    setPlain (p, "outputGain", -9.0f);
    // Preparing for 1024 samples matches the buffer below, so no block exceeds the prepared size.
    p.prepareToPlay (rate, 1024);

    auto buffer = TestSignals::sine (2, 1024, 440.0, rate, 0.5f);
    juce::MidiBuffer midi;
    // Reserving MIDI space before the scope opens keeps the buffer's own storage out of the count.
    midi.ensureSize (64);

    // Only allocations while the scope lives are counted, so setup above is excluded; eight blocks
    // give a glide or first-block setup the chance to show.
    AllocationCounter::Scope scope;
    for (int i = 0; i < 8; ++i)
        p.processBlock (buffer, midi);
    EXPECT_EQ (scope.count(), 0u);
}

TEST (AutoPitchProcessor, StateRoundTripKeepsParametersAndSummary)
{
    KelvoraAutoPitchAudioProcessor source;
    // The trace sets root, scale and style and a confidence of 0.64, so all four trace-written
    // parameters and the summary differ from their defaults before saving.
    ASSERT_TRUE (source.applyTraceContractJson (R"({"settings":{"root":"F#","scale":"major","style":"hard"},
                                                    "key_suggestion":{"confidence":0.64}})"));
    // Hand-set values cover parameters the import never writes: a float, a gain and the bool.
    setPlain (source, "amount", 0.33f);
    setPlain (source, "inputGain", -7.5f);
    setPlain (source, "doNoHarm", 0.0f);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    // The blob must read back as XML with a PARAMETERS root, the summary as an attribute and one
    // child per parameter, nine in all.
    auto xml = ParameterStateBlob::parse (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getStringAttribute ("lastTraceSummary"), source.lastTraceSummary);
    EXPECT_EQ (xml->getNumChildElements(), 9);

    KelvoraAutoPitchAudioProcessor target;
    // A fresh processor restores the blob; every parameter, including those the import wrote, must
    // match the source.
    target.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_EQ (target.lastTraceSummary, source.lastTraceSummary);
    EXPECT_TRUE (target.lastTraceSummary.startsWith ("Trace loaded: F# major, style hard"));

    for (auto* param : source.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*> (param)->getParameterID();
        EXPECT_FLOAT_EQ (plain (target, id), plain (source, id)) << id;
    }
}

TEST (AutoPitchProcessor, RestoreReadsTheSummaryOrFallsBack)
{
    struct Case { const char* name; const char* xml; bool accepted; const char* summary; };
    // A missing summary attribute resets the summary to its default rather than keeping the old
    // one. The root tag is matched without regard to case. A different tag is refused whole, so
    // neither the summary nor keyRoot (default 9) changes.
    const Case cases[] = {
        { "no summary attribute", R"(<PARAMETERS><PARAM id="keyRoot" value="4"/></PARAMETERS>)", true, "No trace loaded" },
        { "lower-case root tag", R"(<parameters lastTraceSummary="Restored"><PARAM id="keyRoot" value="4"/></parameters>)", true, "Restored" },
        { "other product's tag", R"(<PRESSALA lastTraceSummary="Other"><PARAM id="keyRoot" value="4"/></PRESSALA>)", false, "Kept" },
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        // The summary is set to Kept first so a refused state can be told apart from one that
        // reset it.
        p.lastTraceSummary = "Kept";
        const auto blob = blobFromXml (c.xml);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_EQ (p.lastTraceSummary, c.summary) << c.name;
        // An accepted state moves keyRoot from its default 9 to 4.
        EXPECT_FLOAT_EQ (plain (p, "keyRoot"), c.accepted ? 4.0f : 9.0f) << c.name;
    }
}

TEST (AutoPitchProcessor, MalformedOrHostileStateChangesNothing)
{
    KelvoraAutoPitchAudioProcessor p;
    p.lastTraceSummary = "Kept";
    // scale is moved off its default 1 so a restore that reset parameters would show.
    setPlain (p, "scale", 2.0f);

    // Arbitrary bytes, a three-byte text and a null pointer with size zero are all invalid state;
    // none may change the summary or a parameter.
    const char garbage[] = "VC2!\x05\x00\x00\x00<<<<<";
    p.setStateInformation (garbage, (int) sizeof (garbage));
    p.setStateInformation ("abc", 3);
    p.setStateInformation (nullptr, 0);

    EXPECT_EQ (p.lastTraceSummary, "Kept");
    EXPECT_FLOAT_EQ (plain (p, "scale"), 2.0f);

    // A state file is outside input: an endless summary is cut to a status line's size.
    auto root = juce::XmlElement ("PARAMETERS");
    // 100,000 characters far exceed maxSummaryLength; the restore keeps the start and cuts the
    // rest.
    root.setAttribute ("lastTraceSummary", juce::String::repeatedString ("x", 100000));
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    EXPECT_LE (p.lastTraceSummary.length(), KelvoraAutoPitchAudioProcessor::maxSummaryLength + 1);
    EXPECT_TRUE (p.lastTraceSummary.startsWith ("xxxx"));
    EXPECT_FLOAT_EQ (plain (p, "scale"), 2.0f); // not mentioned, so kept
}

TEST (AutoPitchProcessor, TurnedGainKnobsGlideInsteadOfStepping)
{
    // A knob turned between two blocks moves the gain across the next block:
    // the output never moves more steeply than the tone itself does at the
    // louder of the two settings (a step would jump by the whole difference).
    struct Turn { const char* id; float from, to; };
    // Both turns swing the full 36 dB between the range ends, once on each gain stage, so a step
    // would be large against the quiet 0.05 sine.
    const Turn turns[] = { { "inputGain", -24.0f, 12.0f }, { "outputGain", 12.0f, -24.0f } };

    for (const auto& turn : turns)
    {
        KelvoraAutoPitchAudioProcessor p;
        p.prepareToPlay (rate, blockSize);
        setPlain (p, turn.id, turn.from);

        // Forty blocks of a 437 Hz tone; the turn is handed over with block 20.
        auto signal = TestSignals::sine (2, blockSize * 40, 437.0, rate, 0.05f);
        ProcessorChecks::renderTurningAt (p, signal, blockSize, 20, [&] { setPlain (p, turn.id, turn.to); });

        // The reference is the larger of two steady stretches, blocks 10 to 19 before the turn and
        // 25 to 34 after it, so whichever setting is louder sets the bound.
        const auto steady = juce::jmax (TestSignals::largestStep (signal, 0, blockSize * 10, blockSize * 10),
                                        TestSignals::largestStep (signal, 0, blockSize * 25, blockSize * 10));
        // The window starts one sample before block 20 and spans that block, so the jump into it
        // and the glide across it are measured; the 10 percent margin allows for the tone's own
        // slope while the gain moves.
        EXPECT_LT (TestSignals::largestStep (signal, 0, blockSize * 20 - 1, blockSize + 1), 1.1f * steady) << turn.id;
    }
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (AutoPitchProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    KelvoraAutoPitchAudioProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (AutoPitchProcessor, SavesEveryStateItAccepts)
{
    // A factory is passed rather than one instance so the check can build as many fresh processors
    // as it needs.
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<KelvoraAutoPitchAudioProcessor>(); }));
}
