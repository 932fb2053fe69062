/*
 * Exercises applyTraceContractJson, which reads a JSON trace, writes keyRoot, scale, style and
 * traceConfidence, and rebuilds lastTraceSummary. An accepted text writes all four, falling back
 * to A, minor, modern and 0 for fields that are absent or unrecognised. The summary repeats the
 * raw texts and numbers as read, cut to a length. A refused text writes no parameter and leaves a
 * summary starting "Trace import failed:" with a reason. The tests walk name normalisation,
 * precedence of settings over key_suggestion, number reading, size, depth and UTF-8 limits,
 * hostile values and gesture reporting to the host.
 */
#include "auto-pitch/PluginProcessor.h"
#include "common/HostileInputs.h"

#include <gtest/gtest.h>

namespace
{
// Same helpers as in the processor tests: plain reads the raw atomic in plain units, and setPlain
// writes through the parameter's range.
float plain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

void setPlain (KelvoraAutoPitchAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Literals here hold UTF-8 bytes; fromUTF8 keeps multi-byte characters whole, where String's plain
// char constructor expects ASCII.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// What {} imports to: the default key and style, with every number zero; confidence prints with
// three decimals and correction with two.
const juce::String emptyObjectSummary =
    "Trace loaded: A minor, style modern, key confidence 0.000, avg correction 0.00 cents, "
    "Do No Harm events 0, compass notes 0";

// One expected import: the plain parameter values afterwards and the summary.
struct ImportCase
{
    const char* name;
    juce::String json;
    int keyRoot, scale, style;
    float confidence;
    juce::String summary; // the whole summary, or its start when it ends in "*"
};

void expectImport (const ImportCase& c)
{
    KelvoraAutoPitchAudioProcessor p;
    // Start away from every value the import may write, so each write shows.
    setPlain (p, "keyRoot", 5.0f);
    setPlain (p, "scale", 2.0f);
    setPlain (p, "style", 0.0f);
    setPlain (p, "traceConfidence", 0.5f);

    // Every case passed here must import successfully; failures are checked in their own tests.
    EXPECT_TRUE (p.applyTraceContractJson (c.json)) << c.name;
    EXPECT_FLOAT_EQ (plain (p, "keyRoot"), (float) c.keyRoot) << c.name;
    EXPECT_FLOAT_EQ (plain (p, "scale"), (float) c.scale) << c.name;
    EXPECT_FLOAT_EQ (plain (p, "style"), (float) c.style) << c.name;
    EXPECT_NEAR (plain (p, "traceConfidence"), c.confidence, 1e-6f) << c.name;

    if (c.summary.endsWithChar ('*'))
        EXPECT_TRUE (p.lastTraceSummary.startsWith (c.summary.dropLastCharacters (1))) << c.name << ": " << p.lastTraceSummary;
    else
        EXPECT_EQ (p.lastTraceSummary, c.summary) << c.name;
}

// Builds a trace that sets only settings.root; utf8 is needed because some root cases hold
// non-ASCII bytes.
juce::String withRoot (const char* root)
{
    return R"({"settings":{"root":")" + utf8 (root) + R"("}})";
}

// Builds a trace that sets only settings.style; every style case is ASCII.
juce::String withStyle (const char* style)
{
    return R"({"settings":{"style":")" + juce::String (style) + R"("}})";
}
} // namespace

TEST (TraceImport, EmptyObjectSucceedsWithTheDefaults)
{
    // Whitespace around the object is allowed. Both texts move the start values 5, 2, 0 and 0.5 to
    // A, minor, modern and 0, so absent fields are written as defaults, not skipped.
    expectImport ({ "{}", "{}", 9, 1, 1, 0.0f, emptyObjectSummary });
    expectImport ({ "whitespace around {}", " \n\t{ } \n", 9, 1, 1, 0.0f, emptyObjectSummary });
}

TEST (TraceImport, FullTraceIsSummarisedAsRead)
{
    // schema and frames go unread. The settings root maps to 1 and overrides the suggested F;
    // Major with a trailing space maps to 0, Hard_Tune to 2, and the suggestion's 0.875 sets the
    // confidence.
    const auto json = utf8 (R"({
        "schema": "trace.v3", "frames": [1, 2, 3],
        "settings": { "root": " D♭ ", "scale": "Major ", "style": "Hard_Tune" },
        "key_suggestion": { "root": "F", "scale": "minor", "confidence": 0.875 },
        "summary": { "avg_abs_correction_cents": 12.5, "do_no_harm_events": 4 },
        "pitch_compass": { "notes": [ {"n": "C"}, {"n": "E"}, {"n": "G"} ] }
    })");

    // The summary keeps the texts exactly, padding and case included, prints 12.5 as 12.50 and
    // gives the three compass notes as a count.
    expectImport ({ "full trace", json, 1, 0, 2, 0.875f,
                    utf8 ("Trace loaded:  D♭  Major , style Hard_Tune, key confidence 0.875, avg correction 12.50 cents, "
                          "Do No Harm events 4, compass notes 3") });
}

TEST (TraceImport, KeyRootNormalisation)
{
    struct Case { const char* root; int index; };
    // Roots are trimmed and matched without regard to case, with # or b after the letter.
    // Spellings such as Cb, E#, Fb and B# are not mapped and fall back to 9, as are H, an empty
    // text and D minor.
    const Case cases[] = {
        { "C", 0 }, { "c#", 1 }, { "db", 1 }, { " Db ", 1 }, { "  D\xe2\x99\xad ", 1 }, { "C\xe2\x99\xaf", 1 },
        { "Eb", 3 }, { "Gb", 6 }, { "ab", 8 }, { "B\xe2\x99\xad", 10 }, { "bb", 10 }, { "B", 11 },
        { "Cb", 9 }, { "E#", 9 }, { "Fb", 9 }, { "B#", 9 }, { "H", 9 }, { "", 9 }, { "D minor", 9 },
    };

    for (const auto& c : cases)
        expectImport ({ c.root, withRoot (c.root), c.index, 1, 1, 0.0f, "Trace loaded: " + utf8 (c.root) + " minor*" });
}

TEST (TraceImport, SettingsWinOverTheSuggestionWhichWinsOverDefaults)
{
    // Settings are read field by field: its root D wins, while the missing scale comes from the
    // suggestion, major, giving 2 and 0.
    expectImport ({ "settings root D, suggestion F",
                    R"({"settings":{"root":"D"},"key_suggestion":{"root":"F","scale":"major"}})",
                    2, 0, 1, 0.0f, "Trace loaded: D major, style modern*" });
    expectImport ({ "suggestion only", R"({"key_suggestion":{"root":"E","scale":"chromatic"}})",
                    4, 2, 1, 0.0f, "Trace loaded: E chromatic, style modern*" });
    // A settings value that is not an object is ignored whole, so the suggested root G, 7, applies
    // with the default minor.
    expectImport ({ "settings as a string", R"({"settings":"D major","key_suggestion":{"root":"G"}})",
                    7, 1, 1, 0.0f, "Trace loaded: G minor, style modern*" });
    expectImport ({ "settings as an array", R"({"settings":["D"],"key_suggestion":{"root":"G"}})",
                    7, 1, 1, 0.0f, "Trace loaded: G minor, style modern*" });
}

TEST (TraceImport, ScaleAndStyleNormalisation)
{
    // An unknown scale such as dorian falls back to minor but still appears in the summary as
    // written.
    expectImport ({ "Major with a trailing space", R"({"settings":{"scale":"Major "}})", 9, 0, 1, 0.0f, "Trace loaded: A Major , style*" });
    expectImport ({ "dorian", R"({"settings":{"scale":"dorian"}})", 9, 1, 1, 0.0f, "Trace loaded: A dorian, style*" });
    // Scale matching trims and ignores case, so " CHROMATIC" maps to 2.
    expectImport ({ "CHROMATIC", R"({"settings":{"scale":" CHROMATIC"}})", 9, 2, 1, 0.0f, "*" });

    struct Case { const char* style; int index; };
    // Spellings of hard and hard tune with any case or separator map to 2, and natural and natural
    // pop to 0. The rest, including tight, loose and an empty text, take the default modern, 1.
    const Case cases[] = {
        { "Hard_Tune", 2 }, { "hard tune", 2 }, { "hard", 2 }, { "HARD-TUNE", 2 },
        { "Natural Pop", 0 }, { "natural", 0 }, { "natural_pop", 0 },
        { "TIGHT", 1 }, { "modern tight", 1 }, { "Modern", 1 }, { "loose", 1 }, { "", 1 },
    };

    for (const auto& c : cases)
        expectImport ({ c.style, withStyle (c.style), 9, 1, c.index, 0.0f,
                        "Trace loaded: A minor, style " + juce::String (c.style) + ", key*" });
}

TEST (TraceImport, NumbersAreReadUnclampedButConfidenceIsClamped)
{
    // The confidence parameter is clamped to 0 to 1, so 1.7 sets 1 and -0.2 sets 0, while the
    // summary prints the number as read; a numeric string counts as a number.
    expectImport ({ "confidence 1.7", R"({"key_suggestion":{"confidence":1.7}})", 9, 1, 1, 1.0f,
                    "Trace loaded: A minor, style modern, key confidence 1.700, avg*" });
    expectImport ({ "confidence -0.2", R"({"key_suggestion":{"confidence":-0.2}})", 9, 1, 1, 0.0f,
                    "Trace loaded: A minor, style modern, key confidence -0.200, avg*" });
    expectImport ({ "numeric string", R"({"key_suggestion":{"confidence":"0.25"}})", 9, 1, 1, 0.25f,
                    "Trace loaded: A minor, style modern, key confidence 0.250, avg*" });

    struct Case { const char* json; const char* tail; };
    // Event counts drop their fraction toward zero, 3.9 to 3 and -2.5 to -2. The compass count is
    // the length of pitch_compass.notes only when pitch_compass is an object and notes an array,
    // else 0.
    const Case cases[] = {
        { R"({"summary":{"do_no_harm_events":3.9}})", "Do No Harm events 3, compass notes 0" },
        { R"({"summary":{"do_no_harm_events":-2.5}})", "Do No Harm events -2, compass notes 0" },
        { R"({"summary":{"do_no_harm_events":"12"}})", "Do No Harm events 12, compass notes 0" },
        { R"({"summary":{"avg_abs_correction_cents":-3.14159}})", "avg correction -3.14 cents, Do No Harm events 0, compass notes 0" },
        { R"({"pitch_compass":{"notes":[1,2,3,4,5,6,7]}})", "compass notes 7" },
        { R"({"pitch_compass":{"notes":{"a":1}}})", "compass notes 0" },
        { R"({"pitch_compass":{"notes":7}})", "compass notes 0" },
        { R"({"pitch_compass":[{"notes":[1]}]})", "compass notes 0" },
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        EXPECT_TRUE (p.applyTraceContractJson (c.json)) << c.json;
        EXPECT_TRUE (p.lastTraceSummary.endsWith (c.tail)) << c.json << " -> " << p.lastTraceSummary;
    }
}

TEST (TraceImport, NotAnObjectFailsAndWritesNothing)
{
    // Every text whose root is not a JSON object fails with the same reason: another JSON type, an
    // empty text, non-JSON, an object cut off mid-way or one with a single-quoted key.
    const juce::String cases[] = { "[]", "42", "", "not json", "\"text\"", "[{\"settings\":{\"root\":\"D\"}}]",
                                   "{\"settings\":", "{'settings': {}}", "null" };

    for (const auto& json : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        // keyRoot and traceConfidence are moved off their defaults so any write would show; scale
        // and style must stay at their defaults, 1.
        setPlain (p, "keyRoot", 4.0f);
        setPlain (p, "traceConfidence", 0.3f);

        EXPECT_FALSE (p.applyTraceContractJson (json)) << json;
        EXPECT_EQ (p.lastTraceSummary, "Trace import failed: JSON root is not an object") << json;
        EXPECT_FLOAT_EQ (plain (p, "keyRoot"), 4.0f) << json;
        EXPECT_FLOAT_EQ (plain (p, "scale"), 1.0f) << json;
        EXPECT_FLOAT_EQ (plain (p, "style"), 1.0f) << json;
        EXPECT_NEAR (plain (p, "traceConfidence"), 0.3f, 1e-6f) << json;
    }
}

// A value that starts like a number but is not one is named as such, with
// where it starts (in characters from the start of the text), instead of
// being blamed on the root.
TEST (TraceImport, AMalformedNumberIsNamedWithItsOffset)
{
    struct Case { const char* json; int offset; };
    // Offsets count characters from the very start of the text to where the bad number begins. In
    // {"a":-.5} the minus sits at 5; in the summary case the point follows 32 characters. For 2e+
    // in the array, 8 points at the 2, the number's start, not at the plus.
    const Case cases[] = {
        { R"({"a":-.5})", 5 },                                   // a minus not followed by a digit
        { R"({"a":-})", 5 },
        { R"({"a":- x})", 5 },
        { R"({"summary":{"do_no_harm_events":.5}})", 32 },       // no digit before the point
        { R"({"a":+1})", 5 },
        { R"({"key_suggestion":{"confidence":1e}})", 32 },       // an exponent without digits
        { R"({"a":[1,2e+]})", 8 },
        { R"({"a":1.2.3})", 5 },                                 // run on into more of a number
        { R"({"a":12ab})", 5 },
        { "  {\"a\":\n -.5}", 9 },                               // white space counts
        { "{\"\xc3\xa9\xe2\x99\xad\":-.5}", 6 },                 // characters, not bytes
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        setPlain (p, "keyRoot", 4.0f);
        setPlain (p, "traceConfidence", 0.3f);

        EXPECT_FALSE (p.applyTraceContractJson (utf8 (c.json))) << c.json;
        EXPECT_EQ (p.lastTraceSummary, "Trace import failed: not a number at offset " + juce::String (c.offset)) << c.json;
        EXPECT_FLOAT_EQ (plain (p, "keyRoot"), 4.0f) << c.json;
        EXPECT_NEAR (plain (p, "traceConfidence"), 0.3f, 1e-6f) << c.json;
    }

    // A root that is no object stays that failure, number or not.
    for (const auto* json : { "-.5", "42", "{\"a\":tru}" })
    {
        KelvoraAutoPitchAudioProcessor p;
        EXPECT_FALSE (p.applyTraceContractJson (json)) << json;
        EXPECT_EQ (p.lastTraceSummary, "Trace import failed: JSON root is not an object") << json;
    }
}

TEST (TraceImport, AnyDepthParsesAndOversizedOrMalformedTextIsRefused)
{
    // deep repeats a piece to build nesting. padded fills a small trace with trailing spaces to an
    // exact byte count, so the size limit can be hit to the byte.
    const auto deep = [] (int levels, const char* piece) { return juce::String::repeatedString (piece, levels); };
    const auto padded = [] (size_t bytes)
    {
        const juce::String body = R"({"settings":{"root":"E"}})";
        return body + juce::String::repeatedString (" ", (int) (bytes - (size_t) body.getNumBytesAsUTF8()));
    };

    // The reader keeps no stack per level: deep but well-formed texts import,
    // unterminated ones fail like any other text that does not parse.
    expectImport ({ "a million levels under an ignored key",
                    R"({"settings":{"root":"G"},"x":)" + deep (500000, "[") + deep (500000, "]") + "}",
                    7, 1, 1, 0.0f, "Trace loaded: G minor*" });
    // A hundred thousand nested objects under key a are skipped and the settings after them are
    // still read, so reading resumes at the right level.
    expectImport ({ "deep objects under a key, then the settings",
                    R"({"a":)" + deep (100000, R"({"a":)") + "1" + deep (100000, "}") + R"(,"settings":{"root":"D"}})",
                    2, 1, 1, 0.0f, "Trace loaded: D minor*" });
    // Brackets and an escaped quote inside a string do not count as nesting; the root B maps to
    // 11.
    expectImport ({ "brackets and escaped quotes inside strings",
                    R"({"note":"\"[[[)" + deep (500, "[") + R"(","settings":{"root":"B"}})",
                    11, 1, 1, 0.0f, "Trace loaded: B minor*" });
    // The limit is inclusive: exactly 1,048,576 bytes import, padding and all.
    expectImport ({ "exactly 1 MB", padded (1u << 20), 4, 1, 1, 0.0f, "Trace loaded: E minor*" });

    struct Case { const char* name; juce::String json; const char* failure; };
    // Unbalanced nesting is refused as a non-object root, one byte past 1,048,576 is refused for
    // size, and the case named as an encoded surrogate is refused as invalid UTF-8.
    const Case cases[] = {
        { "a million open brackets", deep (1000000, "["), "JSON root is not an object" },
        { "unterminated deep objects", "{\"a\":" + deep (200000, "{\"a\":"), "JSON root is not an object" },
        { "one byte over 1 MB", padded ((1u << 20) + 1), "JSON text is larger than 1 MB" },
        { "a surrogate encoded in UTF-8", juce::String (juce::CharPointer_UTF8 ("{\"settings\":{\"root\":\"\xed\xa0\x80\"}}")),
          "text is not valid UTF-8" },
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        // keyRoot at 4 shows that a refused text writes no parameter.
        setPlain (p, "keyRoot", 4.0f);

        EXPECT_FALSE (p.applyTraceContractJson (c.json)) << c.name;
        EXPECT_EQ (p.lastTraceSummary, "Trace import failed: " + juce::String (c.failure)) << c.name;
        EXPECT_FLOAT_EQ (plain (p, "keyRoot"), 4.0f) << c.name;
    }
}

TEST (TraceImport, HostileTextsOfThePast)
{
    // The hostile cases are built once and shared by both loops below; each carries its bytes, a
    // name and whether it should be accepted.
    static const auto inputs = HostileInputs::traceTexts();

    for (const auto& input : inputs)
    {
        // The bytes exactly as given, invalid sequences included.
        const juce::String json (juce::CharPointer_UTF8 (input.bytes.c_str()));
        // The String must hold the bytes unchanged, so the verdict below comes from the importer's
        // own UTF-8 check and not from a conversion here.
        ASSERT_EQ (std::string (json.toRawUTF8()), input.bytes) << input.name;

        KelvoraAutoPitchAudioProcessor p;
        setPlain (p, "keyRoot", 4.0f);
        EXPECT_EQ (p.applyTraceContractJson (json), input.accepted) << input.name;

        // Every refused hostile text must fail on UTF-8 and nothing else, with keyRoot untouched.
        if (! input.accepted)
        {
            EXPECT_EQ (p.lastTraceSummary, "Trace import failed: text is not valid UTF-8") << input.name;
            EXPECT_FLOAT_EQ (plain (p, "keyRoot"), 4.0f) << input.name;
        }
    }

    // Imports the named case and returns its summary, or an empty text when no case has that name,
    // which fails every comparison below.
    const auto summaryOf = [] (const std::string& name)
    {
        for (const auto& input : inputs)
            if (input.name == name)
            {
                KelvoraAutoPitchAudioProcessor p;
                p.applyTraceContractJson (juce::String::fromUTF8 (input.bytes.data(), (int) input.bytes.size()));
                return p.lastTraceSummary;
            }

        return juce::String();
    };

    // Numbers JUCE's parser would overflow count as absent.
    EXPECT_EQ (summaryOf ("integers beyond 64 bits"), emptyObjectSummary);
    EXPECT_EQ (summaryOf ("a number beyond double range"), emptyObjectSummary);
    // The style text keeps its run of spaces in the summary instead of being trimmed there.
    EXPECT_TRUE (summaryOf ("a style text of 40,000 spaces").startsWith ("Trace loaded: A minor, style hard    "));
    EXPECT_TRUE (summaryOf ("a hundred thousand levels, well formed").startsWith ("Trace loaded: G minor"));
}

TEST (TraceImport, JsonFormsReadAsJuceReadsThem)
{
    struct Case { const char* name; const char* json; int keyRoot; const char* summary; };
    // Stars mark open ends: stars at both ends ask for a substring, a leading star for a suffix,
    // and a trailing star for a prefix. A backslash before j is dropped, so ma\jor reads as major.
    // Repeated settings keys keep only the last, so the root falls back to A. "- 007" reads as -7,
    // and 900719925474099 prints exactly with two decimals.
    const Case cases[] = {
        { "single-quoted values, escapes", R"({"settings":{"root":'\u0044\u266d', "scale":"ma\jor"}})", 1, "Trace loaded: D\xe2\x99\xad major*" },
        { "a surrogate pair", R"({"settings":{"style":"\ud83c\udfb5"}})", 9, "Trace loaded: A minor, style \xf0\x9f\x8e\xb5, key*" },
        { "a lone surrogate", R"({"settings":{"style":"\ud83c"}})", 9, "Trace loaded: A minor, style \xef\xbf\xbd, key*" },
        { "trailing commas and text after the root", R"({"settings":{"root":"E",},"x":[1,2,],} and more)", 4, "Trace loaded: E minor*" },
        { "the last of repeated keys", R"({"settings":{"root":"E"},"settings":{"scale":"major"}})", 9, "Trace loaded: A major*" },
        { "a minus with space, leading zeros", R"({"summary":{"do_no_harm_events":- 007}})", 9, "*Do No Harm events -7, compass notes 0" },
        { "big integers stay exact", R"({"summary":{"avg_abs_correction_cents":900719925474099}})", 9, "*avg correction 900719925474099.00 cents*" },
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        ASSERT_TRUE (p.applyTraceContractJson (utf8 (c.json))) << c.name << ": " << p.lastTraceSummary;
        EXPECT_FLOAT_EQ (plain (p, "keyRoot"), (float) c.keyRoot) << c.name;

        const auto expected = utf8 (c.summary);

        // The final branch drops one trailing character, so every prefix pattern in the table ends
        // with a star.
        if (expected.startsWithChar ('*') && expected.endsWithChar ('*'))
            EXPECT_TRUE (p.lastTraceSummary.contains (expected.substring (1, expected.length() - 1))) << c.name << ": " << p.lastTraceSummary;
        else if (expected.startsWithChar ('*'))
            EXPECT_TRUE (p.lastTraceSummary.endsWith (expected.substring (1))) << c.name << ": " << p.lastTraceSummary;
        else
            EXPECT_TRUE (p.lastTraceSummary.startsWith (expected.dropLastCharacters (1))) << c.name << ": " << p.lastTraceSummary;
    }

    // What JUCE's parser refuses stays refused.
    for (const auto* json : { R"({'a':1})", R"({"":1})", R"({"a" 1})", R"({"a":1 "b":2})", R"({"a":"\u12"})",
                              R"({"a":"\u0000"})", R"({"a":tru})", R"({"a":1.2.3})", R"({"a":[,]})", R"({,})" })
    {
        KelvoraAutoPitchAudioProcessor p;
        EXPECT_FALSE (p.applyTraceContractJson (json)) << json;
    }
}

// In the first case all three settings texts are objects or arrays, so each counts as absent and
// falls to the suggested root E, 4, or the defaults. In the next, 5 and true become the texts 5
// and 1, which name no note or style, so the defaults stay while the summary shows them.
TEST (TraceImport, HostileValuesNeverReachAParameterOrTheSummaryRaw)
{
    // Objects and arrays where a text belongs count as absent.
    expectImport ({ "object as root text", R"({"settings":{"root":{"x":1},"scale":[1,2],"style":{}},"key_suggestion":{"root":"E"}})",
                    4, 1, 1, 0.0f, "Trace loaded: E minor, style modern, key*" });

    // A number or flag where a text belongs is read as text, JUCE's way; null as an empty text.
    expectImport ({ "number as root text", R"({"settings":{"root":5,"style":true}})", 9, 1, 1, 0.0f,
                    "Trace loaded: 5 minor, style 1, key*" });
    // A null root is an empty text that still counts as present: it blocks the suggested D, so
    // keyRoot stays 9 and nothing precedes minor in the summary.
    expectImport ({ "null root text", R"({"settings":{"root":null},"key_suggestion":{"root":"D"}})", 9, 1, 1, 0.0f,
                    "Trace loaded:  minor, style modern, key*" });

    // Numbers that are not finite, or too large to print, count as absent.
    struct Case { const char* json; float confidence; const char* summaryTail; };
    // An absent number leaves its field at the default, so confidence drops from 0.5 to 0. Event
    // counts must fit a 32-bit int once their fraction is dropped: 2147483647.9 gives 2147483647,
    // while -2147483649 reads as 0. 1e300 counts as absent, yet -999999999999999 prints in full.
    const Case cases[] = {
        { R"({"key_suggestion":{"confidence":"nan"}})", 0.0f, "key confidence 0.000, avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"key_suggestion":{"confidence":"-inf"}})", 0.0f, "key confidence 0.000, avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"key_suggestion":{"confidence":1e400}})", 0.0f, "key confidence 0.000, avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"key_suggestion":{"confidence":1e300}})", 0.0f, "key confidence 0.000, avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"key_suggestion":{"confidence":{"v":1}}})", 0.0f, "key confidence 0.000, avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"summary":{"avg_abs_correction_cents":"inf","do_no_harm_events":1e300}})", 0.0f, "avg correction 0.00 cents, Do No Harm events 0, compass notes 0" },
        { R"({"summary":{"do_no_harm_events":"nan"}})", 0.0f, "Do No Harm events 0, compass notes 0" },
        { R"({"summary":{"do_no_harm_events":2147483647.9}})", 0.0f, "Do No Harm events 2147483647, compass notes 0" },
        { R"({"summary":{"do_no_harm_events":-2147483649}})", 0.0f, "Do No Harm events 0, compass notes 0" },
        { R"({"summary":{"avg_abs_correction_cents":-999999999999999}})", 0.0f, "avg correction -999999999999999.00 cents, Do No Harm events 0, compass notes 0" },
    };

    for (const auto& c : cases)
    {
        KelvoraAutoPitchAudioProcessor p;
        setPlain (p, "traceConfidence", 0.5f);
        EXPECT_TRUE (p.applyTraceContractJson (c.json)) << c.json;
        EXPECT_FLOAT_EQ (plain (p, "traceConfidence"), c.confidence) << c.json;
        EXPECT_TRUE (p.lastTraceSummary.endsWith (c.summaryTail)) << c.json << " -> " << p.lastTraceSummary;
    }
}

TEST (TraceImport, LongTextsAreCutInTheSummary)
{
    // 200,000 characters of root and 60 of style both exceed the cut, which keeps 48 characters
    // followed by an ellipsis.
    const auto longRoot = juce::String::repeatedString ("x", 200000);
    const auto longStyle = juce::String::repeatedString ("ab", 30);
    KelvoraAutoPitchAudioProcessor p;

    ASSERT_TRUE (p.applyTraceContractJson (R"({"settings":{"root":")" + longRoot + R"(","style":")" + longStyle
                                           + R"("},"key_suggestion":{"confidence":0.5}})"));

    const auto ellipsis = utf8 ("…");
    // The long root names no note, so keyRoot stays at 9.
    EXPECT_FLOAT_EQ (plain (p, "keyRoot"), 9.0f);
    EXPECT_TRUE (p.lastTraceSummary.startsWith ("Trace loaded: " + longRoot.substring (0, 48) + ellipsis + " minor, style "
                                                + longStyle.substring (0, 48) + ellipsis + ", key confidence 0.500"))
        << p.lastTraceSummary;
    // With both texts cut, the whole summary stays under 300 characters.
    EXPECT_LT (p.lastTraceSummary.length(), 300);
}

TEST (TraceImport, WritesFourParametersEachAsOneGesture)
{
    // Records each host notification as text, in order, so the exact sequence of gestures can be
    // compared.
    struct GestureLog : juce::AudioProcessorListener
    {
        juce::StringArray events;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.add ("set " + juce::String (index)); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
    };

    KelvoraAutoPitchAudioProcessor p;
    GestureLog log;
    p.addListener (&log);
    // A successful import followed by a failing one: the failure must add no events.
    p.applyTraceContractJson (R"({"settings":{"root":"G","scale":"major","style":"hard"},"key_suggestion":{"confidence":0.4}})");
    p.applyTraceContractJson ("not json");
    p.removeListener (&log);

    // keyRoot, scale, style, traceConfidence (index 8); amount, speed, guardrail and gains untouched.
    EXPECT_EQ (log.events, (juce::StringArray { "begin 0", "set 0", "end 0", "begin 1", "set 1", "end 1",
                                                "begin 2", "set 2", "end 2", "begin 8", "set 8", "end 8" }));
    // amount and doNoHarm keep their defaults, 0.82 and 1, because the import writes only the four
    // trace parameters.
    EXPECT_FLOAT_EQ (plain (p, "amount"), 0.82f);
    EXPECT_FLOAT_EQ (plain (p, "doNoHarm"), 1.0f);
}
