// A stepped parameter reads back the normalised value a host gave it, while
// everything the product uses (plain value, text, raw value) stays snapped.

#include "common/PlainProcessor.h"
#include "shared/HostValueParameter.h"

#include <gtest/gtest.h>

namespace
{
using HostChoice = kelvora::HostValueParameter<juce::AudioParameterChoice>;
using HostInt = kelvora::HostValueParameter<juce::AudioParameterInt>;
using HostFloat = kelvora::HostValueParameter<juce::AudioParameterFloat>;
} // namespace

TEST (HostValueParameter, ReadsBackWhatTheHostGaveAndUsesTheSnappedValue)
{
    HostChoice choice (juce::ParameterID { "c", 1 }, "Choice", juce::StringArray { "A", "B", "C" }, 0);
    HostInt integer (juce::ParameterID { "i", 1 }, "Int", 1, 4, 1);
    HostFloat stepped (juce::ParameterID { "f", 1 }, "Float", juce::NormalisableRange<float> (0.0f, 1.0f, 0.25f), 0.5f);

    // Nothing given yet: the default.
    EXPECT_EQ (choice.getValue(), 0.0f);
    EXPECT_EQ (integer.getValue(), 0.0f);
    EXPECT_EQ (stepped.getValue(), 0.5f);

    choice.setValueNotifyingHost (0.876f);
    integer.setValueNotifyingHost (0.4f);
    stepped.setValueNotifyingHost (0.3f);

    EXPECT_EQ (choice.getValue(), 0.876f);
    EXPECT_EQ (choice.getIndex(), 2);
    EXPECT_EQ (choice.getCurrentChoiceName(), "C");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (choice).getText (choice.getValue(), 16), "C");

    EXPECT_EQ (integer.getValue(), 0.4f);
    EXPECT_EQ (integer.get(), 2);
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter&> (integer).getText (integer.getValue(), 16), "2");

    EXPECT_EQ (stepped.getValue(), 0.3f);
    EXPECT_EQ (stepped.get(), 0.25f);
}

TEST (HostValueParameter, ReportsTheSnappedValueWhenTheGivenOneNoLongerApplies)
{
    HostChoice choice (juce::ParameterID { "c", 1 }, "Choice", juce::StringArray { "A", "B", "C" }, 0);

    choice.setValueNotifyingHost (0.9f);
    ASSERT_EQ (choice.getValue(), 0.9f);

    // Changed without telling anyone (no host, no listener): the value given
    // earlier names another item, so the plain value's own is reported.
    static_cast<juce::AudioProcessorParameter&> (choice).setValue (0.1f);
    EXPECT_EQ (choice.getIndex(), 0);
    EXPECT_EQ (choice.getValue(), 0.0f);

    // Through the parameter's own assignment.
    static_cast<juce::AudioParameterChoice&> (choice) = 1;
    EXPECT_EQ (choice.getValue(), 0.5f);

    // An out-of-range value from a careless host is not reported back.
    choice.setValueNotifyingHost (1.5f);
    EXPECT_EQ (choice.getIndex(), 2);
    EXPECT_EQ (choice.getValue(), 1.0f);
}

TEST (HostValueParameter, ATreeAndItsListenersSeeTheSnappedPlainValue)
{
    struct Processor : TestProcessors::PlainProcessor<juce::AudioProcessor>
    {
        Processor()
            : tree (*this, nullptr, "PARAMETERS",
                    { std::make_unique<HostChoice> (juce::ParameterID { "c", 1 }, "Choice", juce::StringArray { "A", "B", "C" }, 0) })
        {
        }

        juce::AudioProcessorValueTreeState tree;
    } p;

    auto* parameter = p.tree.getParameter ("c");
    const auto* raw = p.tree.getRawParameterValue ("c");

    for (const auto& [given, index] : { std::pair { 0.3f, 1.0f }, std::pair { 0.7f, 1.0f }, std::pair { 0.76f, 2.0f }, std::pair { 0.1f, 0.0f } })
    {
        parameter->setValueNotifyingHost (given);
        EXPECT_EQ (parameter->getValue(), given);
        EXPECT_EQ (raw->load(), index) << given;
        EXPECT_EQ ((float) p.tree.copyState().getChildWithProperty ("id", "c")["value"], index) << given;
    }
}
