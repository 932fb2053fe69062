#pragma once

#include "shared/BlockRamp.h"
#include "shared/ParameterTreeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The audio processor of Pressala: a sidechain ducker.

    The main input is lowered by the level of a detector signal: the
    "Sidechain" input bus when that bus is enabled and the `external` switch
    is on, otherwise the main input itself. The detector is high-passed,
    followed by a fast envelope, turned into a gain reduction through
    threshold, ratio and depth, smoothed with the attack and release times and
    applied with make-up gain and a dry/wet mix. Five modes reshape the
    settings.

    The editor reads the two published values, `gainReductionDb` and
    `externalSidechainActive`, which the audio thread stores once per block. */
class PressalaAudioProcessor : public kelvora::ParameterTreeProcessor
{
public:
    /** Mode indices, in the order of the `mode` parameter's items. */
    enum Mode
    {
        clean = 0,
        pump,
        tight,
        smooth,
        creative
    };

    /** Level floor of the detector and of the dB-to-gain conversions, in dB. */
    static constexpr float floorDb = -120.0f;
    /** Largest output magnitude; every output sample is clamped to it. */
    static constexpr float outputCeiling = 0.995f;
    /** Largest linear gain applied to the main signal (about +12 dB). */
    static constexpr float maxGain = 4.0f;
    /** Input samples (main and sidechain) are held within this magnitude
        (+80 dBFS) and non-finite ones taken as silence, so a corrupt buffer
        can neither leave the detector holding NaN nor reach the output. */
    static constexpr float maxInputMagnitude = 1.0e4f;

    PressalaAudioProcessor();
    ~PressalaAudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    /** Main input and output the same set, mono or stereo; the sidechain
        absent, disabled, mono or stereo. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The eleven parameters, in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The items of the `mode` parameter: "Clean", "Pump", "Tight", "Smooth", "Creative". */
    static juce::StringArray modeNames();

    /** The mode index a raw `mode` value selects: nearest integer, halves
        away from zero, limited to the five modes. */
    static int modeIndexFromValue (float value) noexcept;

    //==============================================================================
    /** Current gain reduction in dB, 0 or positive. The audio thread stores
        it once per block (release); readers load it with acquire. */
    std::atomic<float> gainReductionDb { 0.0f };

    /** True when the external sidechain fed the detector in the last block.
        Stored once per block (release); readers load it with acquire. */
    std::atomic<bool> externalSidechainActive { false };

private:
    /** Raw parameter values, looked up once so the audio thread never builds
        an ID string. */
    struct RawParameters
    {
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* threshold = nullptr;
        std::atomic<float>* ratio = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* depth = nullptr;
        std::atomic<float>* makeup = nullptr;
        std::atomic<float>* mix = nullptr;
        std::atomic<float>* sidechainHpf = nullptr;
        std::atomic<float>* external = nullptr;
        std::atomic<float>* listen = nullptr;
    };

    void cacheParameterPointers();

    double sampleRate = 44100.0;
    /** Smoothed gain in dB, 0 or negative. */
    float gainDb = 0.0f;
    /** Detector envelope (linear). */
    float envelope = 0.0f;
    /** Detector high-pass: previous input and output samples. */
    float hpfPrevInput = 0.0f;
    float hpfPrevOutput = 0.0f;
    /** Make-up gain (linear) and mix fraction, ramped across each block. */
    kelvora::BlockRamp makeupRamp, mixRamp;

    RawParameters raw;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PressalaAudioProcessor)
};
