#pragma once

#include "CleanModule.h"
#include "ColorModule.h"
#include "ControlModule.h"
#include "DeEsserModule.h"
#include "FinishModule.h"
#include "SpaceModule.h"
#include "ToneModule.h"
#include "TuneModule.h"
#include "WidthModule.h"

#include "shared/ParameterTreeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The audio processor of Kelvora Virel Chain: thirteen parameters steering
    a fixed nine-stage vocal chain (Clean, Tune, Control, Tone, De-Ess, Color,
    Width, Space, Finish) and seven meter values for the window.

    Only prepareToPlay and processBlock touch the stage records; the editor
    reads the meters and writes parameters through the parameter tree. */
class VirelChainAudioProcessor : public kelvora::ParameterTreeProcessor
{
public:
    /** Product name, also the window title. */
    static const juce::String productName;

    /** The meter values the audio thread publishes once per block (release
        stores) and the editor reads (acquire loads). All 0..1. */
    struct ChainMeters
    {
        /** Smoothed peak of the raw input. */
        std::atomic<float> inputLevel { 0.0f };
        /** Smoothed peak of the processed output. */
        std::atomic<float> outputLevel { 0.0f };
        /** The Tune stage's smoothed level. */
        std::atomic<float> tuneLevel { 0.0f };
        /** The Control stage's smoothed gain reduction / 12 dB. */
        std::atomic<float> controlReduction { 0.0f };
        /** The De-Ess stage's activity. */
        std::atomic<float> deEssActivity { 0.0f };
        /** The Width stage's activity. */
        std::atomic<float> widthActivity { 0.0f };
        /** The Finish stage's limiter activity. */
        std::atomic<float> finishActivity { 0.0f };
    };

    VirelChainAudioProcessor();
    ~VirelChainAudioProcessor() override;

    /** Sets every stage to the rate (a rate that is not a positive finite
        number counts as 44100 Hz), clears their state and sizes the Width
        and Space delay lines for the block size. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;

    /** Runs the chain in place; the MIDI buffer is ignored. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;

    /** Mono in to mono out, or stereo in to stereo out. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The thirteen parameters, in layout order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The ten items of the "style" parameter, in index order. */
    static juce::StringArray styleChoices();

    /** Input samples are limited to this magnitude (+80 dBFS) and non-finite
        ones replaced by silence, so a corrupt buffer can neither overflow the
        filters nor leave them holding NaN for good. */
    static constexpr float maxInputMagnitude = 1.0e4f;

    //==============================================================================
    // Members in construction order (after the parameter tree).

    CleanModule cleanModule;
    TuneModule tuneModule;
    ControlModule controlModule;
    ToneModule toneModule;
    DeEsserModule deEsserModule;
    ColorModule colorModule;
    WidthModule widthModule;
    SpaceModule spaceModule;
    FinishModule finishModule;

    ChainMeters meters;

private:
    /** Raw parameter values, looked up once so the audio thread never builds
        an ID string. A missing parameter stays null and reads as 0. */
    struct ParameterPointers
    {
        std::atomic<float>* input = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* clean = nullptr;
        std::atomic<float>* tune = nullptr;
        std::atomic<float>* control = nullptr;
        std::atomic<float>* tone = nullptr;
        std::atomic<float>* air = nullptr;
        std::atomic<float>* smooth = nullptr;
        std::atomic<float>* glow = nullptr;
        std::atomic<float>* width = nullptr;
        std::atomic<float>* space = nullptr;
        std::atomic<float>* virel = nullptr;
    };

    ParameterPointers params;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VirelChainAudioProcessor)
};
