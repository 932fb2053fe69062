#pragma once

#include "SubBassEngine.h"

#include "shared/ParameterTreeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The audio processor of Brumora: a VST3 effect that adds a mono sub-bass
    layer under its input, tuned by the input's pitch, a locked note or
    incoming MIDI notes. Glue between the parameter tree, the host's buffers
    and the SubBassEngine. */
class BrumoraAudioProcessor : public kelvora::ParameterTreeProcessor
{
public:
    /** Plug-in name, also what getName() returns. */
    static const juce::String productName;

    BrumoraAudioProcessor();
    ~BrumoraAudioProcessor() override;

    /** Resets the generator; a rate that is not a positive finite number
        counts as 44100 Hz.
        @param newSampleRate    in Hz
        @param samplesPerBlock  the host's largest block; buffers are sized for it
    */
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;

    /** Adds the sub layer to the buffer in place; the MIDI buffer is read only. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    /** Mono or stereo in, with the output the same as the input. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;

    /** The eleven parameters, in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** Items of the "mode" choice: "Clean", "Power", "Deep", "808", "Perc-to-Sub". */
    static juce::StringArray modeChoices();
    /** Items of the "tuning" choice: "Follow Pitch", "Lock Note", "MIDI Note". */
    static juce::StringArray tuningChoices();
    /** Items of the "note" choice: "C" .. "B". */
    static juce::StringArray noteChoices();

    /** The parameter values as the audio thread reads them: choices and
        integers truncated toward zero, the switch on above 0.5. */
    SubBassEngine::Settings readSettings() const noexcept;

    /** The oscillator frequency of the last processed block, in Hz. */
    float getCurrentFrequency() const noexcept { return engine.getCurrentFrequency(); }

    /** Sample rate of the current stream, in Hz. */
    double sampleRate = 44100.0;

private:
    /** Raw parameter values, looked up once so the audio thread never
        searches by ID. */
    struct RawParameters
    {
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* tuning = nullptr;
        std::atomic<float>* note = nullptr;
        std::atomic<float>* octave = nullptr;
        std::atomic<float>* amount = nullptr;
        std::atomic<float>* dry = nullptr;
        std::atomic<float>* richness = nullptr;
        std::atomic<float>* attack = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* limiter = nullptr;
        std::atomic<float>* subOnly = nullptr;
    };

    RawParameters raw;
    SubBassEngine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrumoraAudioProcessor)
};
