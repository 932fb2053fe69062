#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The persisted form of a product's parameter tree, shared by all six
    products: the tree's state as one line of XML (root "PARAMETERS", one
    "PARAM" child per parameter, plus any root properties a product adds),
    wrapped by JUCE's binary XML form (magic "VC2!", length, text, 0 byte).

    A blob is outside input (a preset, a session or a host project can hold
    any bytes), so reading follows one discipline: a size cap first; the text
    checked as well-formed UTF-8 without 0 bytes; then a strict,
    non-recursive reader (StateDocument) instead of JUCE's XML parser; and
    of what it reads only the products' own forms are applied. Anything
    malformed is refused whole without touching the tree, and no exception
    leaves these functions. */
namespace ParameterStateBlob
{
/** Replaces the content of @p destination with the blob of @p tree (left
    empty only when memory runs out). A parameter whose normalised value
    lies between the steps of its plain value (a switch a host set to 0.76,
    say) also gets a "normalisedValue" attribute holding it exactly. */
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination);

/** Parses a blob into its XML document, or returns nullptr when the blob is
    refused: 8 bytes or fewer, more than StateDocument::maxTextBytes of text,
    a wrong magic, a length below 1, text that is not well-formed UTF-8, or
    XML outside the form StateDocument reads (processing instructions,
    DOCTYPE, CDATA, entities beyond the predefined five, duplicate
    attributes, text between elements, nesting beyond its depth...).
    The root tag is not checked. */
std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

/** Restores @p tree from a blob, when parse accepts it and its root tag is
    the tree's state type (compared without regard to case).

    What is applied: the root's attributes as the state's properties (except
    JUCE's "base64:" binary form), and one "PARAM" child per ID, the first
    "PARAM" element naming it; other elements are dropped. A parameter keeps
    its current value when the blob does not mention it, or when its "value"
    is not a plain finite number within float range; a "PARAM" without
    "value" sets its parameter to the default. A parameter restored from a
    "value" takes its exact normalised value too: the "normalisedValue"
    saved with it when that belongs to the same plain value, else the
    normalised form of the plain value (states saved without the attribute
    restore as before).

    What the state carries for no parameter (root attributes, "PARAM"
    children of unknown IDs) is kept only within a budget of saved text,
    smallest items first, so that whatever is accepted saves to a text the
    reader accepts again (JUCE's writer escapes many characters this reader
    takes as they are, up to six times their size); an item over the budget
    is dropped whole. Whatever is accepted saves and loads back to the same
    values.

    @returns true when the tree's state was replaced, false when the blob was
             ignored (nothing changed).
*/
bool read (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);
} // namespace ParameterStateBlob
