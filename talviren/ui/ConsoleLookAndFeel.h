#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** How the console draws its controls' texts. The console has a fixed size
    with many small controls (deck boxes 62 pixels wide, deck sliders 22
    pixels high); JUCE's own drawing keeps wide margins, large control fonts
    and a slider value box of at most the slider's height less 15 pixels, so
    several texts would be squeezed, cut or hidden. This look-and-feel keeps
    every bound and every colour and only draws the texts so that they fit:

    - text buttons: JUCE's font, side margins of textButtonMargin pixels;
    - toggle buttons: the tick box and the text scale together, from JUCE's
      size for the button's height down to minToggleFontHeight, so the
      button's text fits its width;
    - combo boxes: a comboFontHeight font and a narrow arrow zone;
    - slider value boxes below a slider take up to all but minSliderTrackHeight
      pixels of it, in a font that fits the box's height;
    - value knobs (makeValueKnob): sliders too small for a knob above a
      value box are all value box, turned by a drag anywhere on them.

    The sizes are public so the console's text-fit checks measure exactly
    what is drawn. Message thread only. */
class ConsoleLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** Pixels between a text button's edge and its text. */
    static constexpr int textButtonMargin = 4;

    /** Smallest text height of a toggle button, in pixels. */
    static constexpr float minToggleFontHeight = 11.0f;

    /** Tick box distance from a toggle's left edge and gap to its text, in pixels. */
    static constexpr int toggleTickInset = 2;
    static constexpr int toggleTextGap = 4;

    /** Text height of combo boxes (at most 0.85 of the box's height), in pixels. */
    static constexpr float comboFontHeight = 13.0f;

    /** Width of a combo box's arrow zone at its right edge, in pixels. */
    static constexpr int comboArrowZone = 14;

    /** The least height left to a slider's track above its value box, in pixels. */
    static constexpr int minSliderTrackHeight = 8;

    /** Largest text height of a slider's value box, in pixels. */
    static constexpr float maxValueFontHeight = 11.0f;

    ConsoleLookAndFeel() = default;

    /** Makes @p slider a value knob: its value box fills it and shows the
        value in its middle over a bar that marks where the value lies in its
        range (from 0, or from the range's end nearest 0); a drag anywhere on
        it turns it as a rotary knob is turned (up or right for more), and a
        double click opens its value for typing. Call after the slider has
        this look-and-feel and its text box style. */
    static void makeValueKnob (juce::Slider& slider);

    /** Whether @p slider is a value knob. */
    static bool isValueKnob (const juce::Slider& slider);

    /** Paints a console section's panel: a rounded rectangle 2 pixels inside
        @p bounds (never of negative size), filled with @p fill and outlined
        1 pixel wide with @p outline; @p cornerSize in pixels. */
    static void paintSectionPanel (juce::Graphics& g, juce::Rectangle<int> bounds,
                                   juce::Colour fill, juce::Colour outline, float cornerSize);

    //==============================================================================
    // Measures shared by drawing and the text-fit checks.

    /** The font of a text button of the given height. */
    static juce::Font textButtonFont (int buttonHeight);

    /** Where a text button's text is drawn, in its own coordinates. */
    static juce::Rectangle<int> textButtonTextArea (const juce::Button& button);

    /** The font a toggle button's text is drawn in: the largest height, up to
        JUCE's for the button's height, at which the text fits, but never
        below minToggleFontHeight. */
    static juce::Font toggleFont (const juce::Button& button);

    /** Where a toggle button's text is drawn, in its own coordinates, for its
        current font. */
    static juce::Rectangle<int> toggleTextArea (const juce::Button& button);

    /** The font of a combo box of the given height. */
    static juce::Font comboFont (int boxHeight);

    /** Where a combo box's text is drawn, in the box's coordinates. */
    static juce::Rectangle<int> comboTextArea (const juce::ComboBox& box);

    /** Height of the value box below a slider: its text box height, but no
        more than leaves minSliderTrackHeight to the track (a value knob's
        value box: the whole slider). */
    static int valueBoxHeight (const juce::Slider& slider);

    /** Width of the value box below a slider (a value knob's: the whole slider). */
    static int valueBoxWidth (const juce::Slider& slider);

    /** The font of a slider value box of the given height. */
    static juce::Font valueBoxFont (int boxHeight);

    /** Border between a slider value box's edge and its text. */
    static juce::BorderSize<int> valueBoxBorder();

    /** A value with @p decimals decimals, rounded half away from zero; a
        value that rounds to zero reads without a minus sign. */
    static juce::String valueText (double value, int decimals);

    /** Makes @p slider show its value with as many decimals, up to three,
        as its value box holds at every value of its range (its suffix
        included). The parameters move in steps of 0.001, which JUCE would
        show as three decimals everywhere. Call it once the slider has its
        bounds and its attachment. */
    static void showDecimalsThatFit (juce::Slider& slider);

    /** True when @p text, laid out in @p font over at most @p maxLines lines of
        @p area (words wrapped as a label wraps them), shows in full without
        being squeezed or cut. */
    static bool textFits (const juce::Font& font, const juce::String& text,
                          juce::Rectangle<int> area, int maxLines);

    /** True when @p text shows in full in @p label: in the label's font and
        text area, over as many lines as the area's height holds. */
    static bool labelTextFits (juce::Label& label, const juce::String& text);

    //==============================================================================
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isHighlighted, bool isDown) override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isHighlighted, bool isDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Font getLabelFont (juce::Label&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConsoleLookAndFeel)
};
