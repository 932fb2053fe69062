/*
 * Turns typed text into a knob's value. split separates an optional sign, a number and a
 * lower-case unit word. read then accepts or refuses that unit for the box's Unit and converts it,
 * and the slider helpers install read and a matching display with its suffix on a juce::Slider.
 */
#include "shared/TypedValue.h"

#include <cmath>

namespace kelvora::TypedValue
{
namespace
{
/** A typed text split into its number and the unit word after it. */
struct Parts
{
    double number = 0.0;
    juce::String unit;  ///< lower case, spaces removed ("" when none)
};

std::optional<Parts> split (const juce::String& text)
{
    auto t = text.trim();
    bool negative = false;

    // Only one sign is taken, so "--5" leaves "-5", which has no leading digit and is not read.
    if (t.startsWithChar ('+'))
    {
        t = t.substring (1).trimStart();
    }
    else if (t.startsWithChar ('-') || t.startsWithChar ((juce::juce_wchar) 0x2212))
    {
        negative = true;
        t = t.substring (1).trimStart();
    }

    // Digits with at most one decimal point (a comma counts as one).
    juce::String number;
    int digits = 0;
    bool point = false;
    auto p = t.getCharPointer();

    // The number stops at the first other character, and the rest is the unit: "1,5 kHz" gives
    // "1.5" and "khz", while "1.2.3" leaves ".3", which no unit matches, and "1e3" leaves "e3".
    for (; ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
            ++digits;
        else if ((c == '.' || c == ',') && ! point)
            point = true;
        else
            break;

        number << (c == ',' ? '.' : (char) c);
    }

    // A lone "." or a unit with no number reads as nothing.
    if (digits == 0)
        return std::nullopt;

    Parts parts;
    // The string holds only digits and one point, so getDoubleValue reads it whole; "-0" gives
    // minus zero.
    parts.number = number.getDoubleValue() * (negative ? -1.0 : 1.0);
    // Removing spaces and tabs lets "k Hz" match "khz".
    parts.unit = juce::String (p).removeCharacters (" \t").toLowerCase();
    return parts;
}

bool isOneOf (const juce::String& unit, std::initializer_list<const char*> words)
{
    for (const auto* word : words)
        if (unit == word)
            return true;

    return false;
}
} // namespace

std::optional<double> read (const juce::String& text, Unit unit)
{
    const auto parts = split (text);

    if (! parts)
        return std::nullopt;

    const auto v = parts->number;
    const auto& u = parts->unit;
    const bool bare = u.isEmpty();

    // Each case returns only for the units it accepts and otherwise breaks to nothing: for
    // linearGain "-1 dB" is 10 to the power -0.05, about 0.891, and for percentOfOne a bare "75"
    // is 0.75.
    switch (unit)
    {
        case Unit::plain:
            if (bare) return v;
            break;

        case Unit::fraction:
            if (bare) return v;
            if (u == "%") return v / 100.0;
            break;

        case Unit::percentOfOne:
            if (bare || u == "%") return v / 100.0;
            break;

        case Unit::percent:
            if (bare || u == "%") return v;
            break;

        case Unit::decibels:
            if (bare || u == "db") return v;
            break;

        case Unit::linearGain:
            if (bare) return v;
            if (u == "%") return v / 100.0;
            if (u == "db") return std::pow (10.0, v / 20.0);
            break;

        case Unit::seconds:
            if (bare || isOneOf (u, { "s", "sec", "secs", "second", "seconds" })) return v;
            if (isOneOf (u, { "ms", "msec", "millisecond", "milliseconds" })) return v / 1000.0;
            break;

        case Unit::milliseconds:
            if (bare || isOneOf (u, { "ms", "msec", "millisecond", "milliseconds" })) return v;
            if (isOneOf (u, { "s", "sec", "secs", "second", "seconds" })) return v * 1000.0;
            break;

        case Unit::hertz:
            if (bare || u == "hz") return v;
            if (u == "khz") return v * 1000.0;
            break;

        case Unit::semitones:
            if (bare || isOneOf (u, { "st", "semi", "semis", "semitone", "semitones" })) return v;
            break;

        case Unit::ratio:
            // "4:1" splits into 4 and the unit ":1".
            if (bare || u == ":1") return v;
            break;
    }

    return std::nullopt;
}

void readTypedText (juce::Slider& slider, Unit unit)
{
    // The slider is captured by reference, and a text that cannot be read returns its current
    // value, so the value stays put.
    slider.valueFromTextFunction = [&slider, unit] (const juce::String& text)
    {
        return read (text, unit).value_or (slider.getValue());
    };
}

juce::String suffixOf (Unit unit)
{
    switch (unit)
    {
        case Unit::decibels:     return " dB";
        case Unit::ratio:        return ":1";
        case Unit::milliseconds: return " ms";
        case Unit::percent:      return "%";
        case Unit::hertz:        return " Hz";
        case Unit::seconds:      return " s";
        case Unit::semitones:    return " st";

        case Unit::plain:
        case Unit::fraction:
        case Unit::percentOfOne:
        case Unit::linearGain:
            break;
    }

    return {};
}

void showAndRead (juce::Slider& slider, Unit unit, int decimals)
{
    // The suffix is worked out once, when the function is installed.
    slider.textFromValueFunction = [suffix = suffixOf (unit), decimals] (double value)
    {
        auto number = juce::String (value, decimals);

        // A value a hair below zero reads as zero, not "-0.0".
        if (number.startsWithChar ('-') && number.getDoubleValue() == 0.0)
            number = number.substring (1);

        return number + suffix;
    };

    readTypedText (slider, unit);
    // Refreshes the shown text with the new function.
    slider.updateText();
}
} // namespace kelvora::TypedValue
