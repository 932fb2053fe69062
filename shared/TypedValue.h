#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** Reading what a person types into a knob's text box.

    A box reads what it shows, and honours a unit typed with the number: in a
    box that shows seconds "20 ms" is 0.020, in one that shows a linear gain
    "-1 dB" is 0.891, in one that shows a 0..1 amount "75%" is 0.75. Units are
    matched without regard to case, with or without a space before them. A
    text with no number, or with a unit that does not fit the box, is not
    read at all: the value stays as it was rather than landing on a range end
    because of a unit mismatch. */
namespace kelvora::TypedValue
{
/** What the number of a knob means, and so which units it accepts. */
enum class Unit
{
    plain,        ///< a bare number (counts, indices, octaves)
    fraction,     ///< a 0..1 amount shown as a bare number; "%" reads as hundredths
    percentOfOne, ///< a 0..1 amount shown as a percentage ("72%"); a bare number is a percentage too
    percent,      ///< a value in percent (0..100); "%" optional
    decibels,     ///< a level in dB; "dB" optional
    linearGain,   ///< a linear gain shown as a bare number; "dB" converts, "%" reads as hundredths
    seconds,      ///< seconds; "s" optional, "ms" converts
    milliseconds, ///< milliseconds; "ms" optional, "s" converts
    hertz,        ///< Hz; "Hz" optional, "kHz" converts
    semitones,    ///< semitones; "st" optional
    ratio         ///< a ratio N:1; ":1" optional
};

/** The value a typed text means in @p unit, or nothing when it cannot be read.
    A decimal comma is taken as a point; "+" and the minus sign U+2212 are
    signs. */
std::optional<double> read (const juce::String& text, Unit unit);

/** Makes a slider's text box read typed text in @p unit (see read); a text
    that cannot be read leaves the slider's value as it is. A parameter
    attachment installs its own reading, so call this after making it. */
void readTypedText (juce::Slider& slider, Unit unit);

/** The unit as a text box shows it after the number: " dB", ":1", " ms",
    "%", " Hz", " s", " st"; empty for plain, fraction and linear-gain values
    (a percentage of one is shown by percentTextFromValue instead). */
juce::String suffixOf (Unit unit);

/** Makes a slider show its value with @p decimals decimals and the unit's
    suffix ("-24.0 dB", "6.0:1", "65 Hz"; never "-0.0"), and read typed text
    in that unit. Call after the parameter attachment is made. */
void showAndRead (juce::Slider& slider, Unit unit, int decimals);
} // namespace kelvora::TypedValue
