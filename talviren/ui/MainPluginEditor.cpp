/*
 * Builds, lays out and refreshes the console editor. It shows a header, the FX host row, the deck
 * strips in a two-by-two grid, the mixer band and a two-row grid of pads. The constructor creates
 * and styles every control and binds most of them to processor parameters through attachments. It
 * then lays out again, fits the value texts and scales the console down when the display is too
 * small. A timer polls the processor for transport, host, deck and pad status, loads a deck's new
 * full-mix file into its waveform panel, and calls the FX host bar and the focus helper on each
 * tick. paint() places the captions from each slider's bounds, so layout changes made in resized()
 * carry over to the captions.
 */
#include "ui/MainPluginEditor.h"

#include "shared/EditorBackdrop.h"
#include "shared/LabelHelpers.h"
#include "ui/ConsoleStatusText.h"

#include <vector>

namespace
{
using Rect = juce::Rectangle<int>;

// Buttons and combo boxes share this background and the text colour below, so all controls on the
// console match.
const juce::Colour controlBackground { 0xff1a2030 };
const juce::Colour controlText { 0xe6ffffff };
} // namespace

//==============================================================================
MainPluginEditor::DeckControls::DeckControls() = default;

// This order is a contract. deckSliderCaptions(), the sliderBindings table in setupDeck() and the
// widths in resized() (58 px for the first six, 50 px for the last four) are all matched to it by
// index. Reordering here means reordering all of them.
std::array<juce::Slider*, 10> MainPluginEditor::DeckControls::sliders()
{
    return { &bpmSlider, &beatOffsetSlider, &downbeatSlider, &volumeSlider, &faderSlider,
             &pitchSlider, &lowSlider, &midSlider, &highSlider, &filterSlider };
}

//==============================================================================
MainPluginEditor::MainPluginEditor (MainPluginProcessor& p, MediaServices& media)
    : AudioProcessorEditor (p),
      processor (p),
      services (media)
{
    // The waveform panels created below are given this format manager, so the formats must be
    // registered before the deck loop runs.
    formatManager.registerBasicFormats();

    // The console keeps this fixed design size. A small display is handled by setScaleFactor() at
    // the end of the constructor, not by a smaller layout.
    setSize (consoleWidth, consoleHeight);
    // The editor takes keyboard focus so keyPressed() gets the pad keys. The styling helpers set
    // every button, box and slider not to want focus, so keystrokes are not taken by a control.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    titleLabel.setText ("Kelvora Talviren", juce::dontSendNotification);
    titleLabel.setFont (kelvora::boldFont (30.0f));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText (juce::String::fromUTF8 ("4-deck remix groundwork \xe2\x80\xa2 premium offline AI stems, "
                                                   "live key analysis/match/shift, beat sync, recording, pads"),
                           juce::dontSendNotification);
    subtitleLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    addAndMakeVisible (subtitleLabel);

    transportLabel.setColour (juce::Label::textColourId, juce::Colour (accentColour));
    transportLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (transportLabel);

    hostStatusLabel.setColour (juce::Label::textColourId, juce::Colour (0xd1d3d3d3));
    hostStatusLabel.setFont (kelvora::plainFont (11.0f));
    hostStatusLabel.setJustificationType (juce::Justification::centredLeft);
    // This is only the first value; timerCallback() rewrites it on every tick.
    hostStatusLabel.setText (processor.getPluginHostStatus(), juce::dontSendNotification);
    addAndMakeVisible (hostStatusLabel);

    for (auto* button : { &scanButton, &reloadCacheButton, &loadFxButton, &clearFxButton })
        styleButton (*button);

    setupComboBox (chainBox);
    setupComboBox (pluginBox);

    fxStatusLabel.setColour (juce::Label::textColourId, juce::Colour (0xe0d3d3d3));
    fxStatusLabel.setFont (kelvora::plainFont (11.0f));
    fxStatusLabel.setJustificationType (juce::Justification::centredLeft);
    // This label shows the cache file name until a host action writes its own status here.
    fxStatusLabel.setText ("FX host cache: " + PluginScanner::cacheFileName, juce::dontSendNotification);

    for (auto* button : { &scanButton, &reloadCacheButton, &loadFxButton, &clearFxButton })
        addAndMakeVisible (*button);

    addAndMakeVisible (fxStatusLabel);

    // Item id = chain number + 1.
    for (int chain = 0; chain < EffectChains::numChains; ++chain)
        chainBox.addItem (HostGraph::chainName (chain), chain + 1);

    // Id 1 is chain 0. Selecting it without notification means no change callback runs while the
    // editor is still being built.
    chainBox.setSelectedId (1, juce::dontSendNotification);

    refreshHostPluginChoices();

    // Each button captures this, so a callback can only run while the editor exists to own the
    // button.
    scanButton.onClick = [this] { runPluginHostScan(); };
    reloadCacheButton.onClick = [this] { reloadHostPluginCache(); };
    loadFxButton.onClick = [this] { loadSelectedHostPlugin(); };
    clearFxButton.onClick = [this] { clearSelectedHostChain(); };

    // d is captured by value in every lambda, so each callback keeps its own deck index after the
    // loop ends.
    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        const auto letter = EngineParameters::deckLetter (d);
        auto& controls = deckControls[(size_t) d];

        // The panel's title is "Deck " plus the deck's letter, in upper case.
        waveforms[(size_t) d] = std::make_unique<WaveformDisplay> (formatManager, thumbnailCache, ("Deck " + letter).toUpperCase());
        waveforms[(size_t) d]->onFileDropped = [this, d] (const juce::File& file) { deckFileDropped (d, file); };
        addAndMakeVisible (*waveforms[(size_t) d]);

        setupDeck (controls, d, letter + " Play");

        controls.loadButton.onClick = [this, d] { openDeckChooser (d); };
        // The lane id is read when the button is clicked, not when the lambda is made. Id 1 is
        // "Full mix" and ids 2 to 5 follow the lane list set in setupDeck().
        controls.stemButton.onClick = [this, d] { deckPadActions.stemPressed (d, deckControls[(size_t) d].stemLaneBox.getSelectedId()); };
        controls.aiSplitButton.onClick = [this, d] { requestDeckStems (d); };
        controls.cueButton.onClick = [this, d] { cueDeck (d); };
    }

    addAndMakeVisible (mixerSection);

    setupSlider (crossfaderSlider, false, {});
    setupSlider (masterBpmSlider, false, " BPM");
    setupSlider (masterSlider, true, " dB");
    setupSlider (limiterSlider, true, " dB");

    // Each pair holds a toggle and its caption; every toggle gets the same styling and is made
    // visible in turn.
    for (auto [toggle, text] : { std::pair { &hostSyncToggle, "Host sync" },
                                 std::pair { &beatSyncToggle, "Beat sync" },
                                 std::pair { &micMonitorToggle, "Mic monitor" } })
    {
        toggle->setButtonText (text);
        styleButton (*toggle);
        addAndMakeVisible (*toggle);
    }

    setupSlider (micGainSlider, false, " dB");

    styleButton (recordButton);
    recordButton.onClick = [this] { toggleRecording(); };
    addAndMakeVisible (recordButton);

    // Two lines of a compact font, so the saved file names of a take fit.
    recordingLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    recordingLabel.setJustificationType (juce::Justification::centredLeft);
    recordingLabel.setFont (kelvora::plainFont (12.0f));
    recordingLabel.setBorderSize ({ 0, 2, 0, 2 });
    addAndMakeVisible (recordingLabel);

    // Each attachment sets its control to the parameter's current value and then keeps the two in
    // step both ways. Controls without an attachment, such as the stem lane box, hold only local
    // state.
    auto& tree = processor.parameters;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    crossfaderAttachment = std::make_unique<SliderAttachment> (tree, "crossfader", crossfaderSlider);
    masterBpmAttachment = std::make_unique<SliderAttachment> (tree, "masterBpm", masterBpmSlider);
    masterAttachment = std::make_unique<SliderAttachment> (tree, "master", masterSlider);
    limiterAttachment = std::make_unique<SliderAttachment> (tree, "limiterCeiling", limiterSlider);
    hostSyncAttachment = std::make_unique<ButtonAttachment> (tree, "hostSync", hostSyncToggle);
    beatSyncAttachment = std::make_unique<ButtonAttachment> (tree, "beatSync", beatSyncToggle);
    micMonitorAttachment = std::make_unique<ButtonAttachment> (tree, "micMonitor", micMonitorToggle);
    micGainAttachment = std::make_unique<SliderAttachment> (tree, "micGain", micGainSlider);

    // Pad labels count from 1. The bracketed number is the key that keyPressed() maps to the pad:
    // index 2 shows "PAD 3 [3]", and key '3' triggers index 2.
    for (int i = 0; i < MainPluginProcessor::numPads; ++i)
    {
        const auto number = juce::String (i + 1);
        auto& pad = padControls[(size_t) i];

        pad.triggerButton.setButtonText ("PAD " + number + " [" + number + "]");
        styleButton (pad.triggerButton);
        styleButton (pad.loadButton);
        setupSlider (pad.gainSlider, false, " dB");

        pad.triggerButton.onClick = [this, i] { processor.triggerPad (i); };
        pad.loadButton.onClick = [this, i] { openPadChooser (i); };

        pad.gainAttachment = std::make_unique<SliderAttachment> (tree, EngineParameters::padGainID (i), pad.gainSlider);

        addAndMakeVisible (pad.triggerButton);
        addAndMakeVisible (pad.loadButton);
        addAndMakeVisible (pad.gainSlider);
    }

    // This label's text is written only by timerCallback(), from the processor's pad load notice.
    padStatusLabel.setColour (juce::Label::textColourId, juce::Colour (0xe6d3d3d3));
    padStatusLabel.setJustificationType (juce::Justification::centredLeft);
    padStatusLabel.setFont (kelvora::plainFont (12.0f));
    addAndMakeVisible (padStatusLabel);

    // setSize ran the layout before the waveform panels existed; lay out
    // again now that every child does.
    resized();
    // This runs last because the fit depends on each slider's size from resized() and on the range
    // its attachment gave it.
    fitSliderValueTexts();

    // The scale can only shrink the console, never enlarge it. With no primary display the console
    // stays at full size.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        if (const auto scale = scaleToFit (display->userArea); scale < 1.0f)
            setScaleFactor (scale);

    // While a file chooser is open the focus helper is told so and does not pull focus back. When
    // the chooser closes, focus is restored shortly afterwards.
    focus.isDialogOpen = [this] { return choosers.isOpen(); };
    choosers.onClosed = [this] { focus.restoreSoon(); };

    // This timer drives every status refresh, the live key analysis and the FX bar's button state.
    startTimer (timerIntervalMs);

    // Focus is grabbed on a later message, once the window is up. If the editor is deleted before
    // that message runs, the SafePointer is null and nothing happens.
    juce::MessageManager::callAsync ([safeThis = juce::Component::SafePointer<MainPluginEditor> (this)]
                                     {
                                         if (safeThis != nullptr)
                                             safeThis->grabKeyboardFocus();
                                     });
}

//==============================================================================
void MainPluginEditor::styleButton (juce::Button& button)
{
    // Buttons never take focus, so number keys keep reaching the editor's keyPressed(). Unlike
    // setupComboBox() and setupSlider(), this does not add the button to the editor, so callers
    // show it themselves.
    button.setWantsKeyboardFocus (false);
    button.setLookAndFeel (&lookAndFeel);
    button.setColour (juce::TextButton::buttonColourId, controlBackground);
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff244f49));
    button.setColour (juce::TextButton::textColourOffId, controlText);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// This also adds the box and makes it visible.
void MainPluginEditor::setupComboBox (juce::ComboBox& box)
{
    box.setWantsKeyboardFocus (false);
    box.setLookAndFeel (&lookAndFeel);
    box.setColour (juce::ComboBox::backgroundColourId, controlBackground);
    box.setColour (juce::ComboBox::textColourId, controlText);
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x5967f6d2));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (accentColour));
    box.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff101522));
    box.setColour (juce::PopupMenu::textColourId, juce::Colours::white);
    addAndMakeVisible (box);
}

// rotary chooses a drag-to-turn knob over a horizontal bar. Every slider gets a 74 by 18 text box
// below it, and the slider is added and made visible.
void MainPluginEditor::setupSlider (juce::Slider& slider, bool rotary, const juce::String& suffix)
{
    slider.setWantsKeyboardFocus (false);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setSliderStyle (rotary ? juce::Slider::RotaryHorizontalVerticalDrag : juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 18);
    slider.setTextValueSuffix (suffix);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::trackColourId, juce::Colour (accentColour));
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colours::white);
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    addAndMakeVisible (slider);
}

void MainPluginEditor::setupDeck (DeckControls& controls, int deck, const juce::String& playText)
{
    controls.playButton.setButtonText (playText);

    for (auto* button : { (juce::Button*) &controls.loadButton, (juce::Button*) &controls.stemButton,
                          (juce::Button*) &controls.aiSplitButton, (juce::Button*) &controls.playButton,
                          (juce::Button*) &controls.cueButton })
        styleButton (*button);

    for (auto* box : { &controls.stemLaneBox, &controls.tempoBox, &controls.syncBox, &controls.keyTargetBox })
        setupComboBox (*box);

    // Item ids start at 1 because a combo box attachment maps choice index i to item id i + 1, so
    // each list must follow its parameter's choice order. The selections below only hold for the
    // stem lane box; the attachments made further down set the tempo, sync and key target boxes to
    // their parameter values.
    controls.stemLaneBox.addItemList ({ "Full mix", "Drums", "Bass", "Music", "Vocals" }, 1);
    controls.stemLaneBox.setSelectedId (1, juce::dontSendNotification);
    controls.tempoBox.addItemList ({ "Normal", "Half-time", "Double-time" }, 1);
    controls.tempoBox.setSelectedId (1, juce::dontSendNotification);
    controls.syncBox.addItemList ({ "Strict", "Groove", "Anchor", "Free Drift" }, 1);
    controls.syncBox.setSelectedId (1, juce::dontSendNotification);
    controls.keyTargetBox.addItemList (MainPluginProcessor::keyTargetChoices(), 1);
    controls.keyTargetBox.setSelectedId (1, juce::dontSendNotification);

    // These toggles are shown by the loop below; their attachments are made with the others.
    controls.keyLockToggle.setButtonText ("Preserve");
    styleButton (controls.keyLockToggle);
    controls.liveKeyToggle.setButtonText ("LiveKey");
    styleButton (controls.liveKeyToggle);

    // Two lines of text in the row's 22 pixels.
    controls.deckStatusLabel.setColour (juce::Label::textColourId, juce::Colour (0xe6d3d3d3));
    controls.deckStatusLabel.setJustificationType (juce::Justification::centredLeft);
    controls.deckStatusLabel.setFont (kelvora::plainFont (11.0f));
    controls.deckStatusLabel.setBorderSize ({ 0, 2, 0, 2 });
    addAndMakeVisible (controls.deckStatusLabel);

    controls.stemsLabel.setColour (juce::Label::textColourId, juce::Colour (0xeb67f6d2));
    controls.stemsLabel.setJustificationType (juce::Justification::centredLeft);
    controls.stemsLabel.setFont (kelvora::boldFont (11.0f));
    controls.stemsLabel.setText ("AI stems: load a full mix", juce::dontSendNotification);
    addAndMakeVisible (controls.stemsLabel);

    // These suffixes are appended to the value text under each slider.
    setupSlider (controls.bpmSlider, false, " BPM");
    setupSlider (controls.beatOffsetSlider, false, " beat");
    setupSlider (controls.downbeatSlider, false, " beat");
    setupSlider (controls.volumeSlider, false, " dB");
    setupSlider (controls.faderSlider, false, {});
    setupSlider (controls.pitchSlider, false, " st");
    setupSlider (controls.lowSlider, true, " dB");
    setupSlider (controls.midSlider, true, " dB");
    setupSlider (controls.highSlider, true, " dB");
    setupSlider (controls.filterSlider, true, {});

    // The strip's EQ and filter cells are too small for a knob above a
    // value box: each is a value box that turns like a knob.
    for (auto* knob : { &controls.lowSlider, &controls.midSlider, &controls.highSlider, &controls.filterSlider })
        ConsoleLookAndFeel::makeValueKnob (*knob);

    for (auto* button : { (juce::Button*) &controls.loadButton, (juce::Button*) &controls.stemButton,
                          (juce::Button*) &controls.aiSplitButton, (juce::Button*) &controls.playButton,
                          (juce::Button*) &controls.cueButton, (juce::Button*) &controls.keyLockToggle,
                          (juce::Button*) &controls.liveKeyToggle })
        addAndMakeVisible (*button);

    auto& tree = processor.parameters;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    using P = EngineParameters::DeckParameter;
    // Builds this deck's ID for a given parameter, so every attachment below points at the deck
    // passed in.
    const auto id = [deck] (P parameter) { return EngineParameters::deckParameterID (deck, parameter); };

    controls.playAttachment = std::make_unique<ButtonAttachment> (tree, id (P::play), controls.playButton);
    controls.keyLockAttachment = std::make_unique<ButtonAttachment> (tree, id (P::keyLock), controls.keyLockToggle);
    controls.liveKeyAttachment = std::make_unique<ButtonAttachment> (tree, id (P::liveKey), controls.liveKeyToggle);
    controls.tempoAttachment = std::make_unique<ComboBoxAttachment> (tree, id (P::tempoInterpretation), controls.tempoBox);
    controls.syncAttachment = std::make_unique<ComboBoxAttachment> (tree, id (P::syncMode), controls.syncBox);
    controls.keyTargetAttachment = std::make_unique<ComboBoxAttachment> (tree, id (P::keyTarget), controls.keyTargetBox);

    // Entry k is paired with entry k of sliders() by index. For example, k = 5 binds
    // pitchAttachment to pitchSlider. Both lists have ten entries and must stay the same length
    // and order.
    const std::pair<std::unique_ptr<SliderAttachment>*, P> sliderBindings[] = {
        { &controls.bpmAttachment, P::bpm },           { &controls.beatOffsetAttachment, P::beatOffset },
        { &controls.downbeatAttachment, P::downbeat }, { &controls.volumeAttachment, P::volume },
        { &controls.faderAttachment, P::fader },       { &controls.pitchAttachment, P::pitch },
        { &controls.lowAttachment, P::low },           { &controls.midAttachment, P::mid },
        { &controls.highAttachment, P::high },         { &controls.filterAttachment, P::filter },
    };

    const auto sliders = controls.sliders();

    for (size_t k = 0; k < sliders.size(); ++k)
        *sliderBindings[k].first = std::make_unique<SliderAttachment> (tree, id (sliderBindings[k].second), *sliders[k]);

    // A double click on a value knob opens its value for typing; the
    // attachment would make it jump to the default instead.
    for (auto* knob : { &controls.lowSlider, &controls.midSlider, &controls.highSlider, &controls.filterSlider })
        knob->setDoubleClickReturnValue (false, 0.0);
}

// Collects every slider on the console: the five global ones, each deck's ten and each pad's gain.
// Each one's value text is then fitted to its text box.
void MainPluginEditor::fitSliderValueTexts()
{
    std::vector<juce::Slider*> sliders { &crossfaderSlider, &masterBpmSlider, &masterSlider, &limiterSlider, &micGainSlider };

    for (auto& controls : deckControls)
        for (auto* slider : controls.sliders())
            sliders.push_back (slider);

    for (auto& pad : padControls)
        sliders.push_back (&pad.gainSlider);

    for (auto* slider : sliders)
        ConsoleLookAndFeel::showDecimalsThatFit (*slider);
}

//==============================================================================
bool MainPluginEditor::keyPressed (const juce::KeyPress& key)
{
    // Keys '1' to '8' trigger pads 0 to 7; for example, '5' triggers pad 4. Any other key returns
    // false, so the key is passed on to the parent.
    const auto character = key.getTextCharacter();

    if (character >= '1' && character <= '8')
    {
        processor.triggerPad ((int) (character - '1'));
        return true;
    }

    return false;
}

void MainPluginEditor::timerCallback()
{
    // The live key analysis is advanced from the message thread, once per tick, using the
    // high-resolution millisecond counter.
    processor.updateLiveKeyAnalysis (juce::Time::getMillisecondCounterHiRes());

    transportLabel.setText (ConsoleStatusText::transportText (processor.status()), juce::dontSendNotification);
    hostStatusLabel.setText (processor.getPluginHostStatus(), juce::dontSendNotification);
    // The button's text follows the processor's recording state, so it also stays correct when
    // recording starts or stops somewhere other than this button.
    recordButton.setButtonText (processor.isRecording() ? "Stop Rec" : "Record WAV");

    for (int d = 0; d < MainPluginProcessor::numDecks; ++d)
    {
        auto& controls = deckControls[(size_t) d];
        deckStatusLines.refresh (d, controls.deckStatusLabel, controls.stemsLabel);
        followDeckFile (d);
    }

    // The tooltip holds the full notice and also serves as the last value shown. The label is
    // shortened to fit only when the notice changes, not on every tick.
    const auto padNotice = processor.padLoadNotice (juce::Time::getMillisecondCounterHiRes());

    if (padStatusLabel.getTooltip() != padNotice)
    {
        padStatusLabel.setTooltip (padNotice);
        padStatusLabel.setText (ConsoleStatusText::elided (padNotice, [this] (const juce::String& text)
                                                           { return ConsoleLookAndFeel::labelTextFits (padStatusLabel, text); }),
                                juce::dontSendNotification);
    }

    // The FX host bar runs after the labels, and the focus helper runs last on each tick.
    fxHostBar.update();
    focus.keep();
}

// Slot 0 holds the deck's full mix. The panel loads a file only when that path differs from the
// last one seen. When the slot empties, the new empty path is recorded but the panel keeps showing
// its last file.
void MainPluginEditor::followDeckFile (int d)
{
    const auto fullMix = processor.decks[(size_t) d].loadSlot (0);
    const auto path = fullMix != nullptr ? fullMix->path : juce::String();

    if (path == deckFilePaths[(size_t) d])
        return;

    deckFilePaths[(size_t) d] = path;

    if (path.isNotEmpty() && waveforms[(size_t) d] != nullptr)
        waveforms[(size_t) d]->setFile (juce::File (path));
}

// The window's border and title bar are subtracted from the display's usable area first. For
// example, if the remaining width is 80% of consoleWidth and the remaining height is 90% of
// consoleHeight, the scale is 0.8.
float MainPluginEditor::scaleToFit (juce::Rectangle<int> userArea)
{
    const auto widthScale = (float) (userArea.getWidth() - windowChromeWidth) / (float) consoleWidth;
    const auto heightScale = (float) (userArea.getHeight() - windowChromeHeight) / (float) consoleHeight;
    const auto scale = juce::jmin (1.0f, widthScale, heightScale);

    // A display too small for even a sliver of the console keeps it whole.
    return scale > 0.1f ? scale : 1.0f;
}

//==============================================================================
const juce::StringArray& MainPluginEditor::deckSliderCaptions()
{
    // This list is in the same order as DeckControls::sliders(); paint() matches the two by index.
    static const juce::StringArray captions { "BPM", "GRID", "DOWN", "GAIN", "FADER", "PITCH", "LOW", "MID", "HIGH", "FILTER" };
    return captions;
}

// Slider bounds are inset by 2 px in resized(). For a slider at y = 300, the caption spans from
// 298 - deckCaptionHeight to 298, which is the row resized() sets aside above the sliders.
juce::Rectangle<int> MainPluginEditor::deckCaptionArea (juce::Rectangle<int> sliderBounds)
{
    // The slider sits 2 px inside its cell; the caption row ends at the cell's top.
    return sliderBounds.withY (sliderBounds.getY() - 2 - deckCaptionHeight).withHeight (deckCaptionHeight);
}

juce::String MainPluginEditor::crossfaderCaption()
{
    return juce::String::fromUTF8 ("Crossfader groups: A/C  \xe2\x86\x94  B/D");
}

void MainPluginEditor::resized()
{
    // fullWidth is taken after the 24 px margin and used to divide the pad grid into four columns.
    auto area = getLocalBounds().reduced (24);
    const auto fullWidth = area.getWidth();

    // The 58 px header gives the title 320 px and the subtitle 610 px; the transport label gets
    // whatever width is left.
    auto header = area.removeFromTop (58);
    titleLabel.setBounds (header.removeFromLeft (320));
    subtitleLabel.setBounds (header.removeFromLeft (610));
    transportLabel.setBounds (header);

    hostStatusLabel.setBounds (area.removeFromTop (18));
    area.removeFromTop (4);

    auto hostBar = area.removeFromTop (30);
    // A null entry is a gap that still uses up its width. The cuts add up to 860 px, and
    // fxStatusLabel gets the rest of the row.
    const std::pair<juce::Component*, int> hostBarCuts[] = {
        { &chainBox, 160 },         { nullptr, 6 }, { &pluginBox, 320 },   { nullptr, 6 },
        { &scanButton, 78 },        { nullptr, 6 }, { &reloadCacheButton, 104 }, { nullptr, 6 },
        { &loadFxButton, 78 },      { nullptr, 6 }, { &clearFxButton, 82 }, { nullptr, 8 },
    };

    for (auto [component, width] : hostBarCuts)
    {
        const auto slot = hostBar.removeFromLeft (width);

        if (component != nullptr)
            component->setBounds (slot);
    }

    fxStatusLabel.setBounds (hostBar);

    area.removeFromTop (8);
    // 430 px holds two deck rows of 205 px and the 20 px gap placed after the first row.
    auto deckArea = area.removeFromTop (430);

    for (int row = 0; row < 2; ++row)
    {
        auto rowArea = deckArea.removeFromTop (205);
        // Each row is split into two equal halves with a 16 px gap between them. With d = row * 2
        // + column, decks 0 and 1 are on top and decks 2 and 3 below.
        const auto left = rowArea.removeFromLeft ((rowArea.getWidth() - 16) / 2);
        rowArea.removeFromLeft (16);
        const Rect cells[] = { left, rowArea };

        for (int column = 0; column < 2; ++column)
        {
            const auto d = (size_t) (row * 2 + column);
            auto cell = cells[column];
            auto& controls = deckControls[d];

            // The deck strip keeps a row of its own for the slider captions
            // (taken from the waveform panel and the gaps), so they never
            // paint over the stems line.
            if (waveforms[d] != nullptr)
                waveforms[d]->setBounds (cell.removeFromTop (90));

            // When the first layout from setSize() runs, the panels do not exist yet, so the rest
            // of the strip sits 90 px too high. The resized() call at the end of the constructor
            // corrects this.
            cell.removeFromTop (4);

            auto first = cell.removeFromTop (32);
            // The fixed widths add up to 562 px. On a narrower cell, removeFromLeft() clamps to
            // the space left, so the last controls get smaller or zero widths.
            const std::pair<juce::Component*, int> firstRow[] = {
                { &controls.loadButton, 48 },    { nullptr, 4 }, { &controls.stemLaneBox, 70 }, { nullptr, 4 },
                { &controls.stemButton, 48 },    { nullptr, 4 }, { &controls.aiSplitButton, 70 }, { nullptr, 4 },
                { &controls.playButton, 64 },    { nullptr, 6 }, { &controls.cueButton, 42 },   { nullptr, 4 },
                { &controls.keyTargetBox, 62 },  { nullptr, 4 }, { &controls.keyLockToggle, 62 }, { nullptr, 4 },
                { &controls.liveKeyToggle, 62 },
            };

            for (auto [component, width] : firstRow)
            {
                const auto slot = first.removeFromLeft (width);

                if (component != nullptr)
                    component->setBounds (slot);
            }

            cell.removeFromTop (2);
            auto second = cell.removeFromTop (22);
            controls.tempoBox.setBounds (second.removeFromLeft (92));
            second.removeFromLeft (4);
            controls.syncBox.setBounds (second.removeFromLeft (104));
            second.removeFromLeft (6);
            controls.deckStatusLabel.setBounds (second);

            cell.removeFromTop (1);
            controls.stemsLabel.setBounds (cell.removeFromTop (16));
            cell.removeFromTop (deckCaptionHeight);

            const auto sliders = controls.sliders();

            // The ten sliders take 6 × 58 + 4 × 50 = 548 px, and each is inset by 2 px on every
            // side.
            for (size_t k = 0; k < sliders.size(); ++k)
                sliders[k]->setBounds (cell.removeFromLeft (k < 6 ? 58 : 50).reduced (2));
        }

        if (row == 0)
            deckArea.removeFromTop (20);
    }

    // The mixer section takes the band's left 150 px, inset by 6 px top and bottom; the other
    // controls share the rest.
    auto band = area.removeFromTop (120);
    mixerSection.setBounds (band.removeFromLeft (150).reduced (0, 6));

    auto controlsRow = band.reduced (12, 18);
    const auto rowTop = controlsRow.getY();
    const auto rowHeight = controlsRow.getHeight();
    crossfaderSlider.setBounds (controlsRow.removeFromLeft (240));
    controlsRow.removeFromLeft (20);
    masterBpmSlider.setBounds (controlsRow.removeFromLeft (110));
    masterSlider.setBounds (controlsRow.removeFromLeft (84));
    limiterSlider.setBounds (controlsRow.removeFromLeft (84));

    const auto togglesLeft = controlsRow.getX();
    // Each toggle loses its top 24 px, which frees the strip above the toggles for the record
    // controls.
    hostSyncToggle.setBounds (controlsRow.removeFromLeft (120).withTrimmedTop (24));
    beatSyncToggle.setBounds (controlsRow.removeFromLeft (118).withTrimmedTop (24));
    micMonitorToggle.setBounds (controlsRow.removeFromLeft (130).withTrimmedTop (24));
    micGainSlider.setBounds (controlsRow.removeFromLeft (120));

    // The record controls take the free strip above the three toggles.
    auto recordStrip = Rect (togglesLeft, rowTop, micGainSlider.getX() - togglesLeft, juce::jmin (24, rowHeight));
    recordButton.setBounds (recordStrip.removeFromLeft (110));
    recordStrip.removeFromLeft (6);
    recordingLabel.setBounds (recordStrip);

    area.removeFromTop (8);
    auto padArea = area.removeFromTop (170);

    // Two 80 px pad rows fit in the 170 px area, with 10 px to spare. Index row * 4 + column puts
    // pads 0 to 3 on top and 4 to 7 below, the same order as keys '1' to '8'.
    for (int row = 0; row < 2; ++row)
    {
        auto rowArea = padArea.removeFromTop (80);

        for (int column = 0; column < 4; ++column)
        {
            auto& pad = padControls[(size_t) (row * 4 + column)];
            auto cell = rowArea.removeFromLeft (fullWidth / 4).reduced (5);
            pad.triggerButton.setBounds (cell.removeFromTop (30));
            pad.loadButton.setBounds (cell.removeFromLeft (52));
            pad.gainSlider.setBounds (cell);
        }
    }

    // The pad status line is inset by 5 px at each side, in line with the pad cells above it.
    padStatusLabel.setBounds (area.removeFromTop (20).reduced (5, 0));
}

void MainPluginEditor::paint (juce::Graphics& g)
{
    const kelvora::EditorBackdrop backdrop { juce::Colour (0xff070911), juce::Colour (0xff12182a),
                                             juce::Colour (0xff070911), juce::Colour (0xb267f6d2),
                                             10, 18.0f, 1.2f };
    // The backdrop is painted over the whole editor first, so the captions drawn after it sit on
    // top; child components paint over all of this.
    backdrop.paint (g, getLocalBounds());

    g.setFont (kelvora::boldFont (11.0f));
    g.setColour (juce::Colour (0x9effffff));

    const auto& captions = deckSliderCaptions();

    for (auto& controls : deckControls)
    {
        const auto sliders = controls.sliders();

        for (size_t k = 0; k < sliders.size(); ++k)
        {
            // Each caption is placed from its slider's current bounds, so it follows any change
            // made in resized() without keeping positions of its own.
            g.drawText (captions[(int) k], deckCaptionArea (sliders[k]->getBounds()).toFloat(),
                        juce::Justification::centred, true);
        }
    }

    g.setColour (juce::Colour (0xadffffff));

    const std::pair<const juce::Slider*, juce::String> globalCaptions[] = {
        { &crossfaderSlider, crossfaderCaption() }, { &masterBpmSlider, "Master BPM" },
        { &masterSlider, "Master" },               { &limiterSlider, "Limit" },
        { &micGainSlider, "Mic gain" },
    };

    for (const auto& [slider, caption] : globalCaptions)
    {
        const auto b = slider->getBounds().toFloat();
        // Each global caption is drawn 16 px tall, starting 18 px above its slider and as wide as
        // the slider.
        g.drawText (caption, juce::Rectangle<float> (b.getX(), b.getY() - 18.0f, b.getWidth(), 16.0f),
                    juce::Justification::centred, true);
    }
}
