#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

/** Reads what the trace import uses from a trace contract's JSON text.

    The text comes from the clipboard, so it is read in one pass without
    recursion, in time linear in its length, and only the values the import
    looks at are kept; any depth of nesting elsewhere costs no stack. The
    grammar is the one JUCE's JSON parser accepts (strings in either quote,
    its escapes, a trailing comma, text after the root value ignored), with
    two differences: a \\u escape pair that forms a surrogate pair gives its
    character and a lone surrogate gives U+FFFD, and a number JUCE would
    overflow (an integer beyond 64 bits, a value beyond double range) counts
    as absent.

    Lookup rule, as the import defines it: a key is present when its holder
    is an object with a member of that name (the last one when a name
    repeats; null is present as a void value); a holder that is absent or
    not an object has no keys. Values that are objects or arrays where a
    text or a number belongs count as absent. */
class TraceContractReader
{
public:
    /** The values read; each is a scalar (string, number, bool or void)
        held as JUCE would hold it, or nothing when absent. */
    struct Fields
    {
        std::optional<juce::var> settingsRoot, settingsScale, settingsStyle;
        std::optional<juce::var> suggestionRoot, suggestionScale, suggestionConfidence;
        std::optional<juce::var> averageCorrectionCents, doNoHarmEvents;

        /** Elements of "pitch_compass"/"notes" when it is an array, else 0. */
        int compassNotes = 0;
    };

    /** What stopped a text from parsing, when it is more than that the text
        is not an object. */
    struct Problem
    {
        /** A value that starts like a number but is not one: a minus not
            followed by a digit, a fraction or sign without digits before it,
            an exponent without digits, or a number run on into more number
            characters or letters (1.2.3, 12ab). */
        bool malformedNumber = false;

        /** Where that value starts, in characters (not bytes) from the start
            of the text, counting from 0. */
        std::size_t characterOffset = 0;
    };

    /** Reads the fields of a document whose root is an object.
        @param text      well-formed UTF-8 (see Utf8Text::isWellFormed)
        @param numBytes  its length in bytes
        @param problem   when given, told what went wrong if the text does
                         not parse (left as it is otherwise)
        @returns the fields, or nothing when the text does not parse or its
                 root is not an object */
    static std::optional<Fields> read (const char* text, std::size_t numBytes, Problem* problem = nullptr);
};
