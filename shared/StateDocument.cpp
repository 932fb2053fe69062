/*
 * Checks a whole text against a narrow XML form and turns it into a flat list of elements, each
 * holding its parent's index and its depth. Reader moves one position forward through a
 * string_view. It scans for control characters, skips an optional declaration and leading
 * comments, and reads tags in a loop, with a stack of open element indices in place of recursion.
 * After the root it allows only comments and white space. Any failure discards the whole document,
 * and toXml later links the flat list into a JUCE tree by the parent indices.
 */
#include "shared/StateDocument.h"

#include "shared/Utf8Text.h"

#include <algorithm>
#include <string_view>

namespace
{
bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes of 0x80 and above all pass, so multi-byte UTF-8 names are taken as bytes without decoding;
// digits, '-' and '.' may only follow the first character.
bool isNameStart (char c) noexcept
{
    const auto u = (unsigned char) c;
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool isNameChar (char c) noexcept
{
    const auto u = (unsigned char) c;
    return isNameStart (c) || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

/** Walks the text once. Every step either advances or fails. */
class Reader
{
public:
    explicit Reader (std::string_view textToRead) : text (textToRead) {}

    std::optional<StateDocument> read()
    {
        if (! controlCharactersAreOnlySpaces())
            return std::nullopt;

        skipSpace();

        // Only "<?xml" followed by white space or '?' counts as a declaration, so
        // "<?xml-stylesheet" is left to fail as a processing instruction; the declaration's
        // content is not checked, only skipped to its "?>".
        if (startsWith ("<?xml") && pos + 5 < text.size() && (isSpace (text[pos + 5]) || text[pos + 5] == '?'))
            if (! skipPast ("?>", pos + 5))
                return std::nullopt;

        if (! skipMisc())
            return std::nullopt;

        // Indices into document.elements of elements whose start tag is read and whose end tag is
        // not, innermost last.
        std::vector<int> open;

        for (;;)
        {
            // Each step must begin at '<', so text between elements, left over after skipSpace,
            // fails here.
            if (atEnd() || text[pos] != '<')
                return std::nullopt;

            if (startsWith ("</"))
            {
                // An end tag must name the innermost open element; one with nothing open fails.
                if (open.empty() || ! readEndTag (document.elements[(size_t) open.back()].tag))
                    return std::nullopt;

                open.pop_back();
            }
            else if (startsWith ("<!--"))
            {
                if (open.empty() || ! skipPast ("-->", pos + 4))
                    return std::nullopt;
            }
            else
            {
                // Processing instructions, DOCTYPE and CDATA fall through to
                // here and fail: none starts with a name.
                bool isEmpty = false;

                // The parent is the innermost open element, or -1 for the root; depth counts the
                // new element too, so with the root and one child open it gets depth 3.
                if (! readStartTag (open.empty() ? -1 : open.back(), (int) open.size() + 1, isEmpty))
                    return std::nullopt;

                // readStartTag pushes the element last and only on success, so its index is size
                // minus one; a self-closing tag never opens.
                if (! isEmpty)
                    open.push_back ((int) document.elements.size() - 1);
            }

            // Once the root is closed, or was self-closing, the loop stops, so exactly one root
            // element is read.
            if (open.empty())
                break;

            // Between tags: white space only.
            skipSpace();
        }

        // A second root element, or any text after the root, fails here.
        if (! skipMisc() || ! atEnd())
            return std::nullopt;

        return std::move (document);
    }

private:
    bool atEnd() const noexcept { return pos >= text.size(); }

    bool startsWith (std::string_view s) const noexcept
    {
        return text.compare (pos, s.size(), s) == 0;
    }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpace (text[pos]))
            ++pos;
    }

    /** Moves past the next @p terminator found at or after @p from. */
    bool skipPast (std::string_view terminator, std::size_t from) noexcept
    {
        // Callers start the search past the opener, so opener and terminator cannot overlap:
        // "<!-->" is not a whole comment.
        const auto found = text.find (terminator, from);

        if (found == std::string_view::npos)
            return false;

        pos = found + terminator.size();
        return true;
    }

    /** White space and comments before or after the root element. */
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            if (! skipPast ("-->", pos + 4))
                return false;
        }
    }

    // Tab, line feed and carriage return pass anywhere, attribute values included, where they are
    // kept as they stand; a 0 byte is a control character and fails too.
    bool controlCharactersAreOnlySpaces() const noexcept
    {
        return std::none_of (text.begin(), text.end(), [] (char c)
        {
            return (unsigned char) c < 0x20 && ! isSpace (c);
        });
    }

    std::optional<std::string_view> readName() noexcept
    {
        if (atEnd() || ! isNameStart (text[pos]))
            return std::nullopt;

        const auto start = pos;

        while (! atEnd() && isNameChar (text[pos]))
            ++pos;

        return text.substr (start, pos - start);
    }

    // Skips the "</" already seen; white space may come before the '>' but not before the name.
    bool readEndTag (const std::string& expected) noexcept
    {
        pos += 2;
        const auto name = readName();

        if (! name || *name != expected)
            return false;

        skipSpace();

        if (atEnd() || text[pos] != '>')
            return false;

        ++pos;
        return true;
    }

    bool readStartTag (int parent, int depth, bool& isEmpty)
    {
        ++pos;
        const auto tag = readName();

        // Limits are checked before anything is built: a tag at depth 65, or the 8193rd element,
        // fails.
        if (! tag || depth > StateDocument::maxDepth || (int) document.elements.size() >= StateDocument::maxElements)
            return false;

        StateDocument::Element element;
        element.tag = std::string (*tag);
        element.parent = parent;
        element.depth = depth;

        for (;;)
        {
            // Remembered to tell whether white space came before the next attribute: in "<a
            // b='1'c='2'>" none does, and the tag fails.
            const auto spaceBefore = pos;
            skipSpace();

            if (atEnd())
                return false;

            // White space may come before '>' or "/>", but "/ >" fails as an attribute without a
            // name.
            if (text[pos] == '>' || startsWith ("/>"))
            {
                isEmpty = text[pos] == '/';
                pos += isEmpty ? 2 : 1;
                break;
            }

            // Attributes are separated by white space.
            if (pos == spaceBefore || (int) element.attributes.size() >= StateDocument::maxAttributes)
                return false;

            StateDocument::Attribute attribute;

            if (! readAttribute (attribute))
                return false;

            element.attributes.push_back (std::move (attribute));
        }

        // Sorting the names finds duplicates in n log n rather than comparing each pair.
        if (hasDuplicateNames (element.attributes))
            return false;

        document.elements.push_back (std::move (element));
        return true;
    }

    bool readAttribute (StateDocument::Attribute& attribute)
    {
        const auto name = readName();

        if (! name)
            return false;

        attribute.name = std::string (*name);
        skipSpace();

        if (atEnd() || text[pos] != '=')
            return false;

        ++pos;
        skipSpace();

        if (atEnd() || (text[pos] != '"' && text[pos] != '\''))
            return false;

        const auto quote = text[pos++];
        // The value ends at the first matching quote, so the other quote kind and '>' may appear
        // raw inside it.
        const auto end = text.find (quote, pos);

        if (end == std::string_view::npos)
            return false;

        const auto raw = text.substr (pos, end - pos);
        pos = end + 1;
        return decodeValue (raw, attribute.value);
    }

    static bool hasDuplicateNames (const std::vector<StateDocument::Attribute>& attributes)
    {
        std::vector<std::string_view> names;
        names.reserve (attributes.size());

        for (const auto& a : attributes)
            names.push_back (a.name);

        std::sort (names.begin(), names.end());
        return std::adjacent_find (names.begin(), names.end()) != names.end();
    }

    /** Resolves references in an attribute value; a raw '<', an unknown
        entity or a malformed reference fails. */
    static bool decodeValue (std::string_view raw, std::string& out)
    {
        // Reserving the raw length suffices: every reference is at least as long as what it
        // yields, since "&#128;" is six characters for two bytes and "&#x10000;" nine for four.
        out.reserve (raw.size());

        for (std::size_t i = 0; i < raw.size();)
        {
            const auto c = raw[i];

            if (c == '<')
                return false;

            if (c != '&')
            {
                out += c;
                ++i;
                continue;
            }

            // The search starts after the '&'; "&;" leaves an empty body, which no entity name
            // matches and appendCharacterReference refuses.
            const auto semicolon = raw.find (';', i + 1);

            // The longest reference is "&#x10FFFF;" (with leading zeros a
            // little more); anything longer is not one.
            if (semicolon == std::string_view::npos || semicolon - i > 12)
                return false;

            const auto body = raw.substr (i + 1, semicolon - i - 1);
            i = semicolon + 1;

            if (body == "amp")       out += '&';
            else if (body == "lt")   out += '<';
            else if (body == "gt")   out += '>';
            else if (body == "quot") out += '"';
            else if (body == "apos") out += '\'';
            else if (! appendCharacterReference (body, out))
                return false;
        }

        return true;
    }

    /** "#65" or "#x41": any code point but 0 and the surrogates. */
    static bool appendCharacterReference (std::string_view body, std::string& out)
    {
        // "#x" alone has no digits, and "#X41" is read as decimal and fails on the 'X'.
        if (body.size() < 2 || body[0] != '#')
            return false;

        const bool hex = body[1] == 'x';
        const auto digits = body.substr (hex ? 2 : 1);

        if (digits.empty())
            return false;

        char32_t value = 0;

        for (const auto d : digits)
        {
            int digit = -1;

            if (d >= '0' && d <= '9')
                digit = d - '0';
            else if (hex && d >= 'a' && d <= 'f')
                digit = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')
                digit = d - 'A' + 10;

            if (digit < 0)
                return false;

            // Checked after each digit, so the value never exceeds 0x10ffff times 16 plus 15 and
            // cannot overflow; "#x41" gives 4 times 16 plus 1, 65, an 'A'. Leading zeros leave it
            // 0 and pass.
            value = value * (hex ? 16u : 10u) + (char32_t) digit;

            if (value > 0x10ffff)
                return false;
        }

        // A 0 would put a 0 byte into the value; surrogates are not code points UTF-8 may hold.
        if (value == 0 || (value >= 0xd800 && value <= 0xdfff))
            return false;

        kelvora::Utf8Text::append (out, value);
        return true;
    }

    std::string_view text;
    std::size_t pos = 0;
    StateDocument document;
};
} // namespace

//==============================================================================
const std::string* StateDocument::Element::attribute (const char* name) const noexcept
{
    // Returns the first match; read refuses duplicate names, so a read document has at most one.
    for (const auto& a : attributes)
        if (a.name == name)
            return &a.value;

    return nullptr;
}

std::optional<StateDocument> StateDocument::read (const char* text, std::size_t numBytes, std::size_t maxBytes)
{
    // A null pointer, empty text or text over the cap is refused before any scanning.
    if (text == nullptr || numBytes == 0 || numBytes > maxBytes)
        return std::nullopt;

    return Reader ({ text, numBytes }).read();
}

std::unique_ptr<juce::XmlElement> StateDocument::toXml() const
{
    const auto fromUtf8 = [] (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };

    // Every element is made first, at its index in elements; the loop below then goes from the
    // last down to 1, since the root at 0 has no parent and each parent was pushed before its
    // children. With children A at 1 and B at 2, B is prepended first and A in front of it, giving
    // A, B; each release hands ownership to the parent.
    std::vector<std::unique_ptr<juce::XmlElement>> made;
    made.reserve (elements.size());

    for (const auto& element : elements)
    {
        made.push_back (std::make_unique<juce::XmlElement> (fromUtf8 (element.tag)));

        for (const auto& a : element.attributes)
            made.back()->setAttribute (juce::Identifier (fromUtf8 (a.name)), fromUtf8 (a.value));
    }

    // Children go in front of their siblings, so they are given last to
    // first: each takes constant time, where appending walks the list.
    for (auto i = made.size(); i-- > 1;)
        made[(size_t) elements[i].parent]->prependChildElement (made[i].release());

    // Every element but the root now belongs to its parent, so the root owns the whole tree; no
    // elements, as in a default StateDocument, gives nullptr.
    return made.empty() ? nullptr : std::move (made.front());
}
