#pragma once

// A console built headless on a fresh processor, and helpers to reach its
// controls in table-driven checks.

#include "talviren/support/TalvirenTestSupport.h"

#include "ui/MainPluginEditor.h"
#include "ui/TalvirenApplication.h"

#include "shared/LabelHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace ConsoleTest
{
/** The console the application's processor makes. */
inline std::unique_ptr<MainPluginEditor> openConsole (MainPluginProcessor& processor)
{
    auto* editor = processor.createEditor();
    auto* console = dynamic_cast<MainPluginEditor*> (editor);

    if (console == nullptr)
        delete editor;

    return std::unique_ptr<MainPluginEditor> (console);
}

/** The application's processor, with its services, and its console; the
    console goes first. */
struct Console
{
    Console() : owned (createTalvirenProcessor()), processor (*owned), editor (openConsole (processor)) {}
    ~Console() { editor.reset(); }

    MainPluginEditor& operator*() { return *editor; }
    MainPluginEditor* operator->() { return editor.get(); }

    std::unique_ptr<MainPluginProcessor> owned;
    MainPluginProcessor& processor;
    std::unique_ptr<MainPluginEditor> editor;
};

/** Every component below @p root, depth first. */
inline void collectDescendants (juce::Component& root, std::vector<juce::Component*>& out)
{
    for (auto* child : root.getChildren())
    {
        out.push_back (child);
        collectDescendants (*child, out);
    }
}

/** Every descendant of @p root of type T. */
template <typename T>
std::vector<T*> descendantsOfType (juce::Component& root)
{
    std::vector<juce::Component*> all;
    collectDescendants (root, all);

    std::vector<T*> found;

    for (auto* c : all)
        if (auto* typed = dynamic_cast<T*> (c))
            found.push_back (typed);

    return found;
}

/** The value box a slider shows its value in. */
inline juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

/** Whether a label shows a text in full, as the console measures it. */
inline bool labelFits (juce::Label& label, const juce::String& text)
{
    return ConsoleLookAndFeel::labelTextFits (label, text);
}

/** Stands in for the console's file choosers and its overwrite question:
    records what would be shown and answers when the test says so. */
struct FakeDialogs
{
    explicit FakeDialogs (MainPluginEditor& e)
    {
        e.choosers.presenter = [this] (juce::FileChooser& chooser, int flags, std::function<void (const juce::File&)> done)
        {
            shown = &chooser;
            shownFlags = flags;
            answer = std::move (done);
            ++launches;
        };

        e.recordingControls.askToOverwrite = [this] (const juce::String& message, std::function<void (bool)> reply)
        {
            question = message;
            answerQuestion = std::move (reply);
        };
    }

    /** The user picks @p file (an empty file: cancels). */
    void choose (const juce::File& file)
    {
        auto done = std::move (answer);
        answer = nullptr;
        ASSERT_TRUE (done != nullptr);
        done (file);
    }

    /** The user answers the overwrite question. */
    void reply (bool overwrite)
    {
        auto done = std::move (answerQuestion);
        answerQuestion = nullptr;
        ASSERT_TRUE (done != nullptr);
        done (overwrite);
    }

    juce::FileChooser* shown = nullptr;
    int shownFlags = 0;
    std::function<void (const juce::File&)> answer;
    int launches = 0;
    juce::String question;
    std::function<void (bool)> answerQuestion;
};
} // namespace ConsoleTest
