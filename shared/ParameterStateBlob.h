#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The persisted form of a product's parameter tree, shared by all six
    products: the tree's state as one line of XML (root "PARAMETERS", one
    "PARAM" child per parameter, plus any root properties a product adds),
    wrapped by JUCE's binary XML form (magic "VC2!", length, text, 0 byte).

    Reading refuses anything malformed without touching the tree: a blob of
    8 bytes or fewer, a wrong magic, a length below 1, text that is not XML
    (or nests absurdly deep), or a root whose tag is not the tree's type. */
namespace ParameterStateBlob
{
/** Replaces the content of @p destination with the blob of @p tree. */
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination);

/** Parses a blob into its XML document, or returns nullptr when the blob is
    malformed in any of the ways listed above (the root tag is not checked). */
std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

/** Restores @p tree from a blob.

    A "PARAM" child whose "value" is not a finite number is dropped from the
    restore value by value: that parameter keeps its current value.

    @returns true when the tree's state was replaced, false when the blob was
             ignored (nothing changed).
*/
bool read (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);
} // namespace ParameterStateBlob
