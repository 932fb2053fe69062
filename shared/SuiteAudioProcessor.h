#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace kelvora
{
/** The overrides that all six products share: one unnamed program, nothing
    to release, an editor, and per-product tail and MIDI traits.
    Each product's processor derives from this instead of AudioProcessor. */
class SuiteAudioProcessor : public juce::AudioProcessor
{
public:
    /** What a product reports about its tail and MIDI use. */
    struct Traits
    {
        double tailLengthSeconds = 0.0;
        bool acceptsMidi = false;
        bool producesMidi = false;
        bool isMidiEffect = false;
    };

    SuiteAudioProcessor (const BusesProperties& buses, Traits traits);


    void releaseResources() override {}

    double getTailLengthSeconds() const override { return traits.tailLengthSeconds; }
    bool acceptsMidi() const override { return traits.acceptsMidi; }
    bool producesMidi() const override { return traits.producesMidi; }
    bool isMidiEffect() const override { return traits.isMidiEffect; }

    bool hasEditor() const override { return true; }

    /** Something the performer must be told once, in words: a notice
        window's title and text. */
    struct Notice
    {
        juce::String title;
        juce::String message;
    };

    /** The next notice this processor has for the performer, handed over
        once (none by default). The standalone application asks a few times
        a second on the message thread, shows it in its notice window and
        writes it to standard error. */
    virtual std::optional<Notice> takeNotice() { return std::nullopt; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

private:
    const Traits traits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SuiteAudioProcessor)
};
} // namespace kelvora
