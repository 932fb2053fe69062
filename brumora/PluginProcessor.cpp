/*
 * Sets up Brumora's processor: a parameter tree of choices, an int, six linear floats and a
 * switch, whose raw values are cached as atomic pointers when the processor is built. Each block,
 * readSettings copies them into one SubBassEngine::Settings, and processBlock hands that to the
 * engine together with the frequency of the last MIDI note-on. prepareToPlay must run first, since
 * it sets the engine's block capacity. Blocks longer than that capacity are processed in pieces,
 * and each piece sees only the note-ons stamped inside its own span.
 */
#include "PluginProcessor.h"

#include "shared/AudioMath.h"
#include "shared/FloatParam.h"
#include "shared/HostValueParameter.h"
#include "shared/BusLayoutRules.h"

#include <algorithm>
#include <array>
#include <climits>

const juce::String BrumoraAudioProcessor::productName { "Brumora" };

namespace
{
// Stepped parameters report back the normalised value a host gave them, so
// a host that compares its own copy with the plug-in's after a restore
// finds them equal (switches do this already in JUCE).
template <typename JuceParameter, typename... Args>
std::unique_ptr<juce::RangedAudioParameter> hostValue (const char* id, Args&&... args)
{
    // Every parameter gets version 0 in its ID.
    return std::make_unique<kelvora::HostValueParameter<JuceParameter>> (juce::ParameterID { id, 0 }, std::forward<Args> (args)...);
}

std::unique_ptr<juce::RangedAudioParameter> linearFloat (const char* id, const juce::String& name,
                                                         float minValue, float maxValue, float defaultValue)
{
    // The 0.001 interval snaps each value to a multiple of 0.001 from the range start, so the
    // attack default of 0.008 is stored exactly on a step.
    return hostValue<juce::AudioParameterFloat> (id, name, juce::NormalisableRange<float> (minValue, maxValue, 0.001f), defaultValue);
}

/** Frequency of the last note-on (velocity above 0) stamped in
    [from, to), or 0 when there is none. The event bytes are read as they
    are: building a MidiMessage from a long event (a system-exclusive dump,
    say) would allocate on the audio thread. */
float lastNoteOnFrequency (const juce::MidiBuffer& midi, int from, int to) noexcept
{
    // MidiBuffer iterates in time order, so a later note-on overwrites an earlier one and the last
    // in the span wins.
    float frequency = 0.0f;

    for (const auto event : midi)
    {
        if (event.samplePosition < from || event.samplePosition >= to)
            continue;

        const auto* bytes = event.data;

        // The test matches note-on status on any of the 16 channels, needs the full three bytes,
        // and skips velocity 0, which MIDI uses as a note-off. Masking the note byte keeps the
        // index within 0..127.
        if (bytes != nullptr && event.numBytes >= 3 && (bytes[0] & 0xf0) == 0x90 && bytes[2] > 0)
            frequency = SubBassEngine::midiNoteFrequency (bytes[1] & 0x7f);
    }

    return frequency;
}
} // namespace

BrumoraAudioProcessor::BrumoraAudioProcessor()
    : ParameterTreeProcessor (productName,
                              BusesProperties()
                                  .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                              { 0.0, true, false, false },
                              createParameterLayout())
{
    // Each ID is looked up once here, so readSettings only loads atomics and never searches the
    // tree by string on the audio thread.
    raw.mode = kelvora::rawParameterValue (parameters, "mode");
    raw.tuning = kelvora::rawParameterValue (parameters, "tuning");
    raw.note = kelvora::rawParameterValue (parameters, "note");
    raw.octave = kelvora::rawParameterValue (parameters, "octave");
    raw.amount = kelvora::rawParameterValue (parameters, "amount");
    raw.dry = kelvora::rawParameterValue (parameters, "dry");
    raw.richness = kelvora::rawParameterValue (parameters, "richness");
    raw.attack = kelvora::rawParameterValue (parameters, "attack");
    raw.release = kelvora::rawParameterValue (parameters, "release");
    raw.limiter = kelvora::rawParameterValue (parameters, "limiter");
    raw.subOnly = kelvora::rawParameterValue (parameters, "subonly");
}

BrumoraAudioProcessor::~BrumoraAudioProcessor() = default;

juce::StringArray BrumoraAudioProcessor::modeChoices()
{
    return { "Clean", "Power", "Deep", "808", "Perc-to-Sub" };
}

juce::StringArray BrumoraAudioProcessor::tuningChoices()
{
    return { "Follow Pitch", "Lock Note", "MIDI Note" };
}

juce::StringArray BrumoraAudioProcessor::noteChoices()
{
    return { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

juce::AudioProcessorValueTreeState::ParameterLayout BrumoraAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // Default indices: mode 1 is "Power", tuning 1 is "Lock Note", note 9 is "A". Octave runs 0..3
    // and starts at 1.
    layout.add (hostValue<juce::AudioParameterChoice> ("mode", "Mode", modeChoices(), 1));
    layout.add (hostValue<juce::AudioParameterChoice> ("tuning", "Tuning", tuningChoices(), 1));
    layout.add (hostValue<juce::AudioParameterChoice> ("note", "Lock Note", noteChoices(), 9));
    layout.add (hostValue<juce::AudioParameterInt> ("octave", "Octave", 0, 3, 1));
    layout.add (linearFloat ("amount", "Sub Amount", 0.0f, 1.5f, 0.9f));
    layout.add (linearFloat ("dry", "Dry Mix", 0.0f, 1.0f, 0.35f));
    layout.add (linearFloat ("richness", "Harmonics", 0.0f, 1.0f, 0.28f));
    layout.add (linearFloat ("attack", "Attack", 0.001f, 0.1f, 0.008f));
    layout.add (linearFloat ("release", "Release", 0.03f, 0.8f, 0.18f));
    layout.add (linearFloat ("limiter", "Limiter Ceiling", 0.25f, 0.98f, 0.82f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "subonly", 0 }, "Sub Only", false));

    return layout;
}

SubBassEngine::Settings BrumoraAudioProcessor::readSettings() const noexcept
{
    SubBassEngine::Settings s;
    // Choice and int parameters store their index as a float, and the cast truncates it back. The
    // switch counts as on above 0.5.
    s.mode = (int) raw.mode->load (std::memory_order_relaxed);
    s.tuning = (int) raw.tuning->load (std::memory_order_relaxed);
    s.note = (int) raw.note->load (std::memory_order_relaxed);
    s.octave = (int) raw.octave->load (std::memory_order_relaxed);
    s.amount = raw.amount->load (std::memory_order_relaxed);
    s.dry = raw.dry->load (std::memory_order_relaxed);
    s.richness = raw.richness->load (std::memory_order_relaxed);
    s.attack = raw.attack->load (std::memory_order_relaxed);
    s.release = raw.release->load (std::memory_order_relaxed);
    s.limiter = raw.limiter->load (std::memory_order_relaxed);
    s.subOnly = raw.subOnly->load (std::memory_order_relaxed) > 0.5f;
    return s;
}

void BrumoraAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    engine.prepare (sampleRate, samplesPerBlock);
}

void BrumoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // Settings are read once per block, so a parameter change takes effect at the next block
    // rather than in the middle of one.
    const auto settings = readSettings();
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    const auto capacity = engine.getMaximumBlockSize();

    if (numSamples <= capacity)
    {
        engine.process (buffer.getArrayOfWritePointers(), numChannels, numSamples, settings,
                        lastNoteOnFrequency (midiMessages, INT_MIN, INT_MAX));
        return;
    }

    // A host that sends more than it announced in prepareToPlay gets the
    // block in prepared-size pieces rather than an allocation here.
    std::array<float*, 64> pointers {};
    // Channels past the 64th are passed through unprocessed.
    const auto channelsToUse = std::min (numChannels, (int) pointers.size());

    // Example: 1000 samples at capacity 512 give the spans [0, 512) and [512, 1000). The open ends
    // give the first span any events stamped before 0 and the last span any stamped past the end.
    // A span that holds no note-on gets frequency 0.
    for (int start = 0; start < numSamples; start += capacity)
    {
        const auto length = std::min (capacity, numSamples - start);

        for (int c = 0; c < channelsToUse; ++c)
            pointers[(size_t) c] = buffer.getWritePointer (c, start);

        const auto from = start == 0 ? INT_MIN : start;
        const auto to = start + length >= numSamples ? INT_MAX : start + length;
        engine.process (pointers.data(), channelsToUse, length, settings, lastNoteOnFrequency (midiMessages, from, to));
    }
}

bool BrumoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    using namespace kelvora::BusLayoutRules;
    return mainOutputMatchesInput (layouts, MainWidth::monoOrStereo);
}

// The VST3 wrapper creates the processor through this.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the new processor.
    return new BrumoraAudioProcessor();
}
