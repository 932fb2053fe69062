/*
 * Checks JsonTextWriter on three fronts: its number text, its one-line output of a juce::var tree
 * with object keys in insertion order, and writeFile. The output uses ", " and ": " separators,
 * leaves multibyte UTF-8 as it is, and escapes control characters. For writeFile it checks that
 * missing parent folders are created, that a second write replaces the file, and that failures
 * come back as results. Parsing the output again with juce::JSON::parse checks that the escaped
 * strings decode back to the originals.
 */
#include "services/io/JsonTextWriter.h"

#include <gtest/gtest.h>

#include <limits>

TEST (JsonTextWriter, NumbersInFixedNotationWithAtMostFifteenDecimals)
{
    struct Row
    {
        double value;
        const char* text;
    };

    // The rows show fixed notation and never an exponent: 2e17 is written out in full digits,
    // while 1e-20 rounds to "0" within fifteen decimals. Negative zero is written without its
    // sign. NaN and infinity, which JSON cannot hold, become null.
    const Row rows[] = {
        { 88200.0, "88200" },
        { 0.0, "0" },
        { -0.0, "0" },
        { 0.25, "0.25" },
        { -1.5, "-1.5" },
        { 1.0 / 3.0, "0.333333333333333" },
        { 1.0e-20, "0" },
        { 123456789012.5, "123456789012.5" },
        { 2.0e17, "200000000000000000" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (JsonTextWriter::numberText (row.value), row.text) << row.value;
}

TEST (JsonTextWriter, OneLineInInsertionOrderWithReadableUtf8)
{
    juce::DynamicObject::Ptr inner (new juce::DynamicObject());
    inner->setProperty ("zeta", 1);
    // 2^40 does not fit in 32 bits, so this checks that a 64-bit integer is written with every
    // digit (1099511627776).
    inner->setProperty ("alpha", juce::var (juce::int64 (1) << 40));

    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    root->setProperty ("schema", "KelvoraTalviren.test");
    root->setProperty ("name", juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb5"));
    root->setProperty ("control", juce::String ("a\"b\\c\n\t") + juce::String::charToString (7));
    root->setProperty ("list", juce::Array<juce::var> { true, false, juce::var(), 0.5 });
    root->setProperty ("inner", inner.get());

    const auto text = JsonTextWriter::toText (juce::var (root.get()));
    const auto expected = juce::String::fromUTF8 (
        "{\"schema\": \"KelvoraTalviren.test\", \"name\": \"Caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x8e\xb5\", "
        "\"control\": \"a\\\"b\\\\c\\u000a\\u0009\\u0007\", \"list\": [true, false, null, 0.5], "
        "\"inner\": {\"zeta\": 1, \"alpha\": 1099511627776}}");
    // "zeta" comes before "alpha" in the expected text, which shows keys keep their insertion
    // order instead of being sorted.
    EXPECT_EQ (text, expected);

    // JUCE's own parser reads it back as the same data.
    const auto parsed = juce::JSON::parse (text);
    // The decoded strings are compared with the originals, which checks both the UTF-8 text and
    // the escapes.
    EXPECT_EQ (parsed["name"].toString(), root->getProperty ("name").toString());
    EXPECT_EQ (parsed["control"].toString(), root->getProperty ("control").toString());
}

TEST (JsonTextWriter, WritesFilesAndReportsFailures)
{
    // The temporary file name is used as a folder that does not exist yet, so writeFile has to
    // create both it and "nested".
    const auto folder = juce::File::createTempFile ("json-writer");
    const auto file = folder.getChildFile ("nested").getChildFile ("doc.json");
    juce::DynamicObject::Ptr doc (new juce::DynamicObject());
    doc->setProperty ("a", 1);

    ASSERT_TRUE (JsonTextWriter::writeFile (file, juce::var (doc.get())));
    EXPECT_EQ (file.loadFileAsString(), "{\"a\": 1}");

    // A second write replaces the contents rather than appending.
    doc->setProperty ("a", 2);
    ASSERT_TRUE (JsonTextWriter::writeFile (file, juce::var (doc.get())));
    EXPECT_EQ (file.loadFileAsString(), "{\"a\": 2}");

    // Nothing is left beside it: the temporary file became the document.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A default juce::File has no path, and writing to it must fail.
    EXPECT_FALSE (JsonTextWriter::writeFile (juce::File(), juce::var (doc.get())));

    // A document whose name is taken by a folder is not written, and the folder stays.
    const auto taken = folder.getChildFile ("taken.json");
    ASSERT_TRUE (taken.getChildFile ("keep").create().wasOk());
    const auto refused = JsonTextWriter::writeFile (taken, juce::var (doc.get()));
    EXPECT_TRUE (refused.failed());
    // The error message names the file it could not write.
    EXPECT_TRUE (refused.getErrorMessage().contains ("taken.json")) << refused.getErrorMessage();
    EXPECT_TRUE (taken.getChildFile ("keep").existsAsFile());

    // A parent that is a regular file cannot become a folder.
    const auto blocker = folder.getChildFile ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    EXPECT_FALSE (JsonTextWriter::writeFile (blocker.getChildFile ("doc.json"), juce::var (doc.get())));

    // Removes everything these checks created under the temporary folder.
    folder.deleteRecursively();
}
