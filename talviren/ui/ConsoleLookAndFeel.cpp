/*
 * Every measure (fonts, text areas, value box sizes) comes from a static helper that both the
 * drawing overrides and the console's text-fit checks call, so a check measures exactly what is
 * then drawn. Toggle text shrinks in half-pixel steps until it fits its button, and tick box and
 * text position follow that font. A slider becomes a value knob through a property that layout,
 * text box creation, thumb radius and rotary drawing all test. showDecimalsThatFit samples a
 * slider's range to pick its decimals, and textFits lays text out into glyphs and compares them
 * with the text to catch squeezing, cutting or ellipses.
 */
#include "ui/ConsoleLookAndFeel.h"

#include "shared/LabelHelpers.h"

#include <cmath>

namespace
{
/** JUCE's text height of a toggle of the given height. */
float fullToggleFontHeight (int buttonHeight)
{
    // Capped at 15: a 22-pixel button gives 22 * 0.75 = 16.5, so 15; a 16-pixel button gives 12.
    return juce::jmin (15.0f, (float) buttonHeight * 0.75f);
}

/** Left edge of a toggle's text for a text height: tick inset, tick box, gap. */
int toggleTextLeft (float fontHeight)
{
    // The middle term is the tick box width that drawToggleButton uses (1.1 times the text
    // height); for an 11-pixel font: 2 + round (12.1) = 12, + 4 gives 18.
    return ConsoleLookAndFeel::toggleTickInset + juce::roundToInt (fontHeight * 1.1f) + ConsoleLookAndFeel::toggleTextGap;
}
/** The slider property that marks a value knob. */
const juce::Identifier valueKnobProperty { "consoleValueKnob" };

/** Widest text of a slider's range with @p decimals decimals and its suffix. */
float widestValueText (const juce::Slider& slider, int decimals, const juce::Font& font)
{
    // 49 evenly spaced values, both ends of the range included; for a range of -1 to 1, step 24 is
    // exactly 0.
    constexpr int steps = 48;
    const auto low = slider.getMinimum();
    const auto high = slider.getMaximum();
    float widest = 0.0f;

    for (int i = 0; i <= steps; ++i)
    {
        const auto value = low + (high - low) * (double) i / (double) steps;
        widest = juce::jmax (widest, font.getStringWidthFloat (ConsoleLookAndFeel::valueText (value, decimals)
                                                               + slider.getTextValueSuffix()));
    }

    return widest;
}
} // namespace

//==============================================================================
juce::Font ConsoleLookAndFeel::textButtonFont (int buttonHeight)
{
    // Capped at 16: a 22-pixel button gets a 13.2-pixel font.
    return kelvora::plainFont (juce::jmin (16.0f, (float) buttonHeight * 0.6f));
}

juce::Rectangle<int> ConsoleLookAndFeel::textButtonTextArea (const juce::Button& button)
{
    return button.getLocalBounds().reduced (textButtonMargin, 0);
}

juce::Font ConsoleLookAndFeel::toggleFont (const juce::Button& button)
{
    const auto text = button.getButtonText();
    auto height = fullToggleFontHeight (button.getHeight());

    // Half-pixel steps down to the floor; the first height at which the text fits wins.
    while (height > minToggleFontHeight)
    {
        // The 2 pixels match the right trim of toggleTextArea. For an 80 by 18 button: height
        // 13.5, text left 2 + 15 + 4 = 21, room 80 - 21 - 2 = 57.
        const auto room = button.getWidth() - toggleTextLeft (height) - 2;

        if (kelvora::plainFont (height).getStringWidthFloat (text) <= (float) room)
            break;

        // The jmax lands the last step exactly on the floor, which ends the loop; at the floor the
        // font is returned whether or not the text fits.
        height = juce::jmax (minToggleFontHeight, height - 0.5f);
    }

    return kelvora::plainFont (height);
}

juce::Rectangle<int> ConsoleLookAndFeel::toggleTextArea (const juce::Button& button)
{
    // Recomputes toggleFont, so the area always matches the font drawToggleButton draws in.
    return button.getLocalBounds()
        .withTrimmedLeft (toggleTextLeft (toggleFont (button).getHeight()))
        .withTrimmedRight (2);
}

juce::Font ConsoleLookAndFeel::comboFont (int boxHeight)
{
    // An 18-pixel box gets 13 (15.3 capped); a 12-pixel box gets 10.2.
    return kelvora::plainFont (juce::jmin (comboFontHeight, (float) boxHeight * 0.85f));
}

juce::Rectangle<int> ConsoleLookAndFeel::comboTextArea (const juce::ComboBox& box)
{
    // The text label sits at (1, 1) with a border of 1 above and below and 2 at the sides.
    return juce::Rectangle<int> (1, 1, box.getWidth() - comboArrowZone - 1, box.getHeight() - 2)
        .reduced (2, 1);
}

void ConsoleLookAndFeel::makeValueKnob (juce::Slider& slider)
{
    // isValueKnob reads this property with a default of false, so a slider never passed here stays
    // an ordinary slider.
    slider.getProperties().set (valueKnobProperty, true);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);

    // The value box is made anew for the new role.
    slider.sendLookAndFeelChange();
}

void ConsoleLookAndFeel::paintSectionPanel (juce::Graphics& g, juce::Rectangle<int> bounds,
                                            juce::Colour fill, juce::Colour outline, float cornerSize)
{
    // Width and height are clamped at 0: bounds 100 by 3 give a panel 96 by 0.
    const auto panel = juce::Rectangle<float> ((float) bounds.getX() + 2.0f, (float) bounds.getY() + 2.0f,
                                               (float) juce::jmax (bounds.getWidth() - 4, 0),
                                               (float) juce::jmax (bounds.getHeight() - 4, 0));
    g.setColour (fill);
    g.fillRoundedRectangle (panel, cornerSize);
    g.setColour (outline);
    g.drawRoundedRectangle (panel, cornerSize, 1.0f);
}

bool ConsoleLookAndFeel::isValueKnob (const juce::Slider& slider)
{
    return (bool) slider.getProperties().getWithDefault (valueKnobProperty, false);
}

int ConsoleLookAndFeel::valueBoxHeight (const juce::Slider& slider)
{
    if (isValueKnob (slider))
        return slider.getHeight();

    // A 22-pixel slider with a 20-pixel text box: min (20, 22 - 8) = 14. A 5-pixel slider gives
    // -3, clamped to 0.
    return juce::jlimit (0, slider.getHeight(),
                         juce::jmin (slider.getTextBoxHeight(), slider.getHeight() - minSliderTrackHeight));
}

int ConsoleLookAndFeel::valueBoxWidth (const juce::Slider& slider)
{
    if (isValueKnob (slider))
        return slider.getWidth();

    return juce::jlimit (0, slider.getWidth(), slider.getTextBoxWidth());
}

juce::Font ConsoleLookAndFeel::valueBoxFont (int boxHeight)
{
    // At least a pixel of air above and below the text, inside the border.
    const auto room = (float) (boxHeight - valueBoxBorder().getTopAndBottom() - 2);
    // Border 1 + 1 plus 2 pixels of air: a 14-pixel box gets a 10-pixel font, clamped to between 1
    // and maxValueFontHeight.
    return kelvora::plainFont (juce::jlimit (1.0f, maxValueFontHeight, room));
}

juce::BorderSize<int> ConsoleLookAndFeel::valueBoxBorder()
{
    return { 1, 2, 1, 2 };
}

juce::String ConsoleLookAndFeel::valueText (double value, int decimals)
{
    const auto scale = std::pow (10.0, decimals);
    auto rounded = std::round (value * scale) / scale;

    // A value such as -0.0004 at 3 decimals rounds to -0.0, which compares equal to 0.0; assigning
    // plain 0.0 drops the minus sign from the text.
    if (rounded == 0.0)
        rounded = 0.0;

    // With no decimals the rounded value is shown as a whole number, so 2.5 reads "3" and -2.5
    // reads "-3".
    return decimals > 0 ? juce::String (rounded, decimals) : juce::String ((juce::int64) rounded);
}

void ConsoleLookAndFeel::showDecimalsThatFit (juce::Slider& slider)
{
    // Both measures use the same helpers as the value box's border and getLabelFont, so the room
    // measured is the room drawn.
    const auto room = (float) (valueBoxWidth (slider) - valueBoxBorder().getLeftAndRight());
    const auto font = valueBoxFont (valueBoxHeight (slider));

    int decimals = 3;

    // Starts at 3 decimals and drops one while any sampled value's text is too wide; at 0 it
    // stops, fitting or not.
    while (decimals > 0 && widestValueText (slider, decimals, font) > room)
        --decimals;

    // The lambda holds its own copy of decimals; a later resize changes nothing until this is
    // called again.
    slider.textFromValueFunction = [decimals] (double value) { return valueText (value, decimals); };
    slider.updateText();
}

bool ConsoleLookAndFeel::textFits (const juce::Font& font, const juce::String& text,
                                   juce::Rectangle<int> area, int maxLines)
{
    const auto trimmed = text.trim();

    // Text that is empty or only whitespace always counts as fitting.
    if (trimmed.isEmpty())
        return true;

    // A font taller than the area (allowing 0.01 pixels) fails before any layout.
    if (maxLines < 1 || area.isEmpty() || font.getHeight() > (float) area.getHeight() + 0.01f)
        return false;

    // A horizontal scale of 1 lets JUCE neither squeeze the text nor shrink
    // its font: it wraps at word breaks and ends in an ellipsis when it runs
    // out of room, which the comparison below catches.
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, trimmed, (float) area.getX(), (float) area.getY(),
                          (float) area.getWidth(), (float) area.getHeight(),
                          juce::Justification::centredLeft, maxLines, 1.0f);

    juce::String shown;

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);

        if (! glyph.isWhitespace())
            shown << juce::String::charToString (glyph.getCharacter());

        // A glyph whose height differs from the font's means the layout shrank the font, so the
        // text does not fit as drawn.
        if (std::abs (glyph.getBounds().getHeight() - font.getHeight()) > 0.01f)
            return false;
    }

    juce::String expected;

    // Whitespace is left out on both sides, because wrapping may drop or move the spaces between
    // words.
    for (auto c : trimmed)
        if (! juce::CharacterFunctions::isWhitespace (c))
            expected << juce::String::charToString (c);

    const auto box = glyphs.getBoundingBox (0, -1, true);
    // Half a pixel of slack for glyph edges that fall between whole pixels.
    const auto limits = area.toFloat().expanded (0.5f);

    // An ellipsis or a dropped word makes the shown characters differ from the expected ones.
    return shown == expected && limits.contains (box);
}

bool ConsoleLookAndFeel::labelTextFits (juce::Label& label, const juce::String& text)
{
    auto& lookAndFeel = label.getLookAndFeel();
    const auto font = lookAndFeel.getLabelFont (label);
    const auto area = lookAndFeel.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // Lines are whole font heights of the area, at least one: a 30-pixel area with a 13-pixel font
    // allows 2.
    const auto lines = juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
    return textFits (font, text, area, lines);
}

//==============================================================================
juce::Font ConsoleLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return textButtonFont (buttonHeight);
}

void ConsoleLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The same helper getTextButtonFont returns, so the button's measure and its drawing agree.
    g.setFont (textButtonFont (button.getHeight()));
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    const auto area = textButtonTextArea (button);

    // A button narrower than twice the margin draws no text at all; otherwise at most 2 lines.
    if (! area.isEmpty())
        g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 2);
}

void ConsoleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool isHighlighted, bool isDown)
{
    const auto font = toggleFont (button);
    // Matches the tick box term of toggleTextLeft, so the text starts the gap's width after the
    // box; the box is centred vertically.
    const auto tickWidth = font.getHeight() * 1.1f;

    drawTickBox (g, button, (float) toggleTickInset, ((float) button.getHeight() - tickWidth) * 0.5f,
                 tickWidth, tickWidth, button.getToggleState(), button.isEnabled(), isHighlighted, isDown);

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (font);

    if (! button.isEnabled())
        g.setOpacity (0.5f);

    g.drawFittedText (button.getButtonText(), toggleTextArea (button), juce::Justification::centredLeft, 10);
}

void ConsoleLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                       int, int, int, int, juce::ComboBox& box)
{
    const auto bounds = juce::Rectangle<int> (0, 0, width, height).toFloat();

    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (bounds, 3.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f), 3.0f, 1.0f);

    // The arrow of JUCE's box, in the narrow zone at the right edge.
    const auto zone = juce::Rectangle<float> ((float) (width - comboArrowZone), 0.0f, (float) comboArrowZone - 2.0f, (float) height);
    juce::Path arrow;
    arrow.startNewSubPath (zone.getX() + 2.0f, zone.getCentreY() - 2.0f);
    arrow.lineTo (zone.getCentreX(), zone.getCentreY() + 3.0f);
    arrow.lineTo (zone.getRight() - 2.0f, zone.getCentreY() - 2.0f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

juce::Font ConsoleLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return comboFont (box.getHeight());
}

void ConsoleLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The same rectangle and border as comboTextArea; both must change together or the fit checks
    // measure the wrong area.
    label.setBounds (1, 1, box.getWidth() - comboArrowZone - 1, box.getHeight() - 2);
    label.setBorderSize ({ 1, 2, 1, 2 });
    label.setFont (comboFont (box.getHeight()));
}

//==============================================================================
juce::Slider::SliderLayout ConsoleLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    // A value knob is its value box and its knob at once.
    if (isValueKnob (slider))
        return { slider.getLocalBounds(), slider.getLocalBounds() };

    // Other text box positions and bar sliders keep the default layout.
    if (slider.getTextBoxPosition() != juce::Slider::TextBoxBelow || slider.isBar())
        return LookAndFeel_V4::getSliderLayout (slider);

    const auto bounds = slider.getLocalBounds();
    const auto boxWidth = valueBoxWidth (slider);
    const auto boxHeight = valueBoxHeight (slider);

    juce::Slider::SliderLayout layout;
    // The box is centred along the bottom. A 60 by 22 slider with a 50 by 14 box: box at (5, 8),
    // track 60 by 8 above it.
    layout.textBoxBounds = { (bounds.getWidth() - boxWidth) / 2, bounds.getHeight() - boxHeight, boxWidth, boxHeight };
    layout.sliderBounds = bounds.withTrimmedBottom (boxHeight);

    if (slider.isHorizontal())
        layout.sliderBounds.reduce (getSliderThumbRadius (slider), 0);

    return layout;
}

int ConsoleLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    if (! slider.isHorizontal() || slider.getTextBoxPosition() != juce::Slider::TextBoxBelow)
        return LookAndFeel_V4::getSliderThumbRadius (slider);

    // No larger than the track left above the value box.
    const auto track = slider.getHeight() - valueBoxHeight (slider);
    // A 22-pixel slider with a 14-pixel value box: track 8, min (8, 11) = 8, within 1 to 12.
    return juce::jlimit (1, 12, juce::jmin (track, slider.getHeight() / 2));
}

juce::Label* ConsoleLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // Set on every value box, so its text area matches the border showDecimalsThatFit subtracts.
    label->setBorderSize (valueBoxBorder());

    if (isValueKnob (slider))
    {
        // The box lies over the whole knob: it hands the knob every mouse
        // event (as JUCE's bar sliders do), so a drag anywhere turns it, and
        // opens for typing only on a double click.
        label->setEditable (false, true, false);
        label->addMouseListener (&slider, false);
        label->setMouseCursor (juce::MouseCursor::ParentCursor);
        label->setJustificationType (juce::Justification::centred);
        label->setBorderSize (valueBoxBorder().addedTo (juce::BorderSize<int> (0, 0, 3, 0))); // the text stands above the value bar
        label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    }

    return label;
}

void ConsoleLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    if (! isValueKnob (slider))
    {
        LookAndFeel_V4::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider);
        return;
    }

    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (0.5f);
    const auto accent = slider.findColour (juce::Slider::rotarySliderFillColourId);

    g.setColour (juce::Colour (0xff1a2030));
    g.fillRoundedRectangle (area, 3.0f);

    // A bar along the bottom edge, under the value's text: its track, and
    // the part from 0 (or the end of the range nearest it) to the value.
    const auto bar = area.reduced (3.0f, 0.0f).removeFromBottom (3.0f).translated (0.0f, -2.0f);
    // Zero clamped into the range: for 2 to 10 the bar starts at the left end; for -1 to 1 with a
    // linear mapping it starts in the middle and grows either way.
    const auto origin = (float) slider.valueToProportionOfLength (juce::jlimit (slider.getMinimum(), slider.getMaximum(), 0.0));
    const auto from = bar.getX() + bar.getWidth() * juce::jmin (origin, sliderPos);
    const auto to = bar.getX() + bar.getWidth() * juce::jmax (origin, sliderPos);

    g.setColour (accent.withAlpha (0.2f));
    g.fillRect (bar);
    g.setColour (accent);
    // At least 1 pixel wide, so a value at the origin still shows a mark.
    g.fillRect (juce::Rectangle<float> (from, bar.getY(), juce::jmax (to - from, 1.0f), bar.getHeight()));

    g.setColour (accent.withAlpha (0.35f));
    g.drawRoundedRectangle (area, 3.0f, 1.0f);
}

juce::Font ConsoleLookAndFeel::getLabelFont (juce::Label& label)
{
    // Any label whose parent is a slider, such as its value box, gets the value box font for its
    // own height, the same one showDecimalsThatFit measures with.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
        return valueBoxFont (label.getHeight());

    return LookAndFeel_V4::getLabelFont (label);
}
