#pragma once

#include <juce_core/juce_core.h>

/** The JSON text of every document Kelvora Talviren writes (event log,
    arrangement, stem cache manifest).

    One line with ", " between members and elements and ": " after a member's
    name; members in insertion order; strings as UTF-8 with only the quote, the
    backslash and control characters escaped (control characters as \u00XX);
    whole numbers without a fraction, other numbers in fixed notation with at
    most 15 decimals (no exponent); NaN, infinities, void and anything that is
    not plain data as null. Unlike juce::JSON::toString, the text is always
    valid JSON and keeps non-ASCII text readable. */
namespace JsonTextWriter
{
/** The document as one line of JSON text. */
juce::String toText (const juce::var& document);

/** A number as the documents write it ("48000", "0.25", "-1.5"). */
juce::String numberText (double value);

/** Replaces @p file's contents with the document's text (UTF-8, no byte-order
    mark), creating its folder when missing. The text goes to a temporary
    file that is forced to disk and renamed over @p file, so the file holds
    either its old contents or the whole new document, never part of it.
    @returns ok, or why the file was not written (the path is empty, the
             folder could not be made, a write, sync or rename failed) */
juce::Result writeFile (const juce::File& file, const juce::var& document);
} // namespace JsonTextWriter
