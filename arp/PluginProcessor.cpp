#include "PluginProcessor.h"

#include "shared/AudioMath.h"
#include "shared/HostValueParameter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Output storage, reserved off the audio thread. A MidiBuffer event takes
// its position, its size and its bytes; the arpeggio's events are three
// bytes long.
constexpr int bytesPerNoteEvent = (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + 3;
constexpr int minimumOutputBytes = 32768;
constexpr int maximumOutputBytes = 1 << 20;
constexpr int carriedCapacityBytes = 8192;

// The shortest step there is: a 1/32 at 300 BPM shortened by the most swing,
// in seconds.
constexpr double shortestStepSeconds = 0.125 * (60.0 / 300.0) * (1.0 - 0.65);

/** Bytes a block of @p samplesPerBlock can produce at the worst: every step
    a full "Chord Pulse" sequence switched on and off, plus room for passed-on
    input events and note-offs carried over. */
int outputBytesFor (double sampleRate, int samplesPerBlock)
{
    const auto steps = std::ceil (juce::jmax (samplesPerBlock, 1) / (sampleRate * shortestStepSeconds)) + 1.0;
    const auto bytes = steps * 2.0 * KelvoraArpAudioProcessor::maxSequenceLength * bytesPerNoteEvent + carriedCapacityBytes;
    return (int) juce::jlimit ((double) minimumOutputBytes, (double) maximumOutputBytes, bytes);
}

constexpr double minimumBpm = 20.0;
constexpr double maximumBpm = 300.0;

enum RateIndex
{
    rateQuarter = 0,
    rateEighth,
    rateEighthTriplet,
    rateSixteenth,
    rateSixteenthTriplet,
    rateThirtySecond
};

enum PatternIndex
{
    patternUp = 0,
    patternDown,
    patternUpDown,
    patternDownUp,
    patternAsPlayed,
    patternRandom,
    patternChordPulse
};

enum VelocityModeIndex
{
    velocityInput = 0,
    velocityFixed,
    velocityAccent
};

double beatsPerStep (int rateIndex) noexcept
{
    switch (rateIndex)
    {
        case rateQuarter:          return 1.0;
        case rateEighth:           return 0.5;
        case rateEighthTriplet:    return 1.0 / 3.0;
        case rateSixteenth:        return 0.25;
        case rateSixteenthTriplet: return 1.0 / 6.0;
        case rateThirtySecond:     return 0.125;
        default:                   return 0.25;
    }
}

bool isTripletRate (int rateIndex) noexcept
{
    return rateIndex == rateEighthTriplet || rateIndex == rateSixteenthTriplet;
}

// Choice and integer parameters become indices by truncation toward zero.
int readInt (const std::atomic<float>* value) noexcept
{
    return (int) value->load (std::memory_order_relaxed);
}

bool readSwitch (const std::atomic<float>* value) noexcept
{
    return value->load (std::memory_order_relaxed) > 0.5f;
}

void addNoteOff (juce::MidiBuffer& out, juce::int32 note, int position)
{
    const juce::uint8 bytes[] = { 0x80, (juce::uint8) (note & 0x7f), 0 };
    out.addEvent (bytes, 3, position);
}

void addNoteOn (juce::MidiBuffer& out, juce::int32 note, juce::int32 velocity, int position)
{
    const juce::uint8 bytes[] = { 0x90, (juce::uint8) (note & 0x7f), (juce::uint8) velocity };
    out.addEvent (bytes, 3, position);
}

// Stepped parameters report back the normalised value a host gave them, so
// a host that compares its own copy with the plug-in's after a restore
// finds them equal (switches do this already in JUCE).
std::unique_ptr<juce::RangedAudioParameter> intParam (const juce::String& id, const juce::String& name,
                                                      int minValue, int maxValue, int defaultValue)
{
    return std::make_unique<kelvora::HostValueParameter<juce::AudioParameterInt>> (juce::ParameterID { id, 0 }, name,
                                                                                  minValue, maxValue, defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> stepFloatParam (const juce::String& id, const juce::String& name,
                                                            float minValue, float maxValue, float defaultValue)
{
    return std::make_unique<kelvora::HostValueParameter<juce::AudioParameterFloat>> (juce::ParameterID { id, 0 }, name,
                                                                                    juce::NormalisableRange<float> (minValue, maxValue, 0.01f),
                                                                                    defaultValue);
}

std::unique_ptr<juce::RangedAudioParameter> choiceParam (const juce::String& id, const juce::String& name,
                                                         const juce::StringArray& items, int defaultIndex)
{
    return std::make_unique<kelvora::HostValueParameter<juce::AudioParameterChoice>> (juce::ParameterID { id, 0 }, name,
                                                                                     items, defaultIndex);
}
} // namespace

//==============================================================================
KelvoraArpAudioProcessor::KelvoraArpAudioProcessor()
    : kelvora::ParameterTreeProcessor ("Kelvora Arp",
                                       BusesProperties(),
                                       { 0.0, /*acceptsMidi*/ true, /*producesMidi*/ true, /*isMidiEffect*/ true },
                                       createParameterLayout())
{
    random.setSeedRandomly();

    values.rate = parameters.getRawParameterValue ("rate");
    values.pattern = parameters.getRawParameterValue ("pattern");
    values.octaves = parameters.getRawParameterValue ("octaves");
    values.gate = parameters.getRawParameterValue ("gate");
    values.swing = parameters.getRawParameterValue ("swing");
    values.velocityMode = parameters.getRawParameterValue ("velocityMode");
    values.fixedVelocity = parameters.getRawParameterValue ("fixedVelocity");
    values.humanize = parameters.getRawParameterValue ("humanize");
    values.transpose = parameters.getRawParameterValue ("transpose");
    values.latch = parameters.getRawParameterValue ("latch");
    values.inputThru = parameters.getRawParameterValue ("inputThru");

    // Both lists are bounded; reserving their whole capacity now keeps the
    // audio thread from ever growing them.
    heldNotes.reserve ((size_t) maxHeldNotes);
    soundingNotes.reserve ((size_t) maxSequenceLength);
    reserveOutputStorage (512);
    carried.ensureSize (carriedCapacityBytes);
}

KelvoraArpAudioProcessor::~KelvoraArpAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout KelvoraArpAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (choiceParam ("rate", "Rate", { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" }, rateSixteenth));
    layout.add (choiceParam ("pattern", "Pattern",
                             { "Up", "Down", "Up-Down", "Down-Up", "As Played", "Random", "Chord Pulse" }, patternUp));
    layout.add (intParam ("octaves", "Octaves", 1, maxOctaves, 1));
    layout.add (stepFloatParam ("gate", "Gate", 0.1f, 1.0f, 0.72f));
    layout.add (stepFloatParam ("swing", "Swing", 0.0f, 0.65f, 0.0f));
    layout.add (choiceParam ("velocityMode", "Velocity", { "Input", "Fixed", "Accent" }, velocityInput));
    layout.add (intParam ("fixedVelocity", "Fixed Velocity", 1, 127, 96));
    layout.add (intParam ("humanize", "Humanize", 0, 20, 0));
    layout.add (intParam ("transpose", "Transpose", -24, 24, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "latch", 0 }, "Latch", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "inputThru", 0 }, "Input Thru", false));

    return layout;
}

//==============================================================================
void KelvoraArpAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    refreshHostTempo();
    resetClock();

    // The host may have stopped us mid-note (a new rate, a re-activation):
    // the synth behind still holds those notes, so they are ended first thing
    // in the next block.
    endSoundingNotes (carried, 0);
    heldNotes.clear();

    reserveOutputStorage (samplesPerBlock);
    carried.ensureSize (carriedCapacityBytes);
}

void KelvoraArpAudioProcessor::releaseResources()
{
    endSoundingNotes (carried, 0);
    gateSamplesLeft = -1;
}

void KelvoraArpAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();
    refreshHostTempo();

    const int numSamples = buffer.getNumSamples();

    // The output is written into storage reserved off the audio thread
    // (see handOver), so it is never grown here.
    output.clear();

    // A block without samples has no valid position for an event: what it
    // produces waits for the next block.
    auto& target = numSamples > 0 ? output : carried;

    if (numSamples > 0 && ! carried.isEmpty())
    {
        output.addEvents (carried, 0, -1, 0);
        carried.clear();
    }

    // Events are placed on the block's last sample at the latest: a position
    // equal to the block length is already outside the block for a host.
    const int lastSample = juce::jmax (0, numSamples - 1);
    int cursor = 0;

    for (const auto event : midiMessages)
    {
        const int position = juce::jlimit (0, lastSample, event.samplePosition);

        if (position > cursor)
        {
            renderArp (target, cursor, position - cursor);
            cursor = position;
        }

        const bool wasEmpty = heldNotes.empty();

        handleEvent (event, target, position);

        const bool isEmpty = heldNotes.empty();

        if (wasEmpty && ! isEmpty)
        {
            resetClock();
        }
        else if (! wasEmpty && isEmpty)
        {
            endSoundingNotes (target, position);
            resetClock();
        }
    }

    if (cursor < numSamples)
        renderArp (output, cursor, numSamples - cursor);

    handOver (midiMessages);
}

void KelvoraArpAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();

    const int numSamples = buffer.getNumSamples();

    if (numSamples < 1)
        return;

    output.clear();
    output.addEvents (carried, 0, -1, 0);
    carried.clear();
    endSoundingNotes (output, 0);

    // Keys released while bypassed would never leave the held list.
    if (! heldNotes.empty())
    {
        heldNotes.clear();
        resetClock();
    }

    for (const auto event : midiMessages)
        output.addEvent (event.data, event.numBytes, juce::jlimit (0, numSamples - 1, event.samplePosition));

    handOver (midiMessages);
}

//==============================================================================
void KelvoraArpAudioProcessor::reserveOutputStorage (int samplesPerBlock)
{
    const auto bytes = outputBytesFor (sampleRate, samplesPerBlock);

    for (auto* buffer : { &output, &spare })
    {
        buffer->clear();
        buffer->ensureSize ((size_t) bytes);
    }

    ownStorage = { output.data.begin(), spare.data.begin() };
}

bool KelvoraArpAudioProcessor::holdsOwnStorage (const juce::MidiBuffer& buffer) const noexcept
{
    const auto* start = buffer.data.begin();
    return start != nullptr && (start == ownStorage[0] || start == ownStorage[1]);
}

void KelvoraArpAudioProcessor::handOver (juce::MidiBuffer& hostBuffer) noexcept
{
    // The host takes the storage the output was written into, and its
    // buffer's storage comes back here. A host's own storage may be far too
    // small for a busy block (JUCE's VST3 wrapper reserves 2048 bytes), so it
    // is parked in spare and the next block writes into spare's reserved
    // storage. JUCE's wrapper passes the same buffer object every block, so
    // from then on the storage coming back is always one reserved here.
    hostBuffer.swapWith (output);

    if (! holdsOwnStorage (output) && holdsOwnStorage (spare))
        output.swapWith (spare);
}

//==============================================================================
void KelvoraArpAudioProcessor::handleEvent (const juce::MidiMessageMetadata& event, juce::MidiBuffer& out, int position)
{
    const auto* data = event.data;
    const int size = event.numBytes;

    if (data == nullptr || size < 1)
        return;

    const bool thru = readSwitch (values.inputThru);
    const int kind = data[0] & 0xf0;
    const bool hasTwoDataBytes = size >= 3;

    if (hasTwoDataBytes && kind == 0x90 && data[2] > 0)
    {
        holdNote (juce::jmin (127, (int) data[1]), juce::jlimit (1, 127, (int) data[2]));

        if (thru)
            out.addEvent (data, size, position);

        return;
    }

    if (hasTwoDataBytes && (kind == 0x80 || kind == 0x90))
    {
        releaseNote (juce::jmin (127, (int) data[1]));

        if (thru)
            out.addEvent (data, size, position);

        return;
    }

    if (hasTwoDataBytes && kind == 0xb0 && (data[1] == 120 || data[1] == 123))
    {
        heldNotes.clear();
        endSoundingNotes (out, position);
    }

    out.addEvent (data, size, position);
}

void KelvoraArpAudioProcessor::holdNote (juce::int32 note, juce::int32 velocity)
{
    const auto held = std::find_if (heldNotes.begin(), heldNotes.end(),
                                    [note] (const HeldNote& h) { return h.note == note; });

    if (held != heldNotes.end())
    {
        // With latch on, pressing a held note again is how it is released.
        if (readSwitch (values.latch))
            heldNotes.erase (held);
        else
            held->velocity = velocity;

        return;
    }

    // One entry per note number: the list cannot outgrow its reserved 128.
    jassert ((int) heldNotes.size() < maxHeldNotes);

    ++noteOrderCounter;
    heldNotes.push_back ({ note, velocity, noteOrderCounter });
}

void KelvoraArpAudioProcessor::releaseNote (juce::int32 note)
{
    if (readSwitch (values.latch))
        return;

    heldNotes.erase (std::remove_if (heldNotes.begin(), heldNotes.end(),
                                     [note] (const HeldNote& h) { return h.note == note; }),
                     heldNotes.end());
}

void KelvoraArpAudioProcessor::endSoundingNotes (juce::MidiBuffer& out, int position)
{
    for (const auto note : soundingNotes)
        addNoteOff (out, note, position);

    soundingNotes.clear();
}

void KelvoraArpAudioProcessor::resetClock() noexcept
{
    samplesToNextStep = 0;
    gateSamplesLeft = -1;
    stepIndex = 0;
    patternPosition = 0;
}

void KelvoraArpAudioProcessor::refreshHostTempo()
{
    auto* head = getPlayHead();

    if (head == nullptr)
        return;

    if (const auto position = head->getPosition())
        if (const auto hostBpm = position->getBpm())
            if (std::isfinite (*hostBpm))
                bpm = juce::jlimit (minimumBpm, maximumBpm, *hostBpm);
}

//==============================================================================
void KelvoraArpAudioProcessor::renderArp (juce::MidiBuffer& out, int startSample, int numSamples)
{
    int pos = 0;

    // The clock jumps from one event (step, gate end, end of stretch) to the
    // next; nothing happens per sample.
    const auto advanceClock = [this, &pos] (int advance)
    {
        pos += advance;
        samplesToNextStep -= advance;

        if (gateSamplesLeft >= 0)
            gateSamplesLeft -= advance;
    };

    while (pos < numSamples)
    {
        const int remaining = numSamples - pos;

        if (! soundingNotes.empty())
        {
            const int limit = gateSamplesLeft >= 0 ? juce::jmin (remaining, gateSamplesLeft) : remaining;
            const int advance = juce::jmin (limit, samplesToNextStep);

            if (advance >= 1)
            {
                advanceClock (advance);
            }
            else if (gateSamplesLeft == 0)
            {
                endSoundingNotes (out, startSample + pos);
                gateSamplesLeft = -1;
            }
            else
            {
                endSoundingNotes (out, startSample + pos);
                takeStep (out, startSample + pos);
            }

            continue;
        }

        const int advance = juce::jmin (remaining, samplesToNextStep);

        if (advance >= 1)
            advanceClock (advance);
        else
            takeStep (out, startSample + pos);
    }
}

KelvoraArpAudioProcessor::BaseNotes KelvoraArpAudioProcessor::buildSortedBaseNotes() const
{
    BaseNotes base;

    if (readInt (values.pattern) == patternAsPlayed)
    {
        std::array<HeldNote, (size_t) maxHeldNotes> byArrival {};
        const auto count = std::min (heldNotes.size(), byArrival.size());
        std::copy_n (heldNotes.begin(), count, byArrival.begin());
        std::sort (byArrival.begin(), byArrival.begin() + (std::ptrdiff_t) count,
                   [] (const HeldNote& a, const HeldNote& b) { return a.order < b.order; });

        for (size_t i = 0; i < count; ++i)
            base.add (byArrival[i].note);

        return base;
    }

    for (const auto& held : heldNotes)
        base.add (held.note);

    std::sort (base.begin(), base.end());
    return base;
}

void KelvoraArpAudioProcessor::takeStep (juce::MidiBuffer& out, int position)
{
    const auto base = buildSortedBaseNotes();

    NoteList<(size_t) maxReshapedLength> sequence;
    const int octaveCount = juce::jmin (readInt (values.octaves), maxOctaves);
    const int transpose = readInt (values.transpose);

    if (octaveCount >= 1 && ! base.isEmpty())
        for (int octave = 0; octave < octaveCount; ++octave)
            for (const auto note : base)
                if (const int value = note + 12 * octave + transpose; value >= 0 && value <= 127)
                    sequence.add (value);

    const int pattern = readInt (values.pattern);
    const juce::int32* chosen = nullptr;
    int numChosen = 0;
    juce::int32 single = 0;

    if (! sequence.isEmpty())
    {
        if (pattern == patternChordPulse)
        {
            chosen = sequence.begin();
            numChosen = sequence.size;
        }
        else
        {
            if (pattern == patternDown || pattern == patternDownUp)
                std::reverse (sequence.begin(), sequence.end());

            // a b c d becomes a b c d c b: the way back without repeating the ends.
            if (pattern == patternUpDown || pattern == patternDownUp)
                for (int i = sequence.size - 2; i >= 1; --i)
                    sequence.add (sequence[i]);

            if (pattern == patternRandom)
            {
                single = sequence[random.nextInt (sequence.size)];
            }
            else
            {
                single = sequence[(patternPosition % sequence.size + sequence.size) % sequence.size];
                ++patternPosition;
            }

            chosen = &single;
            numChosen = 1;
        }
    }

    const int rateIndex = readInt (values.rate);
    const float swing = values.swing->load (std::memory_order_relaxed);
    double swingFactor = 1.0;

    // Swing lengthens even steps and shortens odd ones; triplets already
    // have their own feel and ignore it.
    if (! isTripletRate (rateIndex) && swing > 0.0f)
        swingFactor = (stepIndex % 2 == 0) ? 1.0 + (double) swing : 1.0 - (double) swing;

    const double exactLength = (beatsPerStep (rateIndex) / (bpm / 60.0)) * swingFactor * sampleRate;
    const auto rounded = std::llround (juce::jmin (exactLength, (double) std::numeric_limits<juce::int32>::max()));
    const auto stepLength = (juce::int32) juce::jmax (1LL, rounded);
    samplesToNextStep = stepLength;

    if (numChosen == 0)
    {
        gateSamplesLeft = -1;
    }
    else
    {
        const int mode = readInt (values.velocityMode);
        int velocity = 0;

        if (mode == velocityAccent)
        {
            velocity = (stepIndex & 3) == 0 ? 118 : 88;
        }
        else if (mode == velocityFixed)
        {
            velocity = readInt (values.fixedVelocity);
        }
        else
        {
            const auto count = (std::uint64_t) heldNotes.size();
            const auto index = (count + (std::uint64_t) (std::int64_t) patternPosition - 1u) % count;
            velocity = heldNotes[(size_t) index].velocity;
        }

        if (const int spread = readInt (values.humanize); spread >= 1)
            velocity = velocity - spread + random.nextInt (2 * spread + 1);

        velocity = juce::jlimit (1, 127, velocity);

        for (int i = 0; i < numChosen; ++i)
        {
            soundingNotes.push_back (chosen[i]);
            addNoteOn (out, chosen[i], velocity, position);
        }

        const float gateLength = (float) stepLength * values.gate->load (std::memory_order_relaxed);
        gateSamplesLeft = juce::jmax ((juce::int32) 1, (juce::int32) std::floor (gateLength));
    }

    ++stepIndex;
}

//==============================================================================
//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoraArpAudioProcessor();
}
