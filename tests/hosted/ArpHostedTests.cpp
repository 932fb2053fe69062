// Kelvora Arp as a host sees it: the built "Kelvora Arp.vst3" bundle loaded
// through JUCE's VST3 hosting, checked for its identity, its output schedule
// at the host's tempo, its note-offs around host state changes, and the rules
// a strict plug-in validator applies.

#include "hosted/Vst3TestHost.h"

#include <gtest/gtest.h>

namespace
{
using namespace kelvora::hosted;

struct NoteEvent
{
    std::int64_t position;
    bool on;
    int note;
    int velocity;

    bool operator== (const NoteEvent& other) const
    {
        return position == other.position && on == other.on && note == other.note && velocity == other.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    return os << (e.on ? "on " : "off ") << e.note << " v" << e.velocity << " @" << e.position;
}

std::vector<NoteEvent> noteEvents (const std::vector<TimedMessage>& messages)
{
    std::vector<NoteEvent> notes;

    for (const auto& m : messages)
    {
        if (m.message.isNoteOn())
            notes.push_back ({ m.position, true, m.message.getNoteNumber(), m.message.getVelocity() });
        else if (m.message.isNoteOff())
            notes.push_back ({ m.position, false, m.message.getNoteNumber(), 0 });
    }

    return notes;
}

ProductShape arpShape()
{
    ProductShape shape;
    shape.acceptsMidi = true;
    shape.producesMidi = true;
    shape.editorWidth = 720;
    shape.editorHeight = 430;
    return shape;
}

TimedMessage on (std::int64_t at, int note, int velocity)
{
    return { at, juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity) };
}

TimedMessage off (std::int64_t at, int note)
{
    return { at, juce::MidiMessage::noteOff (1, note) };
}

class ArpHosted : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = loadBundle (KELVORA_HOSTED_BUNDLE_PATH, 48000.0, 256, error);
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

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST (ArpBundle, DeclaresItsIdentity)
{
    const juce::File bundle (KELVORA_HOSTED_BUNDLE_PATH);
    EXPECT_EQ (bundle.getFileName(), "Kelvora Arp.vst3");
    EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/Kelvora Arp.so").existsAsFile());

    const auto types = describeBundle (bundle.getFullPathName());
    ASSERT_EQ (types.size(), 1);

    const auto& d = *types.getFirst();
    EXPECT_EQ (d.name, "Kelvora Arp");
    EXPECT_EQ (d.manufacturerName, "Kelvora");
    EXPECT_EQ (d.version, "0.1.0");
    EXPECT_EQ (d.category, "Fx");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 0);
    EXPECT_EQ (d.uniqueId, juceAudioModuleUniqueId ("Kelv", "Arp1"));

    EXPECT_TRUE (checkExportsOnlyEntryPoints (bundle.getChildFile ("Contents/x86_64-linux/Kelvora Arp.so")));
}

TEST_F (ArpHosted, LoadsWithItsBusesAndParameters)
{
    EXPECT_EQ (plugin->getName(), "Kelvora Arp");
    EXPECT_TRUE (checkBusShape (*plugin, arpShape()));
    EXPECT_EQ (plugin->getBusCount (true), 0);
    EXPECT_EQ (plugin->getBusCount (false), 0);

    juce::StringArray names;

    for (auto* p : plugin->getParameters())
        if (p->isAutomatable())
            names.add (p->getName (64));

    for (const auto* expected : { "Rate", "Pattern", "Octaves", "Gate", "Swing", "Velocity", "Fixed Velocity",
                                  "Humanize", "Transpose", "Latch", "Input Thru" })
        EXPECT_TRUE (names.contains (expected)) << expected;

    // The host's own bypass is the only automatable parameter the wrapper adds.
    EXPECT_EQ (names.size(), 12) << names.joinIntoString (", ").substring (0, 400).toStdString();
    EXPECT_NE (plugin->getBypassParameter(), nullptr);

    // Many instances may live side by side, each with its own state.
    juce::String error;
    auto second = loadBundle (KELVORA_HOSTED_BUNDLE_PATH, 48000.0, 256, error);
    ASSERT_NE (second, nullptr) << error;

    HostedRun first (*plugin, arpShape()), other (*second, arpShape());
    first.prepare (48000.0, 256);
    other.prepare (48000.0, 256);
    first.render (7000, 256, { on (0, 60, 100) });
    other.render (7000, 256);
    EXPECT_EQ (noteEvents (first.midiOut).size(), 3u);
    EXPECT_TRUE (other.midiOut.empty());
    first.release();
    other.release();
}

TEST_F (ArpHosted, PlaysTheScheduleAtTheHostTempo)
{
    HostedRun run (*plugin, arpShape());
    run.playHead.bpm = 120.0;
    run.prepare (48000.0, 256);

    // 1/16 at 120 BPM and 48 kHz: a step every 6000 samples, gate 0.72 = 4320.
    run.render (36000, 256, { on (1000, 60, 100), off (30000, 60) });

    const std::vector<NoteEvent> expected {
        { 1000, true, 60, 100 },  { 5320, false, 60, 0 },  { 7000, true, 60, 100 },  { 11320, false, 60, 0 },
        { 13000, true, 60, 100 }, { 17320, false, 60, 0 }, { 19000, true, 60, 100 }, { 23320, false, 60, 0 },
        { 25000, true, 60, 100 }, { 29320, false, 60, 0 },
    };
    EXPECT_EQ (noteEvents (run.midiOut), expected);

    // At 150 BPM the steps are 4800 samples (gate 3456). A host tempo of 400
    // runs at 300 (2400, gate 1728) from the next step on.
    run.midiOut.clear();
    run.playHead.bpm = 150.0;
    run.render (10000, 256, { on (0, 64, 90) });
    run.playHead.bpm = 400.0;
    run.render (9000, 256, { off (8990, 64) });

    const std::vector<NoteEvent> faster {
        { 36000, true, 64, 90 }, { 39456, false, 64, 0 }, { 40800, true, 64, 90 }, { 44256, false, 64, 0 },
        { 45600, true, 64, 90 }, { 49056, false, 64, 0 }, { 50400, true, 64, 90 }, { 52128, false, 64, 0 },
        { 52800, true, 64, 90 }, { 54528, false, 64, 0 },
    };
    EXPECT_EQ (noteEvents (run.midiOut), faster);
    EXPECT_TRUE (run.problems.isEmpty()) << run.problems.joinIntoString ("; ");
    run.release();
}

TEST_F (ArpHosted, HostParametersAndNoPlayHead)
{
    // Without a play head the clock runs at 120 BPM; the host sets rate 1/8T
    // and the Up pattern walks the held chord.
    parameter ("Rate")->setValue (2.0f / 5.0f);
    parameter ("Velocity")->setValue (1.0f);  // Accent

    HostedRun run (*plugin, arpShape());
    run.attachPlayHead = false;
    run.prepare (44100.0, 512);
    run.render (30000, 512, { on (0, 67, 80), on (0, 60, 80), on (0, 64, 80) });

    std::vector<NoteEvent> onsets;

    for (const auto& n : noteEvents (run.midiOut))
        if (n.on)
            onsets.push_back (n);

    // 1/8T at 120 BPM and 44.1 kHz: 7350 samples; accents on steps 0 and 4.
    const std::vector<NoteEvent> expected {
        { 0, true, 60, 118 },     { 7350, true, 64, 88 },  { 14700, true, 67, 88 },
        { 22050, true, 60, 88 },  { 29400, true, 64, 118 },
    };
    EXPECT_EQ (onsets, expected);
    run.release();
}

TEST_F (ArpHosted, EndsSoundingNotesWhenTheHostStopsIt)
{
    HostedRun run (*plugin, arpShape());
    run.playHead.bpm = 120.0;
    run.prepare (48000.0, 256);

    const auto expectNoteOffAtBlockStart = [&run] (const char* what)
    {
        const auto blockStart = run.position;
        run.midiOut.clear();
        run.processBlock (256);
        const auto notes = noteEvents (run.midiOut);
        ASSERT_FALSE (notes.empty()) << what;
        EXPECT_EQ (notes.front(), (NoteEvent { blockStart, false, 60, 0 })) << what;
    };

    // A note sounds from 1000 to 5320; the host interrupts at 2048.
    run.render (2048, 256, { on (1000, 60, 100) });
    run.prepare (44100.0, 256);  // a new sample rate: the host deactivates and re-prepares
    expectNoteOffAtBlockStart ("after a rate change");

    run.render (2048, 256, { off (0, 60), on (10, 60, 100) });
    run.release();
    run.prepare (44100.0, 256);
    expectNoteOffAtBlockStart ("after release and prepare");

    run.render (2048, 256, { off (0, 60), on (10, 60, 100) });
    plugin->getBypassParameter()->setValue (1.0f);
    expectNoteOffAtBlockStart ("when bypassed");

    // Nothing more while bypassed; input passes unchanged.
    run.midiOut.clear();
    run.render (12000, 256, { off (100, 60) });
    const auto bypassed = noteEvents (run.midiOut);
    ASSERT_EQ (bypassed.size(), 1u);
    EXPECT_FALSE (bypassed.front().on);

    plugin->getBypassParameter()->setValue (0.0f);
    run.release();
}

TEST_F (ArpHosted, BusyBlocksAllocateNothingInTheRealWrapper)
{
    // JUCE's VST3 wrapper hands the plug-in a MIDI buffer with room for 2048
    // bytes; a chord of every note over four octaves at 1/32 produces far
    // more per step. Once host and wrapper have grown their own lists, the
    // plug-in's processing must not allocate, whatever the host's buffer.
    parameter ("Pattern")->setValue (1.0f);    // Chord Pulse
    parameter ("Octaves")->setValue (1.0f);    // 4
    parameter ("Rate")->setValue (1.0f);       // 1/32
    parameter ("Input Thru")->setValue (1.0f);

    HostedRun run (*plugin, arpShape());
    run.playHead.bpm = 120.0;
    run.prepare (48000.0, 512);

    std::vector<TimedMessage> chord;
    for (int note = 0; note < 128; ++note)
        chord.push_back (on (note, note, 100));

    run.render (48000, 512, chord);
    run.processAllocations = 0;
    run.midiOut.clear();

    run.render (96000, 512);
    EXPECT_EQ (run.processAllocations, 0u);
    EXPECT_GT (noteEvents (run.midiOut).size(), 20000u) << "the blocks were busy";
    EXPECT_TRUE (run.problems.isEmpty()) << run.problems.joinIntoString ("; ");
    run.release();
}

TEST_F (ArpHosted, StateRoundTrip) { EXPECT_TRUE (checkStateRoundTrip (*plugin, arpShape())); }

TEST_F (ArpHosted, StateRestorationAsTheValidatorRunsIt) { EXPECT_TRUE (checkStateRestoration (*plugin, arpShape())); }

TEST_F (ArpHosted, RandomParametersWhileProcessing) { EXPECT_TRUE (checkRandomParametersWhileProcessing (*plugin, arpShape())); }

TEST_F (ArpHosted, SampleRatesAndBlockSizes) { EXPECT_TRUE (checkSampleRatesAndBlockSizes (*plugin, arpShape())); }

TEST_F (ArpHosted, RepeatedPrepareRelease) { EXPECT_TRUE (checkRepeatedPrepareRelease (*plugin, arpShape())); }

TEST_F (ArpHosted, EditorOpensAndCloses) { EXPECT_TRUE (checkEditorOpenClose (*plugin, arpShape())); }

TEST_F (ArpHosted, ProcessesWithoutPlayHead) { EXPECT_TRUE (checkProcessingWithoutPlayHead (*plugin, arpShape())); }
