#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

/** The XML text of a saved parameter state, read without JUCE's XML parser.

    A state may come from a preset file, a session or a host project: it is
    outside input. This reader takes only the XML that a parameter tree's
    writer produces (and what a person editing such a file would keep):
    an optional XML declaration, elements with quoted attributes, the five
    predefined entities and numeric character references, comments and
    white space between elements. Everything else is refused whole:
    processing instructions, DOCTYPE, CDATA, text between elements, other
    entities, duplicate attributes, a mismatched end tag, control characters,
    anything after the root element.

    It reads in one pass without recursion, in time and memory linear in the
    text, within fixed limits on size, depth and counts. The text must have
    passed Utf8Text::isWellFormed. */
class StateDocument
{
public:
    /** Largest text read, in bytes. */
    static constexpr std::size_t maxTextBytes = 1u << 20;
    /** Deepest element nesting read (the root is depth 1). */
    static constexpr int maxDepth = 64;
    /** Most elements read. */
    static constexpr int maxElements = 8192;
    /** Most attributes on one element. */
    static constexpr int maxAttributes = 1024;

    /** One attribute, its value with references resolved (UTF-8). */
    struct Attribute
    {
        std::string name;
        std::string value;
    };

    /** One element: its tag, its attributes in document order, and its
        place in the tree. */
    struct Element
    {
        std::string tag;
        std::vector<Attribute> attributes;
        int parent = -1;  ///< index of the parent element, -1 for the root
        int depth = 1;    ///< 1 for the root

        /** The value of an attribute, or nullptr when the element has none of that name. */
        const std::string* attribute (const char* name) const noexcept;
    };

    /** Reads a document; nothing when the text is not in the accepted form.
        @param text      well-formed UTF-8 without 0 bytes
        @param numBytes  its length
        @param maxBytes  the largest text accepted (files that legitimately
                         grow beyond a state, such as a settings file holding
                         a state in base-64, pass their own cap) */
    static std::optional<StateDocument> read (const char* text, std::size_t numBytes,
                                              std::size_t maxBytes = maxTextBytes);

    /** The document as a JUCE XML tree (depth at most maxDepth). */
    std::unique_ptr<juce::XmlElement> toXml() const;

    /** Every element in document order; the root comes first. */
    std::vector<Element> elements;
};
