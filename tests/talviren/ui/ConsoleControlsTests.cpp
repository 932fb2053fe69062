// The console's texts, colours and fonts, its focus rule, its bindings to
// the parameter tree (both ways) and its pad keys.

#include "talviren/support/ConsoleTestSupport.h"
#include "talviren/support/DeckTestSupport.h"

#include "common/TestSignals.h"

#include <gtest/gtest.h>

namespace
{
using TalvirenTest::plain;
using TalvirenTest::setPlain;

// Collects the box's item texts in order and checks, item by item, that each ID is its index plus
// one. A box with the right texts but IDs out of sequence therefore still fails, and the failure
// names the offending text. An empty box yields an empty array with nothing checked.
juce::StringArray itemsOf (const juce::ComboBox& box)
{
    juce::StringArray items;

    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1) << box.getItemText (i);
        items.add (box.getItemText (i));
    }

    return items;
}

// One row of the table that ties a parameter ID to the slider that must show it, whether that
// slider must be rotary, and the suffix its value text must carry.
struct SliderBinding
{
    juce::String id;
    juce::Slider* slider;
    bool rotary;
    juce::String suffix;
};

// Builds the rows in a fixed order: the five console-wide sliders, then each deck's sliders in the
// order sliders() returns them, then every pad's gain slider. The styling test expects 5 + 40 + 8
// rows.
std::vector<SliderBinding> sliderBindings (MainPluginEditor& e)
{
    std::vector<SliderBinding> rows {
        { "crossfader", &e.crossfaderSlider, false, "" },
        { "masterBpm", &e.masterBpmSlider, false, " BPM" },
        { "master", &e.masterSlider, true, " dB" },
        { "limiterCeiling", &e.limiterSlider, true, " dB" },
        { "micGain", &e.micGainSlider, false, " dB" },
    };

    // Both arrays run parallel to a deck's sliders(): position k gives the ID tail and the suffix.
    // For example, k = 5 gives "Pitch" and " st".
    const char* names[] = { "Bpm", "BeatOffset", "Downbeat", "Volume", "Fader", "Pitch", "Low", "Mid", "High", "Filter" };
    const char* suffixes[] = { " BPM", " beat", " beat", " dB", "", " st", " dB", " dB", " dB", "" };

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        const auto sliders = e.deckControls[(size_t) d].sliders();

        for (size_t k = 0; k < sliders.size(); ++k)
            rows.push_back ({ "deck" + EngineParameters::deckLetter (d) + names[k], sliders[k], k >= 6, suffixes[k] });
    }

    for (int i = 0; i < MainPluginProcessor::numPads; ++i)
        rows.push_back ({ "pad" + juce::String (i + 1) + "Gain", &e.padControls[(size_t) i].gainSlider, false, " dB" });

    return rows;
}

/** Renders one 512-sample block of silence in and returns it. */
juce::AudioBuffer<float> renderBlock (MainPluginProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 512);
    // The buffer is cleared before processing, so the input is silence and any sound in the
    // returned block was made by the processor itself.
    buffer.clear();
    juce::MidiBuffer midi;
    // An empty MIDI buffer, so only pads or decks already playing can put sound into the block.
    p.processBlock (buffer, midi);
    return buffer;
}
} // namespace

TEST (ConsoleControls, TextsFontsAndColoursOfAFreshConsole)
{
    ConsoleTest::Console console;
    auto& e = *console;

    EXPECT_EQ (e.titleLabel.getText(), "Kelvora Talviren");
    EXPECT_EQ (e.titleLabel.getFont(), kelvora::boldFont (30.0f));
    EXPECT_EQ (e.titleLabel.findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ (e.subtitleLabel.getText(),
               juce::String::fromUTF8 ("4-deck remix groundwork \xe2\x80\xa2 premium offline AI stems, live key "
                                       "analysis/match/shift, beat sync, recording, pads"));
    EXPECT_EQ (e.subtitleLabel.findColour (juce::Label::textColourId), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (e.transportLabel.findColour (juce::Label::textColourId), juce::Colour (0xff67f6d2));
    EXPECT_EQ (e.transportLabel.getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (e.hostStatusLabel.findColour (juce::Label::textColourId), juce::Colour (0xd1d3d3d3));
    EXPECT_EQ (e.hostStatusLabel.getFont(), kelvora::plainFont (11.0f));
    // The first check pins the status text of a fresh standalone graph. The second ties the label
    // to the host graph's own status line followed by the audio-thread part.
    EXPECT_TRUE (e.hostStatusLabel.getText().startsWith ("Standalone HostGraph ready")) << e.hostStatusLabel.getText();
    EXPECT_TRUE (e.hostStatusLabel.getText().startsWith (e.services.getHostGraph().getStatusLine() + "; audio thread: "))
        << e.hostStatusLabel.getText();
    EXPECT_EQ (e.fxStatusLabel.getText(), "FX host cache: known-plugins.xml");
    EXPECT_EQ (e.fxStatusLabel.findColour (juce::Label::textColourId), juce::Colour (0xe0d3d3d3));
    EXPECT_EQ (e.recordButton.getButtonText(), "Record WAV");
    EXPECT_EQ (e.recordingLabel.getText(), "");
    EXPECT_EQ (e.recordingLabel.findColour (juce::Label::textColourId), juce::Colours::lightgrey);

    // Through itemsOf this also requires the six chains to carry IDs 1 to 6.
    EXPECT_EQ (itemsOf (e.chainBox), juce::StringArray ({ "Deck A Plugin Chain", "Deck B Plugin Chain", "Deck C Plugin Chain",
                                                          "Deck D Plugin Chain", "Mic/Vocal Plugin Chain", "Master Plugin Chain" }));
    EXPECT_EQ (e.chainBox.getText(), "Deck A Plugin Chain");

    const juce::StringArray hostBar { "Scan FX", "Reload Cache", "Load FX", "Clear FX" };
    juce::TextButton* hostButtons[] = { &e.scanButton, &e.reloadCacheButton, &e.loadFxButton, &e.clearFxButton };

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (hostButtons[k]->getButtonText(), hostBar[k]);

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        const auto letter = EngineParameters::deckLetter (d);
        auto& c = e.deckControls[(size_t) d];

        EXPECT_EQ (e.waveforms[(size_t) d]->getTitle(), "DECK " + letter);
        EXPECT_EQ (c.loadButton.getButtonText(), "Load");
        EXPECT_EQ (c.stemButton.getButtonText(), "Stem");
        EXPECT_EQ (c.aiSplitButton.getButtonText(), "AI Split");
        EXPECT_EQ (c.playButton.getButtonText(), letter + " Play");
        EXPECT_EQ (c.cueButton.getButtonText(), "Cue");
        EXPECT_EQ (c.keyLockToggle.getButtonText(), "Preserve");
        EXPECT_EQ (c.liveKeyToggle.getButtonText(), "LiveKey");
        EXPECT_EQ (itemsOf (c.stemLaneBox), juce::StringArray ({ "Full mix", "Drums", "Bass", "Music", "Vocals" }));
        // ID 1 is the first item, "Full mix", so a fresh deck shows its full mix.
        EXPECT_EQ (c.stemLaneBox.getSelectedId(), 1);
        EXPECT_EQ (itemsOf (c.tempoBox), juce::StringArray ({ "Normal", "Half-time", "Double-time" }));
        EXPECT_EQ (itemsOf (c.syncBox), juce::StringArray ({ "Strict", "Groove", "Anchor", "Free Drift" }));
        // The box is filled from the processor's own choice list, so box index and parameter index
        // match. Index 0 is "Off" and index 2 is "C#/Db", which puts "C" at index 1, as the
        // binding test later relies on.
        EXPECT_EQ (itemsOf (c.keyTargetBox), MainPluginProcessor::keyTargetChoices());
        EXPECT_EQ (c.keyTargetBox.getItemText (0), "Off");
        EXPECT_EQ (c.keyTargetBox.getItemText (2), "C#/Db");

        EXPECT_EQ (c.deckStatusLabel.getText(), "");
        EXPECT_EQ (c.deckStatusLabel.getFont(), kelvora::plainFont (11.0f));
        EXPECT_EQ (c.deckStatusLabel.findColour (juce::Label::textColourId), juce::Colour (0xe6d3d3d3));
        EXPECT_EQ (c.stemsLabel.getText(), "AI stems: load a full mix");
        EXPECT_EQ (c.stemsLabel.getFont(), kelvora::boldFont (11.0f));
        EXPECT_EQ (c.stemsLabel.findColour (juce::Label::textColourId), juce::Colour (0xeb67f6d2));
    }

    for (int i = 0; i < MainPluginProcessor::numPads; ++i)
    {
        const auto n = juce::String (i + 1);
        // Each pad button names its pad and the digit key that fires it; pad index 0 reads "PAD 1
        // [1]".
        EXPECT_EQ (e.padControls[(size_t) i].triggerButton.getButtonText(), "PAD " + n + " [" + n + "]");
        EXPECT_EQ (e.padControls[(size_t) i].loadButton.getButtonText(), "load");
    }

    EXPECT_EQ (e.hostSyncToggle.getButtonText(), "Host sync");
    EXPECT_EQ (e.beatSyncToggle.getButtonText(), "Beat sync");
    EXPECT_EQ (e.micMonitorToggle.getButtonText(), "Mic monitor");

    // Styling of every button, toggle, box and slider.
    for (auto* button : ConsoleTest::descendantsOfType<juce::Button> (e))
    {
        // The button text is streamed only here, so a failing row can be traced to its button.
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff1a2030)) << button->getButtonText();
        EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff244f49));
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), juce::Colour (0xe6ffffff));
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    }

    for (auto* box : ConsoleTest::descendantsOfType<juce::ComboBox> (e))
    {
        EXPECT_EQ (box->findColour (juce::ComboBox::backgroundColourId), juce::Colour (0xff1a2030));
        EXPECT_EQ (box->findColour (juce::ComboBox::textColourId), juce::Colour (0xe6ffffff));
        EXPECT_EQ (box->findColour (juce::ComboBox::outlineColourId), juce::Colour (0x5967f6d2));
        EXPECT_EQ (box->findColour (juce::ComboBox::arrowColourId), juce::Colour (0xff67f6d2));
        EXPECT_EQ (box->findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff101522));
        EXPECT_EQ (box->findColour (juce::PopupMenu::textColourId), juce::Colours::white);
    }

    const auto sliders = sliderBindings (e);
    // 5 console-wide sliders, 40 deck sliders and 8 pad gain sliders.
    EXPECT_EQ (sliders.size(), 5u + 40u + 8u);

    for (const auto& row : sliders)
    {
        auto& s = *row.slider;
        // Rows marked rotary need the rotary drag style, and all other rows need the linear
        // horizontal style.
        EXPECT_EQ (s.getSliderStyle(), row.rotary ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearHorizontal) << row.id;
        EXPECT_EQ (s.getTextValueSuffix(), row.suffix) << row.id;
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getTextBoxWidth(), 74);
        EXPECT_EQ (s.getTextBoxHeight(), 18);
        EXPECT_EQ (s.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xff67f6d2));
        EXPECT_EQ (s.findColour (juce::Slider::trackColourId), juce::Colour (0xff67f6d2));
        EXPECT_EQ (s.findColour (juce::Slider::thumbColourId), juce::Colours::white);
        EXPECT_EQ (s.findColour (juce::Slider::textBoxTextColourId), juce::Colours::white);
        EXPECT_EQ (s.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    }
}

TEST (ConsoleControls, OnlyTheEditorTakesKeyboardFocus)
{
    ConsoleTest::Console console;
    auto& e = *console;

    EXPECT_TRUE (e.getWantsKeyboardFocus());
    EXPECT_TRUE (e.getMouseClickGrabsKeyboardFocus());

    std::vector<juce::Component*> all;
    ConsoleTest::collectDescendants (e, all);
    // More than 200 components shows that the walk reaches nested children and not only the
    // editor's direct children.
    EXPECT_GT (all.size(), 200u);

    for (auto* c : all)
    {
        // A slider's value box takes the keys only while the performer types a value into it.
        if (dynamic_cast<juce::Slider*> (c->getParentComponent()) != nullptr && dynamic_cast<juce::Label*> (c) != nullptr)
            continue;

        // Every other component must refuse focus, so key presses always reach the editor's
        // keyPressed.
        EXPECT_FALSE (c->getWantsKeyboardFocus()) << typeid (*c).name() << " " << c->getBounds().toString();
    }

    // A console closed before its posted focus grab runs leaves nothing behind.
    console.editor.reset();
    // The message loop is pumped after the editor is destroyed so that any focus request it had
    // posted runs with no editor left. The test passes if nothing goes wrong.
    TalvirenTest::pumpFor (30);
}

TEST (ConsoleControls, DigitKeysOneToEightTriggerTheirPads)
{
    ConsoleTest::Console console;
    auto& p = console.processor;
    // The processor is prepared at 44.1 kHz with 512-sample blocks before any pad audio is
    // published or any block is rendered.
    p.prepareToPlay (44100.0, 512);

    // Pad i plays a tone of 300 * (i + 1) Hz.
    for (int i = 0; i < MainPluginProcessor::numPads; ++i)
        p.publishPadAudio (i, DeckTestSupport::sineLane (300.0 * (i + 1), 44100.0, 1.0));

    // A pad of -1 means the key must be refused and the next block must stay silent.
    struct Case { juce::KeyPress key; int pad; };
    // These cases cover both ends of the digit row and a keypad digit that still fires its pad.
    // They also cover '9' and '0' outside the pad range, a shifted '1' whose character is '!', and
    // a letter.
    const Case cases[] = {
        { juce::KeyPress ('1', {}, '1'), 0 },
        { juce::KeyPress ('8', {}, '8'), 7 },
        { juce::KeyPress (juce::KeyPress::numberPad4, {}, '4'), 3 },
        { juce::KeyPress ('9', {}, '9'), -1 },
        { juce::KeyPress ('0', {}, '0'), -1 },
        { juce::KeyPress ('1', juce::ModifierKeys::shiftModifier, '!'), -1 },
        { juce::KeyPress ('q', {}, 'q'), -1 },
    };

    for (const auto& c : cases)
    {
        // Every pad is stopped and one block rendered before each key, so the block checked
        // afterwards holds only what that key started.
        for (auto& pad : p.pads)
            pad.requestStop();

        renderBlock (p);

        // keyPressed reports true only for keys it turns into a pad trigger.
        EXPECT_EQ (console->keyPressed (c.key), c.pad >= 0) << c.key.getTextDescription();

        const auto out = renderBlock (p);

        if (c.pad < 0)
        {
            // With silent input and every pad stopped, a refused key must leave the peak at
            // exactly zero.
            EXPECT_EQ (TestSignals::peak (out), 0.0f) << c.key.getTextDescription();
        }
        else
        {
            EXPECT_GT (TestSignals::peak (out), 0.1f) << c.key.getTextDescription();
            // The pitch identifies which pad played. For example, the keypad '4' case expects pad
            // index 3, that is 300 * 4 = 1200 Hz, within 40 Hz.
            EXPECT_NEAR (TestSignals::zeroCrossingFrequency (out, 0, 44100.0), 300.0 * (c.pad + 1), 40.0)
                << c.key.getTextDescription();
        }
    }

    // A pad button does what its key does.
    for (auto& pad : p.pads)
        pad.requestStop();

    renderBlock (p);
    // triggerClick is delivered through the message loop, so the loop is pumped before rendering.
    // Pad index 5 plays 300 * 6 = 1800 Hz.
    console->padControls[5].triggerButton.triggerClick();
    TalvirenTest::pumpFor (20);
    EXPECT_NEAR (TestSignals::zeroCrossingFrequency (renderBlock (p), 0, 44100.0), 1800.0, 60.0);
}

TEST (ConsoleControls, EveryControlFollowsItsParameterAndSetsIt)
{
    ConsoleTest::Console console;
    auto& e = *console;
    auto& p = console.processor;

    for (const auto& row : sliderBindings (e))
    {
        auto* param = p.parameters.getParameter (row.id);
        ASSERT_NE (param, nullptr) << row.id;
        // Each slider's range must equal the parameter's range in plain units, not its normalised
        // 0 to 1 range.
        const auto range = p.parameters.getParameterRange (row.id);

        EXPECT_DOUBLE_EQ (row.slider->getMinimum(), range.start) << row.id;
        EXPECT_DOUBLE_EQ (row.slider->getMaximum(), range.end) << row.id;
        EXPECT_NEAR (row.slider->getValue(), plain (p, row.id), 1e-6) << row.id;

        // Parameter to control.
        const auto target = range.start + 0.25f * (range.end - range.start);
        // With a range of 0 to 10, for example, the target is 2.5 and the later control value is
        // 7.5.
        setPlain (p, row.id, target);
        // The slider is compared with what the parameter holds after setPlain rather than with
        // target, so any rounding the parameter applies is allowed for.
        EXPECT_NEAR (row.slider->getValue(), plain (p, row.id), 1e-4) << row.id;

        // Control to parameter.
        const auto other = range.start + 0.75f * (range.end - range.start);
        // A synchronous notification makes the slider's change reach the parameter before the
        // check below.
        row.slider->setValue (other, juce::sendNotificationSync);
        EXPECT_NEAR (plain (p, row.id), other, 0.002) << row.id;
    }

    struct ToggleBinding { juce::String id; juce::Button* toggle; };
    std::vector<ToggleBinding> toggles {
        { "hostSync", &e.hostSyncToggle }, { "beatSync", &e.beatSyncToggle }, { "micMonitor", &e.micMonitorToggle },
    };

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        const auto prefix = "deck" + EngineParameters::deckLetter (d);
        auto& c = e.deckControls[(size_t) d];
        toggles.push_back ({ prefix + "Play", &c.playButton });
        toggles.push_back ({ prefix + "KeyLock", &c.keyLockToggle });
        toggles.push_back ({ prefix + "LiveKey", &c.liveKeyToggle });
    }

    for (const auto& row : toggles)
    {
        // A toggle parameter counts as on above 0.5.
        const auto initially = plain (p, row.id) > 0.5f;
        EXPECT_EQ (row.toggle->getToggleState(), initially) << row.id;

        // Setting the parameter to the opposite of its starting value must flip the toggle without
        // a click.
        setPlain (p, row.id, initially ? 0.0f : 1.0f);
        EXPECT_EQ (row.toggle->getToggleState(), ! initially) << row.id;

        // A click flips the value back to where it started. The click arrives through the message
        // loop, hence the pump before reading the parameter.
        row.toggle->triggerClick();
        TalvirenTest::pumpFor (5);
        EXPECT_EQ (plain (p, row.id) > 0.5f, initially) << row.id;
    }

    // The play toggle of deck C moves deckCPlay and nothing else.
    const auto before = p.parameters.copyState().createXml()->toString();
    e.deckControls[2].playButton.triggerClick();
    TalvirenTest::pumpFor (5);
    EXPECT_EQ (plain (p, "deckCPlay"), 1.0f);
    // Putting deckCPlay back to 0 makes the state equal to the snapshot only if the click changed
    // nothing else.
    setPlain (p, "deckCPlay", 0.0f);
    EXPECT_EQ (p.parameters.copyState().createXml()->toString(), before);

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        const auto prefix = "deck" + EngineParameters::deckLetter (d);
        auto& c = e.deckControls[(size_t) d];
        const std::pair<const char*, juce::ComboBox*> boxes[] = {
            { "TempoInterpretation", &c.tempoBox }, { "SyncMode", &c.syncBox }, { "KeyTarget", &c.keyTargetBox },
        };

        for (auto [name, box] : boxes)
        {
            const auto id = prefix + name;
            // Box IDs are choice indices plus one, so ID 1 is index 0.
            EXPECT_EQ (box->getSelectedId(), 1) << id;

            setPlain (p, id, 2.0f);
            // Parameter index 2 selects ID 3, and ID 2 below stores index 1.
            EXPECT_EQ (box->getSelectedId(), 3) << id;

            box->setSelectedId (2, juce::sendNotificationSync);
            EXPECT_EQ (plain (p, id), 1.0f) << id;
        }
    }

    // Choosing "C" as the key target sets index 1.
    e.deckControls[0].keyTargetBox.setText ("C", juce::sendNotificationSync);
    EXPECT_EQ (plain (p, "deckAKeyTarget"), 1.0f);

    // The stem lane box has no parameter: moving it changes no state.
    const auto state = p.parameters.copyState().createXml()->toString();
    // ID 4 is "Vocals", the fourth item.
    e.deckControls[1].stemLaneBox.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (p.parameters.copyState().createXml()->toString(), state);
}

TEST (ConsoleControls, ARestoredStateShowsWhenTheConsoleOpens)
{
    juce::MemoryBlock blob;
    {
        // The source processor lives in its own scope, so the restored state comes only from the
        // saved blob.
        MainPluginProcessor source;
        setPlain (source, "deckBSyncMode", 3.0f);
        setPlain (source, "deckDTempoInterpretation", 2.0f);
        setPlain (source, "masterBpm", 128.5f);
        source.getStateInformation (blob);
    }

    auto processor = createTalvirenProcessor();
    auto& p = *processor;
    // The state is restored before the console opens, so the controls must pick it up when they
    // are built, not from a later change.
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto console = ConsoleTest::openConsole (p);
    ASSERT_NE (console, nullptr);
    auto& e = *console;

    // Sync index 3 is the fourth item, "Free Drift", and tempo index 2 is "Double-time". Deck A,
    // untouched, keeps its first sync item, "Strict".
    EXPECT_EQ (e.deckControls[1].syncBox.getText(), "Free Drift");
    EXPECT_EQ (e.deckControls[3].tempoBox.getText(), "Double-time");
    EXPECT_EQ (e.deckControls[0].syncBox.getText(), "Strict");
    EXPECT_NEAR (e.masterBpmSlider.getValue(), 128.5, 1e-3);
}
