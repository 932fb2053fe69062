// The processor around the step engine: identity and parameters, held-note
// tracking (latch, thru, velocity updates), controllers and other events,
// timing clamps, host tempo, state, the no-stuck-notes rules and the
// allocation-free audio thread.

#include "ArpTestHarness.h"

#include "common/AllocationCounter.h"
#include "common/ProcessorChecks.h"
#include "common/StateRestoreChecks.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace arptest;

namespace
{
/** Every output event as "position: bytes in hex", to check passed events
    and their order exactly. */
std::vector<std::string> rawEvents (const Harness& h)
{
    std::vector<std::string> result;

    for (const auto& e : h.output)
        result.push_back (std::to_string (e.position) + ": "
                          + juce::String::toHexString (e.message.getRawData(), e.message.getRawDataSize(), 0).toStdString());

    return result;
}

std::vector<std::int64_t> onsetPositions (const Harness& h)
{
    std::vector<std::int64_t> result;

    for (const auto& n : h.notes())
        if (n.on)
            result.push_back (n.position);

    return result;
}

juce::MidiMessage controller (int channel, int number, int value)
{
    return juce::MidiMessage::controllerEvent (channel, number, value);
}
} // namespace

TEST (ArpProcessor, IdentityAndTraits)
{
    KelvoraArpAudioProcessor p;
    EXPECT_EQ (p.getName(), "Kelvora Arp");
    EXPECT_TRUE (ProcessorChecks::hasSuiteOverrides (p, { 0.0, true, true, true }));
    EXPECT_EQ (p.getBusCount (true), 0);
    EXPECT_EQ (p.getBusCount (false), 0);
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_TRUE (p.isBusesLayoutSupported ({}));
    EXPECT_EQ (p.parameters.state.getType().toString(), "PARAMETERS");
    EXPECT_DOUBLE_EQ (p.bpm, 120.0);
    EXPECT_DOUBLE_EQ (p.sampleRate, 44100.0);
}

TEST (ArpProcessor, ParameterLayout)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float min, max, defaultValue;
        juce::StringArray items;
    };

    const Expected expected[] {
        { "rate", "Rate", 0, 5, 3, { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" } },
        { "pattern", "Pattern", 0, 6, 0, { "Up", "Down", "Up-Down", "Down-Up", "As Played", "Random", "Chord Pulse" } },
        { "octaves", "Octaves", 1, 4, 1, {} },
        { "gate", "Gate", 0.1f, 1.0f, 0.72f, {} },
        { "swing", "Swing", 0.0f, 0.65f, 0.0f, {} },
        { "velocityMode", "Velocity", 0, 2, 0, { "Input", "Fixed", "Accent" } },
        { "fixedVelocity", "Fixed Velocity", 1, 127, 96, {} },
        { "humanize", "Humanize", 0, 20, 0, {} },
        { "transpose", "Transpose", -24, 24, 0, {} },
        { "latch", "Latch", 0, 1, 0, {} },
        { "inputThru", "Input Thru", 0, 1, 0, {} },
    };

    KelvoraArpAudioProcessor p;
    const auto& parameters = p.getParameters();
    ASSERT_EQ (parameters.size(), 11);

    for (int i = 0; i < 11; ++i)
    {
        const auto& e = expected[i];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        SCOPED_TRACE (e.id);

        EXPECT_EQ (parameter->getParameterID(), e.id);
        EXPECT_EQ (parameter->getName (64), e.name);
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, e.min);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, e.max);
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), e.defaultValue);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            EXPECT_EQ (choice->choices, e.items);
        }
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[9]), nullptr);
    EXPECT_FLOAT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[3])->getNormalisableRange().interval, 0.01f);
    EXPECT_FLOAT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[4])->getNormalisableRange().interval, 0.01f);
}

TEST (ArpProcessor, StateRoundTripAndGarbage)
{
    KelvoraArpAudioProcessor source;
    auto set = [] (KelvoraArpAudioProcessor& p, const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    set (source, "rate", 4);
    set (source, "pattern", 6);
    set (source, "octaves", 3);
    set (source, "gate", 0.33f);
    set (source, "transpose", -12);
    set (source, "latch", 1);

    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    KelvoraArpAudioProcessor restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());

    for (auto* id : { "rate", "pattern", "octaves", "gate", "swing", "velocityMode", "fixedVelocity", "humanize",
                      "transpose", "latch", "inputThru" })
        EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue (id)->load(),
                         source.parameters.getRawParameterValue (id)->load()) << id;

    // Garbage and a foreign root leave everything as it was.
    const char garbage[] = "VC2!\xff\xff\xff\x7f<oops";
    restored.setStateInformation (garbage, (int) sizeof (garbage));
    restored.setStateInformation (nullptr, 0);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("OTHER"), foreign);
    restored.setStateInformation (foreign.getData(), (int) foreign.getSize());

    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("transpose")->load(), -12.0f);
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("rate")->load(), 4.0f);
}

TEST (ArpProcessor, RepeatedNoteOnKeepsArrivalOrderAndTakesTheNewVelocity)
{
    Harness h;
    h.set ("pattern", 4.0f); // As Played
    h.render (6000 * 3, 512, { noteOn (0, 60, 50), noteOn (0, 64, 70), noteOn (0, 60, 110) });

    EXPECT_EQ (h.onsets(), (std::vector<int> { 60, 64, 60 }));
    EXPECT_EQ (h.velocities(), (std::vector<int> { 110, 70, 110 }));
}

TEST (ArpProcessor, InputThruAndVelocityZeroNoteOn)
{
    const std::vector<Timed> input { noteOn (0, 60, 100), { 3000, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) } };

    Harness quiet;
    quiet.render (8000, 512, input);
    EXPECT_EQ (rawEvents (quiet), (std::vector<std::string> { "0: 903c64", "3000: 803c00" }));

    // With thru on, the passed note-on comes before the first step's, and the
    // passed release before the note-off it causes.
    Harness thru;
    thru.set ("inputThru", 1.0f);
    thru.render (8000, 512, input);
    EXPECT_EQ (rawEvents (thru), (std::vector<std::string> { "0: 903c64", "0: 903c64", "3000: 903c00", "3000: 803c00" }));
}

TEST (ArpProcessor, LatchKeepsReleasedNotesUntilPressedAgain)
{
    Harness h;
    h.set ("latch", 1.0f);
    h.render (20001, 250, { noteOn (0, 60, 100), noteOn (0, 64, 100), noteOff (1000, 60), noteOff (1000, 64),
                            noteOn (13500, 60, 100), noteOn (20000, 64, 100) });
    h.render (30000, 250);

    // Released keys keep playing; pressing C again drops it, pressing E again
    // empties the list and ends the sounding E at that very sample.
    const std::vector<Note> expected {
        on (0, 60, 100),     off (4320, 60),  on (6000, 64, 100), off (10320, 64),
        on (12000, 60, 100), off (16320, 60), on (18000, 64, 100), off (20000, 64),
    };
    EXPECT_EQ (h.notes(), expected);

    // Turning latch off does not release a note that is no longer held.
    Harness released;
    released.set ("latch", 1.0f);
    released.render (1000, 250, { noteOn (0, 60, 100), noteOff (500, 60) });
    released.set ("latch", 0.0f);
    released.render (12001, 250);
    EXPECT_EQ (released.onsets(), (std::vector<int> { 60, 60, 60 }));
}

TEST (ArpProcessor, AllNotesOffControllersEndEverythingAndPassOn)
{
    for (const int number : { 123, 120 })
    {
        Harness h;
        h.render (8000, 512, { noteOn (0, 60, 100), { 2000, controller (10, number, 0) } });

        const auto cc = juce::String::toHexString (controller (10, number, 0).getRawData(), 3, 0).toStdString();
        EXPECT_EQ (rawEvents (h), (std::vector<std::string> { "0: 903c64", "2000: 803c00", "2000: " + cc }))
            << "controller " << number;
    }

    // Any other event passes unchanged, whatever input thru says.
    const juce::uint8 sysexData[] { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    const std::vector<juce::MidiMessage> others {
        controller (2, 1, 64), juce::MidiMessage::pitchWheel (3, 9000), juce::MidiMessage::programChange (4, 7),
        juce::MidiMessage::channelPressureChange (5, 33), juce::MidiMessage::aftertouchChange (6, 60, 20),
        juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData)), juce::MidiMessage::midiClock(),
    };

    Harness h;
    std::vector<Timed> input;

    for (size_t i = 0; i < others.size(); ++i)
        input.push_back ({ (std::int64_t) (100 + i), others[i] });

    h.render (1000, 64, input);
    ASSERT_EQ (h.output.size(), others.size());

    for (size_t i = 0; i < others.size(); ++i)
    {
        EXPECT_EQ (h.output[i].position, (std::int64_t) (100 + i));
        EXPECT_TRUE (h.output[i].message.getRawDataSize() == others[i].getRawDataSize()
                     && std::memcmp (h.output[i].message.getRawData(), others[i].getRawData(),
                                     (size_t) others[i].getRawDataSize()) == 0) << i;
    }
}

TEST (ArpProcessor, EventPositionsAreKeptInsideTheBlock)
{
    Harness h;
    h.set ("inputThru", 1.0f);

    // Beyond the end: handled and passed on the block's last sample; the
    // first step starts there too. Before 0: handled at 0.
    h.block (512, { { 600, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } });
    h.block (512, { { -5, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) } });

    EXPECT_EQ (rawEvents (h), (std::vector<std::string> { "511: 903c5a", "511: 903c5a", "512: 90405a" }));
    EXPECT_FALSE (h.eventOutsideBlock);
}

TEST (ArpProcessor, ZeroLengthBlockEmitsNothingAndLosesNothing)
{
    Harness h;
    h.render (1000, 500, { noteOn (0, 60, 100) });

    // All notes off arrives in a block without samples: its note-off and the
    // controller itself come out at the start of the next block.
    h.block (0, { { 0, controller (1, 123, 0) } });
    EXPECT_EQ (h.output.size(), 1u);
    EXPECT_FALSE (h.eventOutsideBlock);

    h.block (256);
    EXPECT_EQ (rawEvents (h), (std::vector<std::string> { "0: 903c64", "1000: 803c00", "1000: b07b00" }));
}

TEST (ArpProcessor, HostTempoIsClampedAndBadTemposAreIgnored)
{
    struct Case
    {
        std::optional<double> bpm;
        std::int64_t step; // 1/16 at 48 kHz
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Each harness first runs at 90 BPM (8000), then the case's tempo.
    const Case cases[] {
        { 10.0, 36000 },  // clamped to 20
        { 400.0, 2400 },  // clamped to 300
        { -50.0, 36000 }, // clamped to 20
        { nan, 8000 },    // ignored: the last valid tempo stays
        { inf, 8000 },
        { std::nullopt, 8000 },
    };

    for (const auto& c : cases)
    {
        Harness h (48000.0, 90.0);
        h.render (100, 100);
        h.playHead.bpm = c.bpm;
        h.render (c.step * 2 + 1, 1000, { noteOn (0, 60, 100) });
        EXPECT_EQ (onsetPositions (h), (std::vector<std::int64_t> { 100, 100 + c.step, 100 + 2 * c.step }))
            << (c.bpm ? std::to_string (*c.bpm) : "no tempo");
    }

    // No play head at all: 120 BPM.
    KelvoraArpAudioProcessor bare;
    bare.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (bare.bpm, 120.0);
}

TEST (ArpProcessor, UnusableSampleRatesRunTheClockAt44100)
{
    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        Harness h (rate);
        h.render (5513 * 2 + 1, 700, { noteOn (0, 60, 100) });

        // 1/16 at 120 BPM and 44.1 kHz: 5512.5 samples, halves away from zero.
        EXPECT_EQ (onsetPositions (h), (std::vector<std::int64_t> { 0, 5513, 11026 })) << rate;
    }
}

TEST (ArpProcessor, NoStuckNotesWhenTheHostReprepares)
{
    enum class Interruption { prepare, release, releaseThenPrepare };

    for (const auto interruption : { Interruption::prepare, Interruption::release, Interruption::releaseThenPrepare })
    {
        Harness h;
        h.render (2048, 256, { noteOn (1000, 60, 100) });

        if (interruption != Interruption::prepare)
            h.processor.releaseResources();

        if (interruption != Interruption::release)
            h.processor.prepareToPlay (44100.0, 256);

        h.render (20000, 256);

        // The sounding note ends first thing in the next block and, once
        // prepared again, nothing else plays until a key is pressed.
        std::vector<Note> expected { on (1000, 60, 100), off (2048, 60) };

        if (interruption == Interruption::release)
        {
            // Without a new prepare the held note keeps the clock's rhythm.
            expected.push_back (on (7000, 60, 100));
            expected.push_back (off (11320, 60));
            expected.push_back (on (13000, 60, 100));
            expected.push_back (off (17320, 60));
            expected.push_back (on (19000, 60, 100));
        }

        EXPECT_EQ (h.notes(), expected) << (int) interruption;
    }
}

TEST (ArpProcessor, HostBypassEndsTheArpeggioAndPassesInput)
{
    Harness h;
    h.render (2048, 256, { noteOn (1000, 60, 100), noteOn (1000, 64, 100) });

    juce::AudioBuffer<float> audio (0, 256);
    h.midi.clear();
    h.midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300); // one past the end
    h.midi.addEvent (juce::MidiMessage::noteOff (1, 64), 20);
    h.processor.processBlockBypassed (audio, h.midi);

    std::vector<std::string> bypassed;

    for (const auto e : h.midi)
        bypassed.push_back (std::to_string (e.samplePosition) + ": "
                            + juce::String::toHexString (e.data, e.numBytes, 0).toStdString());

    EXPECT_EQ (bypassed, (std::vector<std::string> { "0: 803c00", "20: 804000", "255: 803c00" }));

    // Back from bypass the arpeggio waits for new keys.
    h.output.clear();
    h.render (20000, 256);
    EXPECT_TRUE (h.output.empty());
}

TEST (ArpProcessor, AudioThreadNeverAllocates)
{
    KelvoraArpAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    auto set = [&p] (const char* id, float value)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    // The heaviest case: every note held, four octaves, chord pulse at 1/32,
    // humanized, with thru and a controller storm.
    set ("pattern", 6);
    set ("octaves", 4);
    set ("rate", 5);
    set ("humanize", 20);
    set ("inputThru", 1);

    // The host's buffer is as JUCE's VST3 wrapper makes it: room for 2048
    // bytes, far less than a busy block's output, and the same buffer object
    // every block.
    juce::AudioBuffer<float> audio (0, 4096);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);
    std::size_t allocations = 0;

    for (int block = 0; block < 200; ++block)
    {
        const int numSamples = (block % 3 == 0) ? 4096 : 1 + (block * 37) % 512;
        audio.setSize (0, numSamples, false, false, true);
        midi.clear();

        if (block == 1)
            for (int note = 0; note < 128; ++note)
                midi.addEvent (juce::MidiMessage::noteOn (1 + note % 16, note, (juce::uint8) (1 + note % 127)), note % numSamples);

        if (block % 7 == 3)
            midi.addEvent (controller (1, 1, block % 128), 0);

        if (block == 150)
            for (int pattern = 0; pattern < 6; ++pattern)
                set ("pattern", (float) pattern);

        if (block == 180)
            midi.addEvent (controller (1, 123, 0), 0);

        AllocationCounter::Scope scope;

        if (block % 40 == 20)
            p.processBlockBypassed (audio, midi);
        else
            p.processBlock (audio, midi);

        allocations += scope.count();
    }

    EXPECT_EQ (allocations, 0u);
}

// The strict validator's restoration sequence, and states whose saved form
// JUCE's writer would blow up past what the reader accepts.
TEST (ArpProcessor, RestoresTheExactNormalisedValueOfEveryParameter)
{
    KelvoraArpAudioProcessor p;
    EXPECT_TRUE (StateRestoreChecks::restoresExactNormalisedValues (p));
}

TEST (ArpProcessor, SavesEveryStateItAccepts)
{
    EXPECT_TRUE (StateRestoreChecks::savesStatesItAccepts ([] { return std::make_unique<KelvoraArpAudioProcessor>(); }));
}
