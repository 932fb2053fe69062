#pragma once

// Typing into a knob's text box the way a person does: the text goes into
// the slider's value box and is committed, and the slider (with its
// parameter attachment) takes what the box reads.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace TypedTextCheck
{
/** Commits @p text in the slider's text box. */
inline void type (juce::Slider& slider, const juce::String& text)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            box->setText (text, juce::sendNotificationSync);
            return;
        }

    ADD_FAILURE() << "the slider has no text box";
}

/** One row of an editor's table: a knob, the text typed, and the plain value
    its parameter holds afterwards. */
struct Row
{
    const char* knob;
    juce::Slider& slider;
    const char* parameterID;
    float before;  ///< the value set first, so a refused text shows
    const char* typed;
    float expected;
};

/** Sets each row's parameter to its "before" value, types the text and
    checks the parameter's value. */
inline void check (juce::AudioProcessorValueTreeState& tree, std::initializer_list<Row> rows)
{
    for (const auto& row : rows)
    {
        auto* parameter = tree.getParameter (row.parameterID);
        ASSERT_NE (parameter, nullptr) << row.parameterID;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (row.before));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        type (row.slider, juce::String::fromUTF8 (row.typed));

        const auto tolerance = 1.0e-4f + std::abs (row.expected) * 1.0e-5f;
        EXPECT_NEAR (tree.getRawParameterValue (row.parameterID)->load(), row.expected, tolerance)
            << row.knob << ": \"" << row.typed << "\"";
    }
}
} // namespace TypedTextCheck
