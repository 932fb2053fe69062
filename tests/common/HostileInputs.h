#pragma once

// Saved states and trace texts that once crashed, hung or corrupted a
// product. Each is a regression case of the blob and trace import tests and a
// seed of the state fuzzer. The states name the parameters of
// StateTestProcessor ("gain", "mix", "on", "mode").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HostileInputs
{
/** A state blob around @p xml: magic "VC2!", the length field (the text's
    length plus @p lengthAdjust), the text and the terminating 0 byte. */
inline std::string blob (std::string_view xml, std::int64_t lengthAdjust = 0)
{
    const auto length = (std::uint32_t) ((std::int64_t) xml.size() + lengthAdjust);
    std::string bytes { 'V', 'C', '2', '!' };

    for (int shift = 0; shift < 32; shift += 8)
        bytes += (char) ((length >> shift) & 0xff);

    bytes.append (xml);
    bytes += '\0';
    return bytes;
}

inline std::string repeated (std::string_view piece, int times)
{
    std::string s;
    s.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        s.append (piece);

    return s;
}

struct Input
{
    std::string name;
    std::string bytes;
    bool accepted;  ///< a blob the restore applies, or a trace the import takes
};

/** State blobs; "accepted" ones restore (what they hold is checked by the
    tests), the others must change nothing. */
inline std::vector<Input> stateBlobs()
{
    const auto deep = repeated ("<a>", 100000);
    const auto closers = repeated ("</a>", 100000);

    return {
        { "a base64 attribute whose size is -1",
          blob (R"(<PARAMETERS base64:x="-1.AAAA"><PARAM id="gain" value="-6"/></PARAMETERS>)"), true },
        { "a processing instruction followed by text",
          blob ("<PARAMETERS><?p?>y</PARAMETERS>"), false },
        { "deep nesting behind a comment",
          blob ("<PARAMETERS><!--" + closers + "-->" + deep), false },
        { "deep nesting behind CDATA",
          blob ("<PARAMETERS><![CDATA[" + closers + "]]>" + deep), false },
        { "deep nesting behind a processing instruction",
          blob ("<PARAMETERS><?p " + closers + "?>" + deep), false },
        { "deep nesting behind a stray quote",
          blob ("<PARAMETERS><a x='1' '>" + deep), false },
        { "deep nesting",
          blob ("<PARAMETERS>" + deep), false },
        { "invalid UTF-8 in a value",
          blob ("<PARAMETERS a=\"\xc3\x28\"/>"), false },
        { "UTF-8 cut at the end of the text",
          blob ("<PARAMETERS><PARAM id=\"gain\" value=\"-6\"/></PARAMETERS>\xe2\x82"), false },
        { "UTF-8 cut by a length field shorter than the text",
          blob ("<PARAMETERS a=\"\xe2\x82\xac\"/>", -5), false },
        { "an unterminated character reference at the end",
          blob ("<PARAMETERS a=\"&#12"), false },
        { "an attribute of 80,000 entities",
          blob ("<PARAMETERS note=\"" + repeated ("&amp;", 80000) + "\"><PARAM id=\"mix\" value=\"0.25\"/></PARAMETERS>"), true },
        { "a non-parameter element with a parameter's id and value nan after the real one",
          blob (R"(<PARAMETERS><PARAM id="gain" value="-6"/><X id="gain" value="nan"/></PARAMETERS>)"), true },
        { "duplicate value attributes",
          blob (R"(<PARAMETERS><PARAM id="gain" value="-6" value="nan"/></PARAMETERS>)"), false },
        { "duplicate id attributes",
          blob (R"(<PARAMETERS><PARAM id="gain" id="mix" value="0.9"/></PARAMETERS>)"), false },
        { "two PARAM elements for one id",
          blob (R"(<PARAMETERS><PARAM id="gain" value="-6"/><PARAM id="gain" value="-12"/></PARAMETERS>)"), true },
        { "a DOCTYPE with an entity",
          blob (R"(<!DOCTYPE p [<!ENTITY e "x">]><PARAMETERS a="&e;"/>)"), false },
        { "a value beyond float range",
          blob (R"(<PARAMETERS><PARAM id="gain" value="1e39"/><PARAM id="mix" value="0.75"/></PARAMETERS>)"), true },
    };
}

/** Trace contract texts for the trace import ("accepted": it succeeds). */
inline std::vector<Input> traceTexts()
{
    return {
        { "a backslash followed by a cut multi-byte character",
          "{\"a\":\"\\\xe2\x82", false },
        { "deep nesting behind invalid UTF-8",
          "{\"a\":\"\\\xc3\"," + repeated ("[", 100000), false },
        { "a hundred thousand levels, well formed",
          "{\"settings\":{\"root\":\"G\"},\"x\":" + repeated ("[", 100000) + repeated ("]", 100000) + "}", true },
        { "brackets inside a string with escapes",
          "{\"n\":\"\\u00e9\\\"" + repeated ("[", 70) + "\",\"settings\":{\"root\":\"B\"}}", true },
        { "a style text of 40,000 spaces",
          "{\"settings\":{\"style\":\"hard" + std::string (40000, ' ') + "tune\"}}", true },
        { "integers beyond 64 bits",
          R"({"key_suggestion":{"confidence":123456789012345678901234567890,"root":99999999999999999999999},)"
          R"("summary":{"do_no_harm_events":-99999999999999999999,"avg_abs_correction_cents":18446744073709551616}})", true },
        { "a number beyond double range",
          R"({"key_suggestion":{"confidence":1e999},"summary":{"avg_abs_correction_cents":-1e999}})", true },
    };
}
} // namespace HostileInputs
