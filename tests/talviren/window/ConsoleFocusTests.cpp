// The console in a window on the (virtual) screen, driven through its
// window the way the window system drives it: keys go to the window that has
// the system's keyboard focus, mouse events to the window's peer. The pad
// keys after a chooser and an alert have closed and after clicks on
// controls, and the EQ and filter knobs turned by a drag across their middle
// and typed into after a double click.

#include "talviren/support/ConsoleTestSupport.h"
#include "talviren/support/DeckTestSupport.h"

#include "common/ForgivingXErrors.h"
#include "common/TestSignals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using TalvirenTest::pumpFor;
using TalvirenTest::pumpUntil;

constexpr double rate = 44100.0;

bool haveScreen()
{
    return std::getenv ("DISPLAY") != nullptr && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

/** A window that takes the keyboard when it opens, as a file chooser's does
    (its file name box). */
struct DialogWindow : juce::TextEditor
{
    DialogWindow()
    {
        TestX11::forgiveXErrors();
        setBounds (200, 200, 400, 30);
        addToDesktop (0);
        setVisible (true);
        toFront (true);
        grabKeyboardFocus();
    }

    ~DialogWindow() override { removeFromDesktop(); }
};

/** The console in a top-level window, as the standalone wrapper shows it:
    above it a button of the window's own that takes the keyboard when
    clicked (as the wrapper's "Options" button does). Choosers open dialog
    windows that take the keyboard; the test closes them. */
struct ShownConsole
{
    ShownConsole()
    {
        TestX11::forgiveXErrors();
        auto& e = *console;
        window.setSize (MainPluginEditor::consoleWidth, MainPluginEditor::consoleHeight + 40);
        windowButton.setBounds (0, 0, 80, 30);
        window.addAndMakeVisible (windowButton);
        window.addAndMakeVisible (e);
        e.setTransform ({});
        e.setTopLeftPosition (0, 40);
        window.addToDesktop (0);
        window.setVisible (true);

        e.choosers.presenter = [this] (juce::FileChooser&, int, std::function<void (const juce::File&)> done)
        {
            dialog = std::make_unique<DialogWindow>();
            answer = std::move (done);
        };

        auto& p = console.processor;
        p.prepareToPlay (rate, 512);

        // Pad i plays a tone of 300 * (i + 1) Hz.
        for (int i = 0; i < MainPluginProcessor::numPads; ++i)
            p.publishPadAudio (i, DeckTestSupport::sineLane (300.0 * (i + 1), rate, 1.0));

        peer = window.getPeer();
        pumpUntil ([this] { console->focus.restore(); return console->focus.consoleHasKeys(); }, 3000);
    }

    ~ShownConsole()
    {
        dialog.reset();
        window.removeChildComponent (console.editor.get());
        window.removeFromDesktop();
    }

    /** The user closes the open dialog with @p file (empty: cancelled). As
        JUCE's chooser does, the dialog goes before its result is handled. */
    void closeDialog (const juce::File& file = {})
    {
        dialog.reset();
        auto done = std::move (answer);
        answer = nullptr;
        ASSERT_TRUE (done != nullptr);
        done (file);
    }

    /** A key as the window system delivers it: to the window that has the
        keyboard focus, or to none. */
    bool pressKey (juce::juce_wchar character)
    {
        for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            if (auto* focused = juce::ComponentPeer::getPeer (i); focused != nullptr && focused->isFocused())
                return focused->handleKeyPress (juce::KeyPress (character, {}, character));

        return false;
    }

    /** A mouse event at @p point of @p component. */
    void mouse (juce::Component& component, juce::Point<int> point, bool buttonDown)
    {
        const auto inWindow = window.getLocalPoint (&component, point).toFloat();
        const auto mods = buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        time += 30;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inWindow, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    void click (juce::Component& component, juce::Point<int> point)
    {
        mouse (component, point, false);
        mouse (component, point, true);
        mouse (component, point, false);
        time += 1000; // no double click with the next one
        pumpFor (30);
    }

    /** A drag from @p from to @p to of @p component, in steps. */
    void drag (juce::Component& component, juce::Point<int> from, juce::Point<int> to)
    {
        mouse (component, from, false);
        mouse (component, from, true);

        for (int step = 1; step <= 5; ++step)
            mouse (component, from + (to - from) * step / 5, true);

        mouse (component, to, false);
        time += 1000;
        pumpFor (30);
    }

    /** The pad the last key started (0..7), by the tone rendered; -1 when silent. */
    int padHeard()
    {
        juce::AudioBuffer<float> block (2, 4096);
        block.clear();
        juce::MidiBuffer midi;
        console.processor.processBlock (block, midi);

        if (TestSignals::peak (block) < 0.1f)
            return -1;

        const auto frequency = TestSignals::zeroCrossingFrequency (block, 0, rate);
        return (int) std::lround (frequency / 300.0) - 1;
    }

    /** Stops every pad and renders a block, so the next one starts from silence. */
    void silencePads()
    {
        for (auto& pad : console.processor.pads)
            pad.requestStop();

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        console.processor.processBlock (block, midi);
    }

    /** Presses digit @p n (1..8) and tells which pad sounded. */
    int padForKey (int n)
    {
        silencePads();
        pressKey ((juce::juce_wchar) ('0' + n));
        return padHeard();
    }

    ConsoleTest::Console console;
    juce::Component window;
    juce::TextButton windowButton { "Options" };
    juce::ComponentPeer* peer = nullptr;
    std::unique_ptr<DialogWindow> dialog;
    std::function<void (const juce::File&)> answer;
    juce::int64 time = juce::Time::currentTimeMillis();
};
} // namespace

TEST (ConsoleFocus, PadKeysWorkAfterChoosersAlertsAndClicks)
{
    if (! haveScreen())
        GTEST_SKIP() << "needs a display (the tests run under xvfb-run)";

    ShownConsole shown;
    auto& e = *shown.console;
    ASSERT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (1), 0);

    // A chooser takes the keyboard while it is open: the keys type into it.
    e.openDeckChooser (0);
    ASSERT_TRUE (pumpUntil ([&] { return shown.dialog != nullptr && shown.dialog->getPeer()->isFocused(); }));
    EXPECT_EQ (shown.padForKey (2), -1);
    EXPECT_EQ (shown.dialog->getText(), "2");

    // Cancelled: the window that had the keyboard is gone, and the console
    // has it again.
    shown.closeDialog();
    pumpFor (60);
    EXPECT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (3), 2);

    // A pad loaded through its chooser.
    e.openPadChooser (7);
    shown.closeDialog (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("missing.wav"));
    pumpFor (60);
    EXPECT_EQ (shown.padForKey (8), 7);

    // The question before a take overwrites files: a real alert over the
    // console, answered Cancel.
    TalvirenTest::ScratchFolder scratch;
    const auto take = scratch.file ("take.wav");
    ASSERT_TRUE (take.replaceWithText ("an earlier take"));
    e.toggleRecording();
    shown.closeDialog (take);
    ASSERT_TRUE (pumpUntil ([] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }));
    pumpFor (60);
    EXPECT_EQ (shown.padForKey (4), -1); // the alert has the keyboard
    juce::Component::getCurrentlyModalComponent()->exitModalState (0);
    pumpFor (100);
    EXPECT_FALSE (e.processor.isRecording());
    EXPECT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (5), 4);

    // A button of the window's own takes the keyboard when clicked; the
    // console takes it back.
    shown.click (shown.windowButton, shown.windowButton.getLocalBounds().getCentre());
    pumpFor (60);
    EXPECT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (6), 5);

    // Clicks on the console's controls leave the keyboard with it.
    auto& pad = e.padControls[0].triggerButton;
    shown.click (pad, pad.getLocalBounds().getCentre());
    auto& fader = e.crossfaderSlider;
    shown.drag (fader, fader.getLocalBounds().getCentre(), fader.getLocalBounds().getCentre() + juce::Point<int> (30, 0));
    EXPECT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (7), 6);
}

TEST (ConsoleFocus, EqAndFilterKnobsTurnByADragAcrossTheirMiddle)
{
    if (! haveScreen())
        GTEST_SKIP() << "needs a display (the tests run under xvfb-run)";

    ShownConsole shown;
    auto& e = *shown.console;
    auto& deck = e.deckControls[1];

    const std::pair<juce::Slider*, const char*> knobs[] = {
        { &deck.lowSlider, "deckBLow" }, { &deck.midSlider, "deckBMid" },
        { &deck.highSlider, "deckBHigh" }, { &deck.filterSlider, "deckBFilter" },
    };

    for (const auto& [knob, id] : knobs)
    {
        // The value reads over the whole knob, in full.
        auto* box = ConsoleTest::valueBoxOf (*knob);
        ASSERT_NE (box, nullptr) << id;
        EXPECT_EQ (box->getBounds(), knob->getLocalBounds()) << id;
        EXPECT_TRUE (ConsoleTest::labelFits (*box, box->getText())) << id << ": " << box->getText();

        // Right (or up) across the middle turns it up; left turns it down.
        const auto middle = knob->getLocalBounds().getCentre();
        const auto before = TalvirenTest::plain (shown.console.processor, id);
        shown.drag (*knob, middle - juce::Point<int> (12, 0), middle + juce::Point<int> (12, 0));
        const auto up = TalvirenTest::plain (shown.console.processor, id);
        EXPECT_GT (up, before) << id;

        shown.drag (*knob, middle + juce::Point<int> (0, 6), middle + juce::Point<int> (0, -6));
        EXPECT_GT (TalvirenTest::plain (shown.console.processor, id), up) << id;

        shown.drag (*knob, middle + juce::Point<int> (20, 0), middle - juce::Point<int> (20, 0));
        EXPECT_LT (TalvirenTest::plain (shown.console.processor, id), up) << id;

        // A plain click neither moves it nor opens its value.
        const auto settled = TalvirenTest::plain (shown.console.processor, id);
        shown.click (*knob, middle);
        EXPECT_EQ (TalvirenTest::plain (shown.console.processor, id), settled) << id;
        EXPECT_FALSE (box->isBeingEdited()) << id;
        EXPECT_TRUE (e.focus.consoleHasKeys()) << id;
    }

    // A double click opens the value for typing: the keys go into it, not
    // to the pads, until Return; then they trigger pads again.
    auto& low = deck.lowSlider;
    const auto middle = low.getLocalBounds().getCentre();
    shown.mouse (low, middle, true);
    shown.mouse (low, middle, false);
    shown.mouse (low, middle, true);
    shown.mouse (low, middle, false);
    pumpFor (30);
    ASSERT_TRUE (ConsoleTest::valueBoxOf (low)->isBeingEdited());

    if (auto* editor = ConsoleTest::valueBoxOf (low)->getCurrentTextEditor())
        editor->selectAll();

    EXPECT_EQ (shown.padForKey (3), -1);
    shown.pressKey (juce::KeyPress::returnKey);
    pumpFor (60);
    EXPECT_NEAR (TalvirenTest::plain (shown.console.processor, "deckBLow"), 3.0f, 0.001f);
    EXPECT_TRUE (e.focus.consoleHasKeys());
    EXPECT_EQ (shown.padForKey (2), 1);
}
