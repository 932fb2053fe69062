// Kelvora Auto Pitch's window on the (virtual) screen, clicked and typed to
// through its window as the window system does: a click on the background
// leaves no control with the keyboard, and Enter then opens no list.

#include "auto-pitch/PluginEditor.h"
#include "common/ForgivingXErrors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
float plain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

struct Fixture : ::testing::Test
{
    KelvoraAutoPitchAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> owned { processor.createEditor() };
    KelvoraAutoPitchAudioProcessorEditor& editor = dynamic_cast<KelvoraAutoPitchAudioProcessorEditor&> (*owned);
};

using AutoPitchEditorWindow = Fixture;
} // namespace

TEST_F (AutoPitchEditorWindow, ABackgroundClickLeavesNoControlWithTheKeyboard)
{
    if (std::getenv ("DISPLAY") == nullptr || juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the tests run under xvfb-run)";

    TestX11::forgiveXErrors();
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    auto time = juce::Time::currentTimeMillis();
    const auto click = [&] (juce::Point<int> at)
    {
        for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), mods,
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 40);

        time += 1000;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    const auto noControlHasTheKeyboard = [&]
    {
        for (auto* child : editor.getChildren())
            if (child->hasKeyboardFocus (true))
                return false;

        return true;
    };

    const auto keyRoot = plain (processor, "keyRoot");

    // The panel's margin, the compass and a caption: none is a control.
    for (const auto at : { juce::Point<int> (20, 20), editor.compass.getBounds().getCentre(), editor.keyStyleLabel.getBounds().getCentre() })
    {
        click (at);
        EXPECT_TRUE (editor.hasKeyboardFocus (false)) << at.toString();
        EXPECT_TRUE (noControlHasTheKeyboard()) << at.toString();

        // Enter goes to the window, which opens nothing.
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_FALSE (editor.keyRootBox.isPopupActive()) << at.toString();
        EXPECT_FALSE (editor.scaleBox.isPopupActive()) << at.toString();
        EXPECT_FALSE (editor.styleBox.isPopupActive()) << at.toString();
    }

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_FLOAT_EQ (plain (processor, "keyRoot"), keyRoot);
    editor.removeFromDesktop();
}
