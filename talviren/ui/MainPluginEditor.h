#pragma once

#include "engine/MainPluginProcessor.h"
#include "services/MediaServices.h"
#include "ui/ConsoleChoosers.h"
#include "ui/ConsoleFocus.h"
#include "ui/ConsoleLookAndFeel.h"
#include "ui/DeckPadActions.h"
#include "ui/DeckStatusLines.h"
#include "ui/FxHostBar.h"
#include "ui/MixerSection.h"
#include "ui/RecordingControls.h"
#include "ui/WaveformDisplay.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

/** The console of Kelvora Talviren: one fixed-size window with four deck
    strips, the plug-in host bar, the mixer band, eight sample pads and the
    recording controls, every control bound to the processor's parameters.
    Keys 1 to 8 trigger the pads: no child control takes keyboard focus, and
    the console takes it back whenever a dialog, menu or other window had it,
    so the digits reach the editor after any click, drag or dialog. Message
    thread only. */
class MainPluginEditor : public juce::AudioProcessorEditor,
                         public juce::Timer
{
public:
    /** The console's fixed size, in pixels. */
    static constexpr int consoleWidth = 1260;
    static constexpr int consoleHeight = 920;

    /** Period of the console timer, in ms. */
    static constexpr int timerIntervalMs = 125;

    /** The console's accent colour. */
    static constexpr juce::uint32 accentColour = 0xff67f6d2;

    /** Room the standalone window takes around the console on screen, in
        pixels: its title bar, the muted-input notice and the system's frame. */
    static constexpr int windowChromeWidth = 16;
    static constexpr int windowChromeHeight = 90;

    /** One deck strip's controls. */
    struct DeckControls
    {
        DeckControls();

        juce::TextButton loadButton { "Load" };
        juce::ComboBox stemLaneBox;
        juce::TextButton stemButton { "Stem" };
        juce::TextButton aiSplitButton { "AI Split" };
        juce::ToggleButton playButton;
        juce::TextButton cueButton { "Cue" };
        juce::ComboBox tempoBox;
        juce::ComboBox syncBox;
        juce::ComboBox keyTargetBox;
        juce::ToggleButton keyLockToggle;
        juce::ToggleButton liveKeyToggle;
        juce::Label deckStatusLabel;
        juce::Label stemsLabel;
        juce::Slider bpmSlider, beatOffsetSlider, downbeatSlider, volumeSlider, faderSlider, pitchSlider,
                     lowSlider, midSlider, highSlider, filterSlider;

        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> playAttachment, keyLockAttachment, liveKeyAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> keyTargetAttachment, tempoAttachment, syncAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> bpmAttachment, beatOffsetAttachment,
            downbeatAttachment, volumeAttachment, faderAttachment, pitchAttachment, lowAttachment, midAttachment,
            highAttachment, filterAttachment;

        /** The ten sliders in strip order (BPM .. FILTER). */
        std::array<juce::Slider*, 10> sliders();

        JUCE_DECLARE_NON_COPYABLE (DeckControls)
    };

    /** One pad's controls. */
    struct PadControls
    {
        PadControls() = default;

        juce::TextButton triggerButton;
        juce::TextButton loadButton { "load" };
        juce::Slider gainSlider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> gainAttachment;

        JUCE_DECLARE_NON_COPYABLE (PadControls)
    };

    /** @param processor  the engine it drives; outlives the console
        @param services   the processor's media services, shown by their concrete types */
    MainPluginEditor (MainPluginProcessor& processor, MediaServices& services);
    ~MainPluginEditor() override = default;

    void paint (juce::Graphics&) override;

    /** Digits 1..8 (by the key's text character) trigger pads 1..8. */
    bool keyPressed (const juce::KeyPress&) override;

    void resized() override;

    /** The console's heartbeat, every timerIntervalMs: drives the live key
        analysis (whose analyses run on a background thread), rewrites the
        transport, host, record-button and deck status texts, points each
        deck's panel at the deck's full mix and keeps the keyboard with the
        console. Never waits for the disk, an analysis or a lock the audio
        thread takes. */
    void timerCallback() override;

    /** The scale at which the console fits a display's user area with the
        window around it: 1 when it fits at full size, else the largest
        smaller scale at which it does. */
    static float scaleToFit (juce::Rectangle<int> userArea);

    /** The captions painted above the ten deck sliders, in strip order. */
    static const juce::StringArray& deckSliderCaptions();

    /** Height of the row above a deck's sliders that holds their captions, in px. */
    static constexpr int deckCaptionHeight = 12;

    /** Where the caption of a deck slider with @p sliderBounds is painted: the
        caption row right above the slider's cell. */
    static juce::Rectangle<int> deckCaptionArea (juce::Rectangle<int> sliderBounds);

    /** The caption painted above the crossfader. */
    static juce::String crossfaderCaption();

    //==============================================================================
    // Handlers wired by the constructor; DeckPadActions, RecordingControls
    // and FxHostBar do the work.

    void openDeckChooser (int deck) { deckPadActions.openDeckChooser (deck); }
    void openDeckStemChooser (int deck, int lane) { deckPadActions.openDeckStemChooser (deck, lane); }
    void openPadChooser (int pad) { deckPadActions.openPadChooser (pad); }
    void requestDeckStems (int deck) { deckPadActions.requestStems (deck); }
    void cueDeck (int deck) { deckPadActions.cue (deck); }

    /** A file dropped on deck 0..3's waveform panel goes to the deck's full mix. */
    void deckFileDropped (int deck, const juce::File& file) { deckPadActions.fileDropped (deck, file); }

    void toggleRecording() { recordingControls.toggle(); }
    void runPluginHostScan() { fxHostBar.runScan(); }
    void reloadHostPluginCache() { fxHostBar.reloadCache(); }
    void loadSelectedHostPlugin() { fxHostBar.loadSelected(); }
    void clearSelectedHostChain() { fxHostBar.clearSelectedChain(); }
    void refreshHostPluginChoices() { fxHostBar.refreshChoices(); }

    void setupDeck (DeckControls& controls, int deck, const juce::String& playText);

    //==============================================================================
    // Members in construction order; public so tests can check texts, bounds
    // and bindings.

    MainPluginProcessor& processor;
    MediaServices& services;

    /** Draws the controls' texts to fit the fixed layout; declared before
        every control so it outlives them all. */
    ConsoleLookAndFeel lookAndFeel;

    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache { 16 };

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label transportLabel;
    juce::Label hostStatusLabel;

    juce::TextButton scanButton { "Scan FX" };
    juce::TextButton reloadCacheButton { "Reload Cache" };
    juce::TextButton loadFxButton { "Load FX" };
    juce::TextButton clearFxButton { "Clear FX" };
    juce::ComboBox chainBox;
    juce::ComboBox pluginBox;
    juce::Label fxStatusLabel;
    juce::Array<juce::PluginDescription> hostPluginChoices;

    std::array<std::unique_ptr<WaveformDisplay>, MainPluginProcessor::numDecks> waveforms;
    std::array<DeckControls, MainPluginProcessor::numDecks> deckControls;

    MixerSection mixerSection;
    juce::Slider crossfaderSlider;
    juce::Slider masterBpmSlider;
    juce::Slider masterSlider;
    juce::Slider limiterSlider;
    juce::Slider micGainSlider;
    juce::ToggleButton hostSyncToggle;
    juce::ToggleButton beatSyncToggle;
    juce::ToggleButton micMonitorToggle;
    juce::TextButton recordButton { "Record WAV" };
    juce::Label recordingLabel;

    std::array<PadControls, MainPluginProcessor::numPads> padControls;

    /** Under the pads: why a pad's latest load failed, or that its file was
        cut short, for a few seconds or until that pad's next load. */
    juce::Label padStatusLabel;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> crossfaderAttachment, masterBpmAttachment,
        masterAttachment, limiterAttachment, micGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> hostSyncAttachment, beatSyncAttachment,
        micMonitorAttachment;

    /** Shows the choosers below one at a time. */
    ConsoleChoosers choosers;

    juce::FileChooser deckChooser { "Load a deck track" };
    juce::FileChooser padChooser { "Load a one-shot sample" };
    juce::FileChooser recordChooser { "Save Talviren master recording",
                                      juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                                          .getChildFile ("Talviren-master.wav"),
                                      "*.wav" };

    /** The last full-mix path the timer saw per deck. */
    std::array<juce::String, MainPluginProcessor::numDecks> deckFilePaths;

    //==============================================================================
    // What the handlers and the timer do, declared after every control they
    // use so they go first.

    DeckPadActions deckPadActions { processor, choosers, deckChooser, padChooser };
    RecordingControls recordingControls { processor, choosers, recordChooser, recordingLabel, *this };
    FxHostBar fxHostBar { services.getHostGraph(), { chainBox, pluginBox, scanButton, reloadCacheButton, loadFxButton,
                                                      clearFxButton, fxStatusLabel, hostPluginChoices } };
    DeckStatusLines deckStatusLines { processor, services.getStemProvider() };

    /** Gives the keyboard back to the console after a dialog, a click or
        anything else that took it. */
    ConsoleFocus focus { *this };

    /** Shows the whole text of a status line that its label shows shortened. */
    juce::TooltipWindow tooltipWindow { this };

private:
    void styleButton (juce::Button& button);
    void setupComboBox (juce::ComboBox& box);
    void setupSlider (juce::Slider& slider, bool rotary, const juce::String& suffix);

    /** Points deck 0..3's waveform panel at the deck's full mix once the
        deck holds a new one; an emptied slot leaves the panel as it is. */
    void followDeckFile (int deck);

    /** Gives every slider's value box as many decimals as fit it. */
    void fitSliderValueTexts();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainPluginEditor)
};
