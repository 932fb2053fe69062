/*
 * Scans a trace contract's JSON text with an explicit stack of frames instead of recursion,
 * keeping only the few scalars the import reads. A small state machine (Expect) says which token
 * may come next. Each frame records whether its container is an object and the Role its key gave
 * it; roleOf names child roles only under holders that have named children. Scalars land in Fields
 * through fieldFor, forget clears a field or group when its key repeats, and a malformed number
 * stops the parse and is reported as a Problem with a character offset.
 */
#include "TraceContractReader.h"

#include "shared/Utf8Text.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace
{
/** What a value means to the import, from where it sits in the document. */
enum class Role : unsigned char
{
    ignored,
    // The root object's frame; only its keys settings, key_suggestion, summary and pitch_compass
    // get roles.
    root,
    settings,
    suggestion,
    summary,
    compass,
    notes,
    // From here on the roles are leaves: values that fill a field of Fields, or for notes an array
    // whose elements are counted; none has named children.
    settingsRoot,
    settingsScale,
    settingsStyle,
    suggestionRoot,
    suggestionScale,
    suggestionConfidence,
    averageCorrectionCents,
    doNoHarmEvents
};

// Maps a key to the role of its value from the role of the object holding it; a key is named only
// directly under its holder, so settings nested inside summary, or any key under an ignored value,
// gives ignored.
Role roleOf (Role holder, std::string_view key) noexcept
{
    switch (holder)
    {
        case Role::root:
            if (key == "settings")       return Role::settings;
            if (key == "key_suggestion") return Role::suggestion;
            if (key == "summary")        return Role::summary;
            if (key == "pitch_compass")  return Role::compass;
            break;

        case Role::settings:
            if (key == "root")  return Role::settingsRoot;
            if (key == "scale") return Role::settingsScale;
            if (key == "style") return Role::settingsStyle;
            break;

        case Role::suggestion:
            if (key == "root")       return Role::suggestionRoot;
            if (key == "scale")      return Role::suggestionScale;
            if (key == "confidence") return Role::suggestionConfidence;
            break;

        case Role::summary:
            if (key == "avg_abs_correction_cents") return Role::averageCorrectionCents;
            if (key == "do_no_harm_events")        return Role::doNoHarmEvents;
            break;

        case Role::compass:
            if (key == "notes") return Role::notes;
            break;

        // Leaf and ignored holders have no named children; every enumerator is listed so the
        // switch covers all roles.
        case Role::ignored:
        case Role::notes:
        case Role::settingsRoot:
        case Role::settingsScale:
        case Role::settingsStyle:
        case Role::suggestionRoot:
        case Role::suggestionScale:
        case Role::suggestionConfidence:
        case Role::averageCorrectionCents:
        case Role::doNoHarmEvents:
            break;
    }

    return Role::ignored;
}

bool isWhitespace (char c) noexcept
{
    // Besides JSON's four white-space characters, vertical tab and form feed are skipped too.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Value of one hex digit in either case, or -1 for any other character, which makes readHexUnit
// fail.
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/** Bytes in the UTF-8 sequence that starts with @p lead (the text is well formed). */
int sequenceLength (unsigned char lead) noexcept
{
    // For example 0x41 gives 1, 0xc3 gives 2, 0xe2 gives 3 and 0xf0 gives 4; only lead bytes are
    // passed, as the text is well formed.
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

// Reader over one byte range; run advances the cursor p through it, so each Parser reads its text
// once, and problem is read afterwards.
class Parser
{
public:
    Parser (const char* start, std::size_t numBytes) : begin (start), p (start), end (start + numBytes) {}

    /** Set when the parse failed on a value that starts like a number. */
    std::optional<TraceContractReader::Problem> problem;

    std::optional<TraceContractReader::Fields> run()
    {
        skipWhitespace();

        // Anything but an object at the root fails without setting problem, so the caller can tell
        // this case from a malformed number.
        if (atEnd() || *p != '{')
            return std::nullopt;

        ++p;
        // The root frame is an object with role root; the loop below ends when this frame is
        // popped.
        stack.push_back ({ true, Role::root });
        expect = Expect::keyOrEnd;

        while (! stack.empty())
        {
            skipWhitespace();

            // Text that ends while a container is still open is refused.
            if (atEnd())
                return std::nullopt;

            if (! step())
                return std::nullopt;
        }

        // Like JUCE's parser, whatever follows the root value is not read.
        return fields;
    }

private:
    // Next token allowed: after { a key or }, after a key a colon, after the colon a value, after
    // [ a value or ], after any value a comma or the container's close.
    enum class Expect
    {
        keyOrEnd,
        colon,
        value,
        valueOrEnd,
        commaOrEnd
    };

    // One open container: an object (keys, closed by }) or an array (elements, closed by ]), with
    // the role its value got from its key.
    struct Frame
    {
        bool isObject;
        Role role;
    };

    bool atEnd() const noexcept { return p >= end; }

    void skipWhitespace() noexcept
    {
        while (! atEnd() && isWhitespace (*p))
            ++p;
    }

    // Consumes one token at p (white space already skipped, p not at the end) and moves expect on;
    // false means the text does not parse.
    bool step()
    {
        // top refers into stack, so it is only read before a push or pop changes the stack.
        const auto& top = stack.back();

        switch (expect)
        {
            case Expect::keyOrEnd:
                // A close here ends an empty object or one whose last member was followed by a
                // comma, which is how a trailing comma is accepted.
                if (*p == '}')
                {
                    ++p;
                    closeContainer();
                    return true;
                }

                if (*p != '"')
                    return false;

                ++p;
                text.clear();

                // Keys must be double-quoted and non-empty; an empty key fails the whole parse.
                if (! readString ('"', &text) || text.empty())
                    return false;

                valueRole = roleOf (top.role, text);
                // Clears what an earlier member of the same name left, so the last of repeated
                // keys counts: "root": "C", "root": {} leaves settingsRoot absent, since an object
                // value fills no field.
                forget (valueRole);
                expect = Expect::colon;
                return true;

            case Expect::colon:
                if (*p != ':')
                    return false;

                ++p;
                expect = Expect::value;
                return true;

            case Expect::valueOrEnd:
                if (*p == ']')
                {
                    ++p;
                    closeContainer();
                    return true;
                }

                // Array elements have no key, so they and everything inside them get no role.
                valueRole = Role::ignored;
                return readValue();

            case Expect::value:
                return readValue();

            case Expect::commaOrEnd:
                if (*p == ',')
                {
                    ++p;
                    // After a comma an object wants a key and an array an element; in both a close
                    // may still follow.
                    expect = top.isObject ? Expect::keyOrEnd : Expect::valueOrEnd;
                    return true;
                }

                // The close must match the container on top, so {] or [} fails.
                if (*p != (top.isObject ? '}' : ']'))
                    return false;

                ++p;
                closeContainer();
                return true;
        }

        return false;
    }

    /** A value ends inside the container on top of the stack. */
    void valueEnded() noexcept
    {
        // Counts one element of the notes array for each value ending directly in it, scalar or
        // container; members of a notes object are not counted.
        if (! stack.back().isObject && stack.back().role == Role::notes)
            ++fields.compassNotes;

        expect = Expect::commaOrEnd;
    }

    // Pops the finished container; the container around it then sees it as one ended value, which
    // is how a nested array counts as a single note.
    void closeContainer()
    {
        stack.pop_back();

        if (! stack.empty())
            valueEnded();
    }

    bool readValue()
    {
        const auto c = *p;

        if (c == '{' || c == '[')
        {
            ++p;
            // The new frame keeps valueRole, so a settings object gives its keys their roles; a
            // leaf role such as settingsRoot names no children, leaving its field absent.
            stack.push_back ({ c == '{', valueRole });
            expect = c == '{' ? Expect::keyOrEnd : Expect::valueOrEnd;
            return true;
        }

        // Values may use either quote, unlike keys; when the role has no field the string is only
        // skipped, not collected.
        if (c == '"' || c == '\'')
        {
            ++p;
            auto* field = fieldFor (valueRole);
            text.clear();

            if (! readString (c, field != nullptr ? &text : nullptr))
                return false;

            if (field != nullptr)
                *field = juce::var (juce::String::fromUTF8 (text.data(), (int) text.size()));

            valueEnded();
            return true;
        }

        if (c == '-' || isDigit (c))
            return readNumber();

        // JSON has no leading '+' or '.', and neither has JUCE's parser.
        if (c == '+' || c == '.')
            return malformedNumber (p);

        // Words are matched by their bytes; null fills a field with a void var, which counts as
        // present.
        for (const auto& [word, value] : { std::pair<std::string_view, juce::var> { "true", true },
                                           std::pair<std::string_view, juce::var> { "false", false },
                                           std::pair<std::string_view, juce::var> { "null", {} } })
        {
            if ((std::size_t) (end - p) >= word.size() && std::string_view (p, word.size()) == word)
            {
                p += word.size();

                if (auto* field = fieldFor (valueRole))
                    *field = value;

                valueEnded();
                return true;
            }
        }

        return false;
    }

    /** A number the way JUCE reads one: a minus may be followed by white
        space; digits, then a fraction or exponent makes it a double; an
        integer is an int when it fits 31 bits, else a 64-bit integer. One
        that does not fit (JUCE would overflow) counts as absent. */
    bool readNumber()
    {
        // token marks the start, minus included, for the offset a problem reports.
        const auto* token = p;
        const bool negative = *p == '-';

        // White space may sit between the minus and the digits, so "- 5" reads as -5.
        if (negative)
        {
            ++p;
            skipWhitespace();
        }

        if (atEnd() || ! isDigit (*p))
            return malformedNumber (token);

        const auto* start = p;
        bool isInteger = true;

        while (! atEnd() && isDigit (*p))
            ++p;

        if (! atEnd() && *p == '.')
        {
            isInteger = false;
            ++p;

            while (! atEnd() && isDigit (*p))
                ++p;
        }

        if (! atEnd() && (*p == 'e' || *p == 'E'))
        {
            isInteger = false;
            ++p;

            if (! atEnd() && (*p == '+' || *p == '-'))
                ++p;

            // An exponent needs a digit after its optional sign: 1e+ is malformed.
            if (atEnd() || ! isDigit (*p))
                return malformedNumber (token);

            while (! atEnd() && isDigit (*p))
                ++p;
        }

        // A number run on into more of a number or into a word (1.2.3, 1e5e,
        // 12ab) is one malformed value, not a number and something else.
        if (! atEnd() && (*p == '.' || *p == '+' || *p == '-' || juce::CharacterFunctions::isLetterOrDigit (*p)))
            return malformedNumber (token);

        std::optional<juce::var> value;

        // The magnitude is built from the digits alone (start is past the sign), then the sign is
        // applied.
        if (isInteger)
        {
            std::uint64_t magnitude = 0;
            bool fits = true;

            for (const auto* d = start; d < p && fits; ++d)
            {
                const auto digit = (std::uint64_t) (*d - '0');
                // Stops before magnitude * 10 + digit would pass the largest int64:
                // 9223372036854775807 fits, 9223372036854775808 does not, and a number that does
                // not fit leaves value empty, so its field becomes absent rather than the parse
                // failing.
                fits = magnitude <= ((std::uint64_t) std::numeric_limits<std::int64_t>::max() - digit) / 10;
                magnitude = magnitude * 10 + digit;
            }

            if (fits)
            {
                const auto signedValue = negative ? -(std::int64_t) magnitude : (std::int64_t) magnitude;
                // The magnitude, not the signed value, picks the type: 2147483647 is an int, while
                // 2147483648 and -2147483648 are int64.
                value = (magnitude >> 31) != 0 ? juce::var ((juce::int64) signedValue) : juce::var ((int) signedValue);
            }
        }
        else
        {
            double number = 0.0;
            // from_chars reads the unsigned part the scan above delimited; the sign is applied
            // afterwards.
            const auto [last, error] = std::from_chars (start, p, number);

            // If from_chars stops short of the scanned token, the token counts as malformed.
            if (last != p)
                return malformedNumber (token);

            // An out-of-range result sets error and leaves value empty, so a value beyond double
            // range counts as absent.
            if (error == std::errc())
                value = juce::var (negative ? -number : number);
        }

        // A number in a role without a field is scanned and dropped.
        if (auto* field = fieldFor (valueRole))
            *field = value;

        valueEnded();
        return true;
    }

    /** Fails the parse on a malformed number that starts at @p token. */
    bool malformedNumber (const char* token)
    {
        // For example in {"é":+1} the plus sign is byte 6 but character 5, since é takes two
        // bytes.
        TraceContractReader::Problem found;
        found.malformedNumber = true;

        // Characters, not bytes: continuation bytes of UTF-8 do not count.
        for (const auto* c = begin; c < token; ++c)
            if ((static_cast<unsigned char> (*c) & 0xc0) != 0x80)
                ++found.characterOffset;

        // Only a malformed number records a problem; every other failure returns false with
        // problem unset.
        problem = found;
        return false;
    }

    /** Reads a string up to its closing @p quote (the opening one already
        read), resolving escapes into @p out when it is given. */
    bool readString (char quote, std::string* out)
    {
        // With out null the string is only skipped. Raw bytes, control characters included, are
        // copied as they are; only a backslash starts an escape.
        for (;;)
        {
            if (atEnd())
                return false;

            const auto c = *p++;

            if (c == quote)
                return true;

            if (c != '\\')
            {
                if (out != nullptr)
                    *out += c;

                continue;
            }

            if (atEnd())
                return false;

            const auto escaped = *p++;
            char32_t character = 0;

            switch (escaped)
            {
                case 'a': character = '\a'; break;
                case 'b': character = '\b'; break;
                case 'f': character = '\f'; break;
                case 'n': character = '\n'; break;
                case 'r': character = '\r'; break;
                case 't': character = '\t'; break;

                case 'u':
                {
                    const auto unit = readHexUnit();

                    if (! unit || *unit == 0)
                        return false;

                    character = *unit;

                    if (character >= 0xd800 && character <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const auto* afterHigh = p;
                        p += 2;
                        const auto low = readHexUnit();

                        // When the next escape is not a low surrogate the cursor goes back, so
                        // that escape is read again on its own.
                        if (low && *low >= 0xdc00 && *low <= 0xdfff)
                            character = 0x10000 + ((character - 0xd800) << 10) + (*low - 0xdc00);
                        else
                            p = afterHigh;
                    }

                    // A high surrogate left unpaired, or a lone low one, becomes U+FFFD.
                    if (character >= 0xd800 && character <= 0xdfff)
                        character = 0xfffd;

                    break;
                }

                default:
                {
                    // Any other escaped character stands for itself, as in
                    // JUCE's parser; it may take several bytes.
                    const auto length = sequenceLength ((unsigned char) escaped);

                    // The whole multi-byte character must lie inside the text, counting its lead
                    // byte already consumed.
                    if (end - (p - 1) < length)
                        return false;

                    if (out != nullptr)
                        out->append (p - 1, (std::size_t) length);

                    p += length - 1;
                    continue;
                }
            }

            // Escape results are encoded into out as UTF-8; the default case copied its bytes
            // itself and skips this.
            if (out != nullptr)
                kelvora::Utf8Text::append (*out, character);
        }
    }

    std::optional<char32_t> readHexUnit() noexcept
    {
        // Fewer than four bytes left fails without reading.
        if (end - p < 4)
            return std::nullopt;

        char32_t unit = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = hexValue (*p++);

            if (digit < 0)
                return std::nullopt;

            unit = (unit << 4) | (char32_t) digit;
        }

        return unit;
    }

    /** A holder or field named again starts over: the last one counts. */
    void forget (Role role) noexcept
    {
        // A holder role resets all the fields under it; a leaf role resets its own field.
        switch (role)
        {
            case Role::settings:
                fields.settingsRoot.reset();
                fields.settingsScale.reset();
                fields.settingsStyle.reset();
                break;

            case Role::suggestion:
                fields.suggestionRoot.reset();
                fields.suggestionScale.reset();
                fields.suggestionConfidence.reset();
                break;

            case Role::summary:
                fields.averageCorrectionCents.reset();
                fields.doNoHarmEvents.reset();
                break;

            // Naming pitch_compass or notes again zeroes the count, so only the last notes array
            // counts.
            case Role::compass:
            case Role::notes:
                fields.compassNotes = 0;
                break;

            case Role::ignored:
            case Role::root:
                break;

            case Role::settingsRoot:
            case Role::settingsScale:
            case Role::settingsStyle:
            case Role::suggestionRoot:
            case Role::suggestionScale:
            case Role::suggestionConfidence:
            case Role::averageCorrectionCents:
            case Role::doNoHarmEvents:
                // Never null here, since fieldFor has a field for each of these roles.
                fieldFor (role)->reset();
                break;
        }
    }

    // Where a leaf role's value is stored, or nullptr for holder roles and ignored, whose values
    // are not kept.
    std::optional<juce::var>* fieldFor (Role role) noexcept
    {
        switch (role)
        {
            case Role::settingsRoot:           return &fields.settingsRoot;
            case Role::settingsScale:          return &fields.settingsScale;
            case Role::settingsStyle:          return &fields.settingsStyle;
            case Role::suggestionRoot:         return &fields.suggestionRoot;
            case Role::suggestionScale:        return &fields.suggestionScale;
            case Role::suggestionConfidence:   return &fields.suggestionConfidence;
            case Role::averageCorrectionCents: return &fields.averageCorrectionCents;
            case Role::doNoHarmEvents:         return &fields.doNoHarmEvents;

            case Role::ignored:
            case Role::root:
            case Role::settings:
            case Role::suggestion:
            case Role::summary:
            case Role::compass:
            case Role::notes:
                break;
        }

        return nullptr;
    }

    // Start of the text, used only for the character offset of a problem.
    const char* const begin;
    const char* p;
    const char* const end;
    // One frame per open container; nesting depth grows this vector, not the call stack.
    std::vector<Frame> stack;
    Expect expect = Expect::keyOrEnd;
    // Role of the value about to be read, set from its key and reset to ignored for array
    // elements.
    Role valueRole = Role::ignored;
    // Scratch buffer reused for each key and each kept string value.
    std::string text;
    TraceContractReader::Fields fields;
};
} // namespace

// A null text is refused without touching problem; problem is written only when the parse failed
// on a malformed number.
std::optional<TraceContractReader::Fields> TraceContractReader::read (const char* text, std::size_t numBytes, Problem* problem)
{
    if (text == nullptr)
        return std::nullopt;

    Parser parser (text, numBytes);
    auto fields = parser.run();

    if (! fields && parser.problem && problem != nullptr)
        *problem = *parser.problem;

    return fields;
}
