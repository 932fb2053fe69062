#pragma once

// A processor with a small parameter tree of every kind (float with a unit,
// float, bool, choice) that saves and restores through the shared parameter
// state blob: what the blob tests and the state fuzzer restore into.

#include "shared/FloatParam.h"
#include "shared/ParameterStateBlob.h"
#include "shared/SuiteAudioProcessor.h"

#include <vector>

class StateTestProcessor : public kelvora::SuiteAudioProcessor
{
public:
    StateTestProcessor()
        : SuiteAudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), {}),
          tree (*this, nullptr, "PARAMETERS", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (kelvora::floatParam ("gain", "Gain", -60.0f, 6.0f, 0.0f, "dB"));
        l.add (kelvora::floatParam ("mix", "Mix", 0.0f, 1.0f, 0.5f, {}));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", false));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "A", "B", "C" }, 0));
        return l;
    }

    /** The IDs of the tree's parameters, in layout order. */
    static std::vector<juce::String> ids() { return { "gain", "mix", "on", "mode" }; }

    float plain (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }

    /** Every parameter's plain value, in layout order. */
    std::vector<float> values()
    {
        std::vector<float> v;

        for (const auto& id : ids())
            v.push_back (plain (id));

        return v;
    }

    void set (const juce::String& id, float value)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    const juce::String getName() const override { return "State test"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation (juce::MemoryBlock& block) override { ParameterStateBlob::write (tree, block); }
    void setStateInformation (const void* data, int size) override { ParameterStateBlob::read (tree, data, size); }

    juce::AudioProcessorValueTreeState tree;
};
