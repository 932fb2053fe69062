/*
 * Implements a sidechain ducker. The constructor declares a main stereo input, an optional stereo
 * sidechain input and a stereo output, then caches the raw parameter pointers that processBlock
 * reads once per block. prepareToPlay must run before processBlock, because it clears the filter,
 * envelope and gain state and restarts the make-up and mix ramps. Each block sanitises the inputs
 * and applies the mode's changes to the settings. Then, for each sample, it high-passes the
 * detector, follows its level, turns that level into a smoothed gain reduction and writes the
 * ducked or listened signal in place.
 */
#include "PluginProcessor.h"

#include "shared/AudioMath.h"
#include "shared/FloatParam.h"
#include "shared/BusLayoutRules.h"

#include <cmath>

namespace
{
// Detector envelope time constants, in seconds.
constexpr float detectorRiseSeconds = 0.0015f;
constexpr float detectorFallSeconds = 0.045f;

// Sidechain high-pass corner limits, in Hz; below the lowest corner the
// filter keeps the RC of 20 Hz.
constexpr float lowestHpfHz = 20.0f;
constexpr float highestHpfHz = 250.0f;
// processBlock uses this RC instead of computing one when the corner is below lowestHpfHz or is
// NaN; it equals 1 / (2 pi * 20).
constexpr float rcOf20Hz = 0.00795774721f;

/** One-pole smoothing coefficient for a time constant given in samples. */
float coefficient (float timeInSamples) noexcept
{
    // Returns exp(-1 / N), the share of the old state that a one-pole filter keeps each sample; at
    // 48 kHz a 3 ms attack is 144 samples, which gives about 0.9931.
    return std::exp (-1.0f / timeInSamples);
}

/** Decibels to gain with Pressala's floor: at or below it the gain is 0. */
float gainFromDb (float db) noexcept
{
    return kelvora::decibelsToGain (db, PressalaAudioProcessor::floorDb);
}
} // namespace

//==============================================================================
PressalaAudioProcessor::PressalaAudioProcessor()
    : ParameterTreeProcessor ("Pressala",
                              BusesProperties()
                                  .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                  .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                              {},
                              createParameterLayout())
{
    // Runs after the base class has built the parameter tree, so every lookup finds its ID;
    // processBlock dereferences these pointers without checking them.
    cacheParameterPointers();
}

PressalaAudioProcessor::~PressalaAudioProcessor() = default;

void PressalaAudioProcessor::cacheParameterPointers()
{
    auto get = [this] (const char* id) { return kelvora::rawParameterValue (parameters, id); };

    raw.mode = get ("mode");
    raw.threshold = get ("threshold");
    raw.ratio = get ("ratio");
    raw.attack = get ("attack");
    raw.release = get ("release");
    raw.depth = get ("depth");
    raw.makeup = get ("makeup");
    raw.mix = get ("mix");
    raw.sidechainHpf = get ("sidechainHpf");
    raw.external = get ("external");
    raw.listen = get ("listen");
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout PressalaAudioProcessor::createParameterLayout()
{
    using kelvora::floatParam;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The mode choice defaults to pump (index 1), not clean.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode", modeNames(), pump));
    layout.add (floatParam ("threshold", "Threshold", -60.0f, 0.0f, -24.0f, "dB"));
    layout.add (floatParam ("ratio", "Ratio", 1.0f, 20.0f, 6.0f, ":1"));
    layout.add (floatParam ("attack", "Attack", 0.1f, 80.0f, 3.0f, "ms"));
    layout.add (floatParam ("release", "Release", 20.0f, 1000.0f, 180.0f, "ms"));
    layout.add (floatParam ("depth", "Duck Depth", 0.0f, 36.0f, 12.0f, "dB"));
    layout.add (floatParam ("makeup", "Makeup", -12.0f, 12.0f, 0.0f, "dB"));
    layout.add (floatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, "%"));
    layout.add (floatParam ("sidechainHpf", "Sidechain HPF", 20.0f, 250.0f, 65.0f, "Hz"));
    // External defaults to on, yet the sidechain feeds the detector only once the host enables the
    // sidechain bus, which the constructor declares as disabled by default.
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "external", 1 }, "Use External Sidechain", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "listen", 1 }, "Solo Detector Listen", false));

    return layout;
}

juce::StringArray PressalaAudioProcessor::modeNames()
{
    return { "Clean", "Pump", "Tight", "Smooth", "Creative" };
}

int PressalaAudioProcessor::modeIndexFromValue (float value) noexcept
{
    // NaN and both infinities fall back to clean; finite values are clamped to 0..4 and rounded,
    // so 2.5 selects smooth (3) and -7 selects clean.
    if (! std::isfinite (value))
        return clean;

    return (int) std::lround (juce::jlimit (0.0f, (float) creative, value));
}

//==============================================================================
void PressalaAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    // A host rate of 0, a negative rate or NaN falls back to 44.1 kHz, so the time constants in
    // samples stay finite.
    sampleRate = kelvora::usableSampleRate (newSampleRate);
    gainDb = 0.0f;
    envelope = 0.0f;
    hpfPrevInput = 0.0f;
    hpfPrevOutput = 0.0f;
    // Resetting the ramps makes the first block jump to the current make-up and mix instead of
    // gliding from the values of an earlier stream.
    makeupRamp.reset();
    mixRamp.reset();
    gainReductionDb.store (0.0f, std::memory_order_release);
    externalSidechainActive.store (false, std::memory_order_release);
}

void PressalaAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto bufferChannels = buffer.getNumChannels();

    // Bus views. Main input and main output both start at channel 0 and the
    // processing runs in place; the sidechain follows the main input.
    const auto mainInChannels = getBusCount (true) > 0 ? juce::jmin (getChannelCountOfBus (true, 0), bufferChannels) : 0;
    const auto mainOutChannels = getBusCount (false) > 0 ? juce::jmin (getChannelCountOfBus (false, 0), bufferChannels) : 0;

    int sidechainStart = 0;
    int sidechainChannels = 0;
    bool hasSidechainView = false;

    if (getBusCount (true) >= 2)
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled())
        {
            hasSidechainView = true;
            sidechainStart = getChannelIndexInProcessBlockBuffer (true, 1, 0);
            // The channel count is clamped to what the buffer holds past the sidechain's start:
            // with 3 buffer channels, start 2 and a stereo bus, only 1 channel is read.
            sidechainChannels = juce::jlimit (0, juce::jmax (0, bufferChannels - sidechainStart), bus->getNumberOfChannels());
        }

    // Even with external on, the detector falls back to the main input when no sidechain channel
    // can be read.
    const bool external = hasSidechainView && raw.external->load() > 0.5f && sidechainChannels > 0;
    externalSidechainActive.store (external, std::memory_order_release);

    kelvora::sanitiseChannels (buffer.getArrayOfWritePointers(), mainInChannels, numSamples, maxInputMagnitude);

    if (sidechainChannels > 0)
        kelvora::sanitiseChannels (buffer.getArrayOfWritePointers() + sidechainStart, sidechainChannels, numSamples,
                                   maxInputMagnitude);

    // Output channels past the main input receive no input, so they are silenced before the
    // in-place processing.
    for (int c = mainInChannels; c < mainOutChannels; ++c)
        buffer.clear (c, 0, numSamples);

    // Parameters, once per block.
    const auto mode = modeIndexFromValue (raw.mode->load());
    auto threshold = raw.threshold->load();
    // Holding the ratio at 1 or above keeps the slope 1 - 1/ratio within 0..1.
    const auto ratio = juce::jmax (1.0f, raw.ratio->load());
    auto attackMs = raw.attack->load();
    auto releaseMs = raw.release->load();
    auto depth = raw.depth->load();
    const auto makeupDb = raw.makeup->load();
    auto mix = raw.mix->load() * 0.01f;
    const auto hpfHz = raw.sidechainHpf->load();
    const bool listen = raw.listen->load() > 0.5f;

    // The modes change only this block's local copies, not the stored parameters; pump with the
    // defaults gives a threshold of -27 dB, a release of 135 ms and a depth of 18 dB.
    switch (mode)
    {
        case pump:
            threshold -= 3.0f;
            releaseMs *= 0.75f;
            depth += 6.0f;
            break;
        case tight:
            attackMs *= 0.45f;
            releaseMs *= 0.55f;
            depth += 2.0f;
            break;
        case smooth:
            attackMs *= 1.8f;
            releaseMs *= 1.7f;
            depth *= 0.75f;
            break;
        case creative:
            depth += 10.0f;
            mix *= 0.9f;
            break;
        default:
            break;
    }

    const auto sr = (float) sampleRate;
    const auto attackCoef = coefficient (attackMs * sr * 0.001f);
    const auto releaseCoef = coefficient (releaseMs * sr * 0.001f);
    const auto riseCoef = coefficient (sr * detectorRiseSeconds);
    const auto fallCoef = coefficient (sr * detectorFallSeconds);
    // A turned make-up or mix knob glides across the block instead of
    // stepping the output.
    makeupRamp.setTarget (gainFromDb (makeupDb), numSamples);
    mixRamp.setTarget (mix, numSamples);

    if (numSamples > 0)
    {
        // Corners above highestHpfHz are clamped to it.
        const auto rc = hpfHz >= lowestHpfHz ? 1.0f / (juce::MathConstants<float>::twoPi * juce::jmin (hpfHz, highestHpfHz))
                                             : rcOf20Hz;
        // First-order high-pass coefficient alpha = RC / (RC + dt); a 65 Hz corner at 48 kHz gives
        // about 0.9916.
        const auto alpha = rc / (rc + 1.0f / sr);
        // Creative with a ratio under 10 uses the slope of ratio 10 (0.9); otherwise a ratio of 6
        // gives 1 - 1/6, about 0.83 dB of reduction per dB over the threshold.
        const auto slope = (mode == creative && ratio < 10.0f) ? 0.9f : 1.0f - 1.0f / ratio;

        const auto detectorStart = external ? sidechainStart : 0;
        const auto detectorChannels = external ? sidechainChannels : mainInChannels;
        // With no detector channels the scale is 0 and the detector reads silence, so no reduction
        // builds up.
        const auto detectorScale = detectorChannels > 0 ? 1.0f / (float) detectorChannels : 0.0f;
        const auto* const* readPointers = buffer.getArrayOfReadPointers();
        auto* const* writePointers = buffer.getArrayOfWritePointers();

        for (int i = 0; i < numSamples; ++i)
        {
            // Signed mean of the detector source, read before this sample of
            // the (in-place) output is written.
            float sum = 0.0f;

            for (int c = 0; c < detectorChannels; ++c)
                sum += readPointers[detectorStart + c][i];

            // Because the mean is signed, opposite-phase stereo content cancels: L = 1 and R = -1
            // give 0.
            const auto detector = sum * detectorScale;

            // y[n] = alpha * (y[n-1] + x[n] - x[n-1]); the previous values carry across blocks and
            // only prepareToPlay clears them.
            const auto highPassed = alpha * (detector + hpfPrevOutput - hpfPrevInput);
            hpfPrevInput = detector;
            hpfPrevOutput = highPassed;

            const auto magnitude = std::abs (highPassed);
            // The envelope rises with the 1.5 ms constant when the magnitude exceeds it and falls
            // with the 45 ms constant otherwise.
            const auto envelopeCoef = magnitude > envelope ? riseCoef : fallCoef;
            envelope = magnitude + envelopeCoef * (envelope - magnitude);

            // The offset keeps log10 away from 0, the result never drops below floorDb, and a NaN
            // envelope also reads as floorDb.
            const auto floored = envelope + 1.0e-9f;
            const auto level = floored > 0.0f ? juce::jmax (floorDb, 20.0f * std::log10 (floored)) : floorDb;

            // Target reduction in positive dB, capped at depth: a level of -12 dB, a threshold of
            // -24 dB and a slope of 0.83 give 10 dB, under a 12 dB depth.
            const auto target = juce::jmin (slope * juce::jmax (level - threshold, 0.0f), depth);
            // Attack applies while gainDb sits above -target (too little reduction); release
            // applies while the reduction has to shrink.
            const auto gainCoef = gainDb > -target ? attackCoef : releaseCoef;
            gainDb = -target + gainCoef * (gainDb + target);

            const auto gain = juce::jmin (makeupRamp.at (i) * gainFromDb (gainDb), maxGain);
            const auto wet = mixRamp.at (i);
            const auto dry = 1.0f - wet;

            for (int c = 0; c < mainOutChannels; ++c)
            {
                auto* out = writePointers[c];
                const auto x = out[i];
                // Listen replaces the wet path with the high-passed detector, so at 100 % mix only
                // the detector is heard.
                const auto y = listen ? wet * highPassed + dry * x
                                      : wet * gain * x + dry * x;
                out[i] = juce::jlimit (-outputCeiling, outputCeiling, y);
            }
        }
    }

    // 0 - gainDb rather than -gainDb: no reduction reads as +0, never -0.
    gainReductionDb.store (0.0f - gainDb, std::memory_order_release);
}

//==============================================================================
bool PressalaAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    using namespace kelvora::BusLayoutRules;
    // The sidechain is input bus 1, as the constructor declares it.
    constexpr int sidechainBus = 1;
    return mainOutputMatchesInput (layouts, MainWidth::monoOrStereo) && optionalInputIsMonoOrStereo (layouts, sidechainBus);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's plug-in entry point; the plug-in wrapper takes ownership of the new instance.
    return new PressalaAudioProcessor();
}
