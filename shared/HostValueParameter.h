#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <type_traits>
#include <utility>

namespace kelvora
{
/** One of JUCE's stepped parameters (AudioParameterChoice, AudioParameterInt
    or AudioParameterFloat) that reports back the normalised value it was
    last given, as JUCE's AudioParameterBool already does.

    JUCE's stepped parameters keep only their snapped plain value: a host
    that sets a choice of three items to 0.876 reads back 1.0 as soon as it
    asks the plug-in again (after a state restore, for instance), while its
    own copy still says 0.876. A host or validator that compares the two
    sees a parameter that was not restored. With this class the plain value
    (what the processor, the text and the editor use) is still the snapped
    one; only the normalised value reported to the host stays as given.

    The given value is caught as the parameter's own first listener, so it
    is known for every change made through setValueNotifyingHost (which is
    how hosts, the VST3 wrapper, the parameter tree and attachments set
    values). It is reported only while it still maps to the parameter's
    current plain value; otherwise the snapped value is reported.
    Lock-free and allocation-free: one relaxed atomic store per change.

    Construct it with the wrapped JUCE class's constructor arguments:
        std::make_unique<kelvora::HostValueParameter<juce::AudioParameterChoice>> (id, name, items, 0);
*/
template <typename JuceParameter>
class HostValueParameter final : public JuceParameter,
                                 private juce::AudioProcessorParameter::Listener
{
public:
    static_assert (std::is_same_v<JuceParameter, juce::AudioParameterChoice>
                       || std::is_same_v<JuceParameter, juce::AudioParameterInt>
                       || std::is_same_v<JuceParameter, juce::AudioParameterFloat>,
                   "only JUCE's stepped parameter classes snap their normalised value");

    template <typename... Args>
    explicit HostValueParameter (Args&&... args) : JuceParameter (std::forward<Args> (args)...)
    {
        this->addListener (this);
    }

    ~HostValueParameter() override
    {
        this->removeListener (this);
    }

    /** The normalised value last given, while it maps to the current plain
        value; else the normalised form of the plain value. */
    float getValue() const override
    {
        const auto plain = plainValue();
        const auto given = lastGiven.load (std::memory_order_relaxed);

        if (given >= 0.0f && given <= 1.0f && this->convertFrom0to1 (given) == plain)
            return given;

        return this->convertTo0to1 (plain);
    }

private:
    float plainValue() const noexcept
    {
        if constexpr (std::is_same_v<JuceParameter, juce::AudioParameterChoice>)
            return (float) this->getIndex();
        else if constexpr (std::is_same_v<JuceParameter, juce::AudioParameterInt>)
            return (float) this->get();
        else
            return this->get();
    }

    void parameterValueChanged (int, float newValue) override
    {
        lastGiven.store (newValue, std::memory_order_relaxed);
    }

    void parameterGestureChanged (int, bool) override {}

    // Below 0: nothing given yet (the default is reported).
    std::atomic<float> lastGiven { -1.0f };

    JUCE_DECLARE_NON_COPYABLE (HostValueParameter)
};
} // namespace kelvora
