#pragma once

#include "shared/ParameterTreeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

/** Kelvora Arp: a MIDI effect that turns held notes into arpeggios.

    It has no audio buses. processBlock() walks the incoming events once,
    keeps the list of held notes, passes on what it should, and lets the step
    engine (renderArp) fill the time between events, so every step lands on
    its exact sample whatever the host's block size.

    Timing is a sample-counting step clock at the host tempo (clamped to
    20..300 BPM, 120 until the host reports one). All output goes to MIDI
    channel 1.
*/
class KelvoraArpAudioProcessor : public kelvora::ParameterTreeProcessor
{
public:
    /** One held input note. */
    struct HeldNote
    {
        juce::int32 note = 0;      ///< MIDI note number, 0..127
        juce::int32 velocity = 1;  ///< velocity of the latest note-on for this note, 1..127
        std::uint64_t order = 0;   ///< arrival counter value given when the note arrived
    };

    /** A list of note numbers with a fixed capacity, so a step can build its
        temporary lists on the stack instead of the heap. */
    template <size_t Capacity>
    struct NoteList
    {
        std::array<juce::int32, Capacity> notes {};
        int size = 0;

        void add (juce::int32 note) noexcept
        {
            jassert (size < (int) Capacity);

            if (size < (int) Capacity)
                notes[(size_t) size++] = note;
        }

        juce::int32 operator[] (int index) const noexcept { return notes[(size_t) index]; }
        bool isEmpty() const noexcept { return size == 0; }
        juce::int32* begin() noexcept { return notes.data(); }
        juce::int32* end() noexcept { return notes.data() + size; }
        const juce::int32* begin() const noexcept { return notes.data(); }
        const juce::int32* end() const noexcept { return notes.data() + size; }
    };

    /** Most notes that can be held at once (one per MIDI note number). */
    static constexpr int maxHeldNotes = 128;
    /** Highest value of the octaves parameter. */
    static constexpr int maxOctaves = 4;
    /** Longest note sequence of a step: every held note in every octave. */
    static constexpr int maxSequenceLength = maxHeldNotes * maxOctaves;
    /** Longest sequence after the up-down reshaping (adds all but the two ends). */
    static constexpr int maxReshapedLength = 2 * maxSequenceLength - 2;

    using BaseNotes = NoteList<(size_t) maxHeldNotes>;

    KelvoraArpAudioProcessor();
    ~KelvoraArpAudioProcessor() override;

    //==============================================================================
    /** Takes the new rate (44100 Hz when it is not a positive finite number), reads
        the host tempo and restarts the step clock. Held notes are forgotten;
        notes still sounding get their note-offs at the start of the next
        processed block, so nothing hangs on the synth behind.
        @param newSampleRate     sample rate in Hz
        @param samplesPerBlock   sizes the output storage; longer blocks are handled too */
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;

    /** The host deactivates the plug-in: notes still sounding get their
        note-offs at the start of the next processed block. */
    void releaseResources() override;

    /** Replaces the MIDI buffer with the block's output: passed-on input
        events, the arpeggio and the note-offs that end it. The audio buffer
        is cleared. Never allocates once prepared. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    /** While the host bypasses the plug-in its input passes on (placed
        inside the block); the arpeggio's sounding notes are ended first and
        the held list is forgotten, so neither hung notes nor a stale
        arpeggio remain. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;

    /** The eleven parameters, in the order the host lists them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    /** The step engine: renders samples startSample .. startSample + numSamples - 1
        of the current block into @p out (positions are absolute in the block).
        Does nothing when numSamples is below 1. */
    void renderArp (juce::MidiBuffer& out, int startSample, int numSamples);

    /** The base notes of a step: the held note numbers in arrival order for
        "As Played", ascending otherwise. */
    BaseNotes buildSortedBaseNotes() const;

    //==============================================================================
    double sampleRate = 44100.0;          ///< Hz
    double bpm = 120.0;                   ///< tempo of the step clock, 20..300
    juce::int32 samplesToNextStep = 0;    ///< samples until the next step starts
    juce::int32 gateSamplesLeft = -1;     ///< samples until the sounding notes end; below 0: no gate
    juce::int32 stepIndex = 0;            ///< steps taken since the last restart
    juce::int32 patternPosition = 0;      ///< read position of the single-note patterns
    std::uint64_t noteOrderCounter = 0;   ///< arrival counter, never reset
    std::vector<HeldNote> heldNotes;      ///< held input notes in arrival order (capacity reserved)
    std::vector<juce::int32> soundingNotes; ///< notes switched on and not yet off (capacity reserved)
    juce::Random random { 1 };            ///< "Random" pattern and humanizing

private:
    /** Raw parameter values, fetched once: the audio thread never looks a
        parameter up by ID. */
    struct ParameterValues
    {
        std::atomic<float>* rate = nullptr;
        std::atomic<float>* pattern = nullptr;
        std::atomic<float>* octaves = nullptr;
        std::atomic<float>* gate = nullptr;
        std::atomic<float>* swing = nullptr;
        std::atomic<float>* velocityMode = nullptr;
        std::atomic<float>* fixedVelocity = nullptr;
        std::atomic<float>* humanize = nullptr;
        std::atomic<float>* transpose = nullptr;
        std::atomic<float>* latch = nullptr;
        std::atomic<float>* inputThru = nullptr;
    };

    void refreshHostTempo();
    void resetClock() noexcept;
    void takeStep (juce::MidiBuffer& out, int position);
    void endSoundingNotes (juce::MidiBuffer& out, int position);
    void handleEvent (const juce::MidiMessageMetadata& event, juce::MidiBuffer& out, int position);
    void holdNote (juce::int32 note, juce::int32 velocity);
    void releaseNote (juce::int32 note);

    ParameterValues values;

    /** Gives the block's output to the host by trading storage with its
        buffer, and makes sure the next block writes into storage reserved
        here again (see the definition). */
    void handOver (juce::MidiBuffer& hostBuffer) noexcept;

    /** Reserves the output storage for blocks of up to @p samplesPerBlock
        at the current rate and remembers it as this processor's own. */
    void reserveOutputStorage (int samplesPerBlock);

    /** True when @p buffer holds storage reserved by reserveOutputStorage. */
    bool holdsOwnStorage (const juce::MidiBuffer& buffer) const noexcept;

    /** The block's output, swapped into the host's buffer at the end. */
    juce::MidiBuffer output;

    /** The second reserved output storage; a host's own storage rests here
        once traded in. */
    juce::MidiBuffer spare;

    /** Where the two reserved storages start (their identity). */
    std::array<const juce::uint8*, 2> ownStorage {};

    /** Output that could not go out yet: note-offs of notes that sounded when
        the host re-prepared or deactivated the plug-in, and whatever a
        zero-length block produced. Sent at the start of the next block. */
    juce::MidiBuffer carried;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoraArpAudioProcessor)
};
