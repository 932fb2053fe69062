#pragma once

#include "SubPitchDetector.h"

#include "shared/BlockRamp.h"

#include <juce_core/juce_core.h>

#include <vector>

/** The sub-bass generator of Brumora, without parameters or host: once per
    block it picks a target pitch (detected, locked or from MIDI) and, sample
    by sample, glides its oscillator towards it, shapes a sine with
    second and third harmonics through tanh, scales it by the input envelope,
    limits it and writes it (plus the scaled dry input) to every channel.

    prepare() allocates; process() never does. A block longer than the
    prepared maximum must be split by the caller.
*/
class SubBassEngine
{
public:
    /** Tuning sources, as the "tuning" choice indices. */
    enum Tuning
    {
        followPitch = 0,
        lockNote = 1,
        midiNote = 2
    };

    /** One character ("mode" index) of the generator. */
    struct Character
    {
        float drive;           ///< gain into the saturator
        float secondHarmonic;  ///< weight of 2f at full richness
        float thirdHarmonic;   ///< weight of 3f at full richness
        bool halvesTarget;     ///< "Deep": aims an octave below the target
    };

    /** The parameter values one block runs with. */
    struct Settings
    {
        int mode = 1;            ///< character index 0..4 (others behave like 4)
        int tuning = lockNote;   ///< a Tuning
        int note = 9;            ///< locked pitch class, 0 = C .. 11 = B
        int octave = 1;          ///< locked octave 0..3
        float amount = 0.9f;     ///< sub level, 0..1.5
        float dry = 0.35f;       ///< dry input level, 0..1
        float richness = 0.28f;  ///< harmonic amount, 0..1
        float attack = 0.008f;   ///< envelope attack in seconds
        float release = 0.18f;   ///< envelope release in seconds
        float limiter = 0.82f;   ///< limiter ceiling, linear
        bool subOnly = false;    ///< output the sub without the dry input
    };

    /** Lowest and highest oscillator frequency, in Hz. */
    static constexpr float minFrequency = 25.0f;
    static constexpr float maxFrequency = 160.0f;
    /** Oscillator frequency after prepare(), in Hz. */
    static constexpr float initialFrequency = 55.0f;
    /** Time constant of the glide towards the target, in seconds. The glide
        runs per sample, so it takes the same time at any block size: 8 % of
        the remaining distance every 512 samples at 44100 Hz. */
    static constexpr double glideSeconds = 0.139239;
    /** Every output sample lies within +-outputCeiling. */
    static constexpr float outputCeiling = 0.98f;
    /** Smallest work buffer prepare() makes, in samples. */
    static constexpr int minimumBufferSize = 32;

    SubBassEngine();

    /** The character of a "mode" index; any index outside 0..3 gives index 4. */
    static Character characterFor (int mode) noexcept;

    /** Frequency of a MIDI note number in Hz (A4 = 69 = 440 Hz). */
    static float midiNoteFrequency (int noteNumber) noexcept;

    /** Frequency of a locked note in Hz: pitch class 9 (A) in octave 1 is 55 Hz. */
    static float lockedNoteFrequency (int pitchClass, int octave) noexcept;

    /** Folds a target into the oscillator range: below 25 Hz it is doubled
        once, then it is clamped to 25..160 Hz. */
    static float foldIntoRange (float frequency) noexcept;

    /** Resets the generator and sizes its buffers.
        @param sampleRate        in Hz; a rate that is not a positive finite number
                                 counts as 44100
        @param maximumBlockSize  the longest block process() will get; at least 32 is kept
    */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Processes one block in place.

        @param channels          the channel pointers (input read, then overwritten)
        @param numChannels       may be 0: nothing is written, the state still advances
        @param numSamples        at most getMaximumBlockSize()
        @param settings          the block's parameter values
        @param noteOnFrequency   frequency in Hz of the block's last MIDI note-on,
                                 or 0 when the block had none
    */
    void process (float* const* channels, int numChannels, int numSamples,
                  const Settings& settings, float noteOnFrequency) noexcept;

    /** The longest block process() accepts, in samples. */
    int getMaximumBlockSize() const noexcept { return (int) monoBuffer.size(); }

    /** The oscillator frequency the last block ran at, in Hz. */
    float getCurrentFrequency() const noexcept { return currentFrequency; }

private:
    float chooseTarget (int numSamples, const Settings& settings, float noteOnFrequency) noexcept;

    double sampleRate = 44100.0;
    float phase = 0.0f;
    float envelope = 0.0f;
    float currentFrequency = initialFrequency;
    float limiterGain = 1.0f;
    /** Share of the remaining glide distance left after one sample. */
    float glideRetention = 0.0f;
    /** Sub level, dry level and harmonic weights, ramped across each block. */
    kelvora::BlockRamp amountRamp, dryRamp, secondRamp, thirdRamp;
    /** The last note-on received, in Hz (0: none since prepare): the target
        of the "MIDI Note" tuning until the next note-on. */
    float heldNoteFrequency = 0.0f;
    std::vector<float> monoBuffer;
    SubPitchDetector detector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubBassEngine)
};
