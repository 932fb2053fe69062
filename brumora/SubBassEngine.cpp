/*
 * Turns each host block into sub-bass output in three steps. process() averages the channels into
 * monoBuffer, chooseTarget() picks one target frequency for the whole block, and a per-sample loop
 * follows the input envelope, glides the oscillator, shapes and limits the tone and writes it into
 * every channel. Phase, envelope, oscillator frequency, limiter gain and the held note carry over
 * from block to block until prepare() resets them, and prepare() must have sized monoBuffer for
 * the host's block before process() runs.
 */
#include "SubBassEngine.h"

#include "shared/AudioMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float subGain = 2.2f;
constexpr float limiterRecovery = 0.001f;

// Anything beyond this is no audio signal; keeping the input below it keeps
// every sum and product of the generator finite.
constexpr float largestInput = 1.0e6f;

constexpr SubBassEngine::Character characters[] = {
    { 0.9f, 0.10f, 0.08f, false },  // Clean
    { 1.25f, 0.22f, 0.08f, false }, // Power
    { 1.1f, 0.22f, 0.08f, true },   // Deep
    { 1.45f, 0.22f, 0.16f, false }, // 808
    { 1.1f, 0.22f, 0.08f, false },  // Perc-to-Sub
};
} // namespace

SubBassEngine::SubBassEngine()
{
    prepare (44100.0, 512);
}

SubBassEngine::Character SubBassEngine::characterFor (int mode) noexcept
{
    // Indices 0 to 3 pick their own entry; negative or larger indices all fall back to entry 4, so
    // a bad mode value still gives a defined character.
    return characters[mode >= 0 && mode <= 3 ? mode : 4];
}

float SubBassEngine::midiNoteFrequency (int noteNumber) noexcept
{
    // Note 45 gives 440 × 2^(−24/12) = 110 Hz.
    return 440.0f * std::pow (2.0f, (float) (noteNumber - 69) / 12.0f);
}

float SubBassEngine::lockedNoteFrequency (int pitchClass, int octave) noexcept
{
    // Pitch class 9 in octave 1 gives 9 + 12 − 57 = −36 semitones from 440 Hz, which is 440 / 8 =
    // 55 Hz.
    return 440.0f * std::pow (2.0f, (float) (pitchClass + 12 * octave - 57) / 12.0f);
}

float SubBassEngine::foldIntoRange (float frequency) noexcept
{
    // Only one doubling is done, so 20 Hz becomes 40 Hz, but 10 Hz becomes 20 Hz and is then
    // clamped up to 25 Hz; 200 Hz is clamped to 160 Hz.
    if (frequency < minFrequency)
        frequency *= 2.0f;

    return std::clamp (frequency, minFrequency, maxFrequency);
}

void SubBassEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    phase = 0.0f;
    envelope = 0.0f;
    currentFrequency = initialFrequency;
    limiterGain = 1.0f;
    heldNoteFrequency = 0.0f;
    // A one-pole coefficient applied per sample, so the glide time does not depend on the block
    // size.
    glideRetention = (float) std::exp (-1.0 / (sampleRate * glideSeconds));
    amountRamp.reset();
    dryRamp.reset();
    secondRamp.reset();
    thirdRamp.reset();

    // getMaximumBlockSize() returns this size and process() clamps its sample count to it, so a
    // block of 0 or 16 still gets a buffer of 32.
    monoBuffer.assign ((size_t) std::max (minimumBufferSize, maximumBlockSize), 0.0f);
    detector.prepare (sampleRate);
}

float SubBassEngine::chooseTarget (int numSamples, const Settings& settings, float noteOnFrequency) noexcept
{
    // The note-on is stored whatever the tuning is, so switching to "MIDI Note" later goes
    // straight to the last note received.
    if (noteOnFrequency > 0.0f)
        heldNoteFrequency = noteOnFrequency;

    float target = currentFrequency;

    if (settings.tuning == lockNote)
    {
        target = lockedNoteFrequency (settings.note, settings.octave);
    }
    else if (settings.tuning == midiNote && heldNoteFrequency > 0.0f)
    {
        // A note holds until the next one: the sub glides to it and stays.
        target = heldNoteFrequency;
    }
    else if (noteOnFrequency > 0.0f)
    {
        // Under "Follow Pitch" a note-on in the block takes the place of detection for that block.
        target = noteOnFrequency;
    }
    else
    {
        // The detector only matters where its result is used.
        const auto detected = detector.detect (monoBuffer.data(), numSamples);

        // The detector returns 0 for a short, quiet or uncorrelated block, and the target then
        // stays at the oscillator's current frequency.
        if (detected > 0.0f)
            target = detected;
    }

    // Halving comes before folding: a Deep detection of 40 Hz becomes 20 Hz and is folded back up
    // to 40 Hz.
    if (characterFor (settings.mode).halvesTarget)
        target *= 0.5f;

    return foldIntoRange (target);
}

void SubBassEngine::process (float* const* channels, int numChannels, int numSamples,
                             const Settings& settings, float noteOnFrequency) noexcept
{
    // Samples past the buffer size are left untouched, so callers must split longer blocks.
    numSamples = std::clamp (numSamples, 0, getMaximumBlockSize());
    numChannels = std::max (0, numChannels);

    auto* mono = monoBuffer.data();
    std::fill (mono, mono + numSamples, 0.0f);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            mono[i] += kelvora::sanitiseSample (channels[c][i], largestInput) / (float) numChannels;

    const auto target = chooseTarget (numSamples, settings, noteOnFrequency);

    // At 44100 Hz an attack of 0.008 s gives exp(−1 / 352.8) ≈ 0.9972.
    const auto attackCoef = (float) std::exp (-1.0 / (sampleRate * (double) settings.attack));
    const auto releaseCoef = (float) std::exp (-1.0 / (sampleRate * (double) settings.release));

    const auto character = characterFor (settings.mode);
    secondRamp.setTarget (character.secondHarmonic * settings.richness, numSamples);
    thirdRamp.setTarget (character.thirdHarmonic * settings.richness, numSamples);
    amountRamp.setTarget (settings.amount, numSamples);
    dryRamp.setTarget (settings.dry, numSamples);
    const auto radiansPerHz = twoPi / (float) sampleRate;
    const auto ceiling = settings.limiter;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = std::abs (mono[i]);
        const auto coef = a > envelope ? attackCoef : releaseCoef;
        // The envelope moves a share of (1 − coef) of the way toward the rectified input on each
        // sample.
        envelope = a + coef * (envelope - a);

        currentFrequency = target + glideRetention * (currentFrequency - target);
        phase += currentFrequency * radiansPerHz;

        if (phase >= twoPi)
            phase -= twoPi;

        // Only a sample rate below twice the oscillator frequency can leave
        // the phase out of range after one wrap.
        if (phase >= twoPi)
            phase = std::fmod (phase, twoPi);

        const auto v = std::sin (phase) + secondRamp.at (i) * std::sin (2.0f * phase) + thirdRamp.at (i) * std::sin (3.0f * phase);
        auto y = envelope * std::tanh (character.drive * v) * amountRamp.at (i) * subGain;

        const auto level = std::abs (y);

        // The limiter drops the gain at once to the level that just meets the ceiling (a level of
        // 1.64 under a ceiling of 0.82 gives 0.5), then recovers by 0.1 % of the remaining
        // distance per sample.
        if (level > ceiling)
            limiterGain = std::min (limiterGain, ceiling / (level + 1.0e-9f));
        else
            limiterGain += (1.0f - limiterGain) * limiterRecovery;

        y *= limiterGain;

        const auto dry = dryRamp.at (i);

        for (int c = 0; c < numChannels; ++c)
        {
            auto& sample = channels[c][i];
            // The dry sample is bounded again because the channel still holds the raw host input.
            const auto out = settings.subOnly ? y : kelvora::sanitiseSample (sample, largestInput) * dry + y;
            // This final clamp is what keeps every output sample within ±outputCeiling.
            sample = std::clamp (out, -outputCeiling, outputCeiling);
        }
    }
}
