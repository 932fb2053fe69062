/*
 * Tests the processor's saved state blob: a four-byte magic, a little-endian text length, one line
 * of UTF-8 XML with a PARAMETERS root, and a trailing zero byte. Blobs are built by hand through
 * blobFromText or HostileInputs::blob and passed to setStateInformation or to
 * ParameterStateBlob::read, which also reports acceptance. Results are judged by parameter values
 * and the tree's XML before and after. A refused blob must leave both untouched, and an accepted
 * one must save to a blob that reads back to the same values and bytes. Further tests cover exact
 * in-between normalised values kept in a normalisedValue attribute and the
 * StateDocument::maxTextBytes cap on read and saved text.
 */
#include "common/HostileInputs.h"
#include "common/StateTestProcessor.h"
#include "shared/StateDocument.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using BlobProcessor = StateTestProcessor;

// Builds a blob in the saved layout around any text. lengthAdjust makes the header claim more or
// fewer bytes than follow, e.g. 5000 for a length far past the data.
juce::MemoryBlock blobFromText (const std::string& utf8, int lengthAdjust = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    // The length covers the text only, not the trailing zero: a 50-byte text gives length 50 and a
    // 59-byte blob.
    out.writeInt ((int) utf8.size() + lengthAdjust);
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    // flush trims the external block to the bytes actually written, so the returned size is exact.
    out.flush();
    return block;
}

std::vector<float> values (BlobProcessor& p)
{
    return p.values();
}
} // namespace

TEST (ParameterStateBlob, RoundTripRestoresEveryValueAndHasTheDocumentedLayout)
{
    BlobProcessor source;
    source.set ("gain", -12.345f);
    source.set ("mix", 0.25f);
    source.set ("on", 1.0f);
    source.set ("mode", 2.0f);

    juce::MemoryBlock blob;
    // The block is prefilled with stale bytes so that, were they kept in front, the magic checks
    // below would read them.
    blob.append ("stale content that must be replaced", 35);
    source.getStateInformation (blob);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // Size minus 9 is the text length: 4 magic bytes, 4 length bytes and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // The text starts at byte 8 and runs to the zero terminator checked above.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) bytes + 8));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));
    EXPECT_FALSE (text.containsChar ('\n'));

    BlobProcessor target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (values (target), values (source));
    EXPECT_NEAR (target.plain ("gain"), -12.345f, 1e-4f);
}

TEST (ParameterStateBlob, MalformedBlobsChangeNothing)
{
    BlobProcessor reference;
    reference.set ("gain", -30.0f);
    reference.set ("mode", 1.0f);
    juce::MemoryBlock good;
    reference.getStateInformation (good);

    const std::string validXml = "<PARAMETERS><PARAM id=\"gain\" value=\"-3\"/></PARAMETERS>";

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    // Header only: a magic and a length but no text or terminator.
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    {
        auto wrongMagic = good;
        static_cast<char*> (wrongMagic.getData())[0] = 0x57;
        cases.push_back ({ "wrong magic", wrongMagic });
    }
    {
        auto zeroLength = good;
        // Bits 32 to 63 are bytes 4 to 7, the length field.
        zeroLength.setBitRange (32, 32, 0);
        cases.push_back ({ "length zero", zeroLength });
    }
    {
        auto negativeLength = good;
        // Only the top bit set, which as a signed int is the most negative length.
        negativeLength.setBitRange (32, 32, (int) 0x80000000u);
        cases.push_back ({ "negative length", negativeLength });
    }
    cases.push_back ({ "not xml", blobFromText ("this is not xml at all") });
    // A zero first byte ends the text before the XML starts.
    cases.push_back ({ "first byte zero", blobFromText (std::string (1, '\0') + validXml) });
    cases.push_back ({ "other root tag", blobFromText ("<STATE><PARAM id=\"gain\" value=\"-3\"/></STATE>") });

    std::string deep;
    // 100,000 unclosed <a> tags make 300,000 bytes of ever deeper nesting.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    cases.push_back ({ "absurdly deep nesting", blobFromText (deep) });

    for (auto& c : cases)
    {
        // Each case starts from a fresh processor holding the same non-default values, so any
        // change the blob makes shows.
        BlobProcessor p;
        p.set ("gain", -30.0f);
        p.set ("mode", 1.0f);
        const auto before = values (p);
        // The tree's XML is compared as well, so non-parameter properties must stay put too.
        const auto stateBefore = p.tree.copyState().toXmlString();

        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());

        EXPECT_EQ (values (p), before) << c.name;
        EXPECT_EQ (p.tree.copyState().toXmlString(), stateBefore) << c.name;
    }
}

TEST (ParameterStateBlob, ReadingRules)
{
    // Root tag compared without regard to case; length beyond the data is cut.
    {
        BlobProcessor p;
        // The root is lower-case and the header claims 5000 bytes more than are present. The text
        // is still read, and the tree keeps its own type name.
        auto blob = blobFromText ("<parameters><PARAM id=\"gain\" value=\"-6\"/></parameters>", 5000);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_NEAR (p.plain ("gain"), -6.0f, 1e-4f);
        EXPECT_EQ (p.tree.state.getType().toString(), "PARAMETERS");
    }

    // A missing child keeps the current value; a child without "value" takes the default;
    // an unknown child survives the next save.
    {
        BlobProcessor p;
        p.set ("mix", 0.9f);
        p.set ("gain", -20.0f);
        auto blob = blobFromText ("<PARAMETERS><PARAM id=\"gain\"/><PARAM id=\"ghost\" value=\"7\"/></PARAMETERS>");
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_NEAR (p.plain ("mix"), 0.9f, 1e-4f);
        // The gain child without a value resets gain from -20 to its default, which the
        // expectation puts at 0. Mix, absent from the blob, stays at 0.9.
        EXPECT_NEAR (p.plain ("gain"), 0.0f, 1e-4f);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        // The saved blob is parsed back to look for the unknown ghost child.
        auto xml = ParameterStateBlob::parse (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        bool ghostFound = false;
        for (auto* child : xml->getChildIterator())
            ghostFound |= child->getStringAttribute ("id") == "ghost";
        EXPECT_TRUE (ghostFound);
    }
}

TEST (ParameterStateBlob, NonFiniteOrNonNumericValuesKeepTheCurrentValue)
{
    // 1e999 overflows to infinity, and the empty string is no number. Each bad gain is skipped
    // while mix in the same blob still applies, so one bad value does not refuse the whole blob.
    for (const auto* bad : { "nan", "NaN", "inf", "-inf", "1e999", "abc", "" })
    {
        BlobProcessor p;
        p.set ("gain", -7.0f);
        const auto xml = std::string ("<PARAMETERS><PARAM id=\"gain\" value=\"") + bad
                         + "\"/><PARAM id=\"mix\" value=\"0.125\"/></PARAMETERS>";
        auto blob = blobFromText (xml);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_NEAR (p.plain ("gain"), -7.0f, 1e-4f) << bad;
        EXPECT_NEAR (p.plain ("mix"), 0.125f, 1e-4f) << bad;
        EXPECT_TRUE (std::isfinite (p.plain ("gain"))) << bad;
    }
}

//==============================================================================
// Blobs that once crashed a host, hung it or corrupted a restore: a refused
// one changes nothing; an accepted one leaves finite values in range, and
// what it restores saves and loads back to the same values and bytes.
TEST (ParameterStateBlob, HostileBlobsAreRefusedOrRestoreConsistently)
{
    for (const auto& input : HostileInputs::stateBlobs())
    {
        BlobProcessor p;
        p.set ("gain", -30.0f);
        p.set ("mode", 1.0f);
        const auto before = values (p);
        const auto stateBefore = p.tree.copyState().toXmlString();

        // read is called directly because it reports acceptance, which setStateInformation does
        // not.
        const auto accepted = ParameterStateBlob::read (p.tree, input.bytes.data(), (int) input.bytes.size());
        EXPECT_EQ (accepted, input.accepted) << input.name;

        if (! accepted)
        {
            EXPECT_EQ (values (p), before) << input.name;
            EXPECT_EQ (p.tree.copyState().toXmlString(), stateBefore) << input.name;
            continue;
        }

        // Every parameter must end finite and within its normalisable range, whatever the blob
        // held.
        for (const auto& id : BlobProcessor::ids())
        {
            const auto* parameter = p.tree.getParameter (id);
            const auto v = p.plain (id);
            EXPECT_TRUE (std::isfinite (v)) << input.name << " " << id;
            EXPECT_GE (v, parameter->getNormalisableRange().start) << input.name << " " << id;
            EXPECT_LE (v, parameter->getNormalisableRange().end) << input.name << " " << id;
        }

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        BlobProcessor reopened;
        // The saved form of an accepted blob must itself be accepted.
        ASSERT_TRUE (ParameterStateBlob::read (reopened.tree, saved.getData(), (int) saved.getSize())) << input.name;
        EXPECT_EQ (values (reopened), values (p)) << input.name;

        juce::MemoryBlock savedAgain;
        reopened.getStateInformation (savedAgain);
        // A second save that matches the first byte for byte shows the state settles after one
        // restore.
        EXPECT_EQ (savedAgain, saved) << input.name;
    }
}

TEST (ParameterStateBlob, WhatHostileBlobsRestore)
{
    // Restores one named hostile input into a processor with gain at -30, so a gain the input does
    // not set stays at -30.
    const auto restore = [] (const std::string& name)
    {
        for (const auto& input : HostileInputs::stateBlobs())
            if (input.name == name)
            {
                auto p = std::make_unique<BlobProcessor>();
                p->set ("gain", -30.0f);
                ParameterStateBlob::read (p->tree, input.bytes.data(), (int) input.bytes.size());
                return p;
            }

        // An unknown name fails the test but still returns a processor, so the caller's checks run
        // on defaults.
        ADD_FAILURE() << "no input " << name;
        return std::make_unique<BlobProcessor>();
    };

    // JUCE's binary form of an attribute is not applied: the rest restores.
    {
        const auto p = restore ("a base64 attribute whose size is -1");
        EXPECT_NEAR (p->plain ("gain"), -6.0f, 1e-4f);
        EXPECT_FALSE (p->tree.state.hasProperty ("x"));
        EXPECT_FALSE (p->tree.state.hasProperty ("base64:x"));
    }

    // Entities resolve, in one pass.
    {
        const auto p = restore ("an attribute of 80,000 entities");
        EXPECT_EQ (p->tree.state["note"].toString(), juce::String::repeatedString ("&", 80000));
        EXPECT_NEAR (p->plain ("mix"), 0.25f, 1e-4f);
    }

    // Only PARAM elements bind parameters, and the first for an ID counts.
    {
        const auto p = restore ("a non-parameter element with a parameter's id and value nan after the real one");
        EXPECT_NEAR (p->plain ("gain"), -6.0f, 1e-4f);
        // The child count stays 4, so the stray element is not added to the tree.
        EXPECT_EQ (p->tree.state.getNumChildren(), 4);
    }
    {
        const auto p = restore ("two PARAM elements for one id");
        EXPECT_NEAR (p->plain ("gain"), -6.0f, 1e-4f);
        // Likewise, the second PARAM for gain adds no child.
        EXPECT_EQ (p->tree.state.getNumChildren(), 4);
    }

    // A number beyond float range counts as absent: the current value stays.
    {
        const auto p = restore ("a value beyond float range");
        // Gain keeps the -30 set before reading, while mix from the same input still applies.
        EXPECT_NEAR (p->plain ("gain"), -30.0f, 1e-4f);
        EXPECT_NEAR (p->plain ("mix"), 0.75f, 1e-4f);
    }
}

TEST (ParameterStateBlob, AcceptedXmlForms)
{
    // What a person editing a saved state might write, and what a tree
    // writer produces for texts with control or non-ASCII characters.
    struct Case { const char* name; std::string xml; float mix; const char* note; };
    // Mix is written in three number forms, 0.125, 1e-1 and .5. Each note holds only what its
    // references decode to.
    const Case cases[] = {
        { "comments and white space", "<?xml version=\"1.0\"?>\n<!-- saved -->\n<PARAMETERS>\n  <!-- mix -->\n  "
                                      "<PARAM id='mix' value = '0.125' />\n</PARAMETERS>\n<!-- end -->\n", 0.125f, "" },
        { "character references", "<PARAMETERS note=\"&#10;&#x263a;&lt;&gt;&quot;&apos;\"><PARAM id=\"mix\" value=\"1e-1\"/></PARAMETERS>",
          0.1f, "\n\xe2\x98\xba<>\"'" },
        { "an end tag with space", "<PARAMETERS><PARAM id=\"mix\" value=\".5\"></PARAM ></PARAMETERS >", 0.5f, "" },
    };

    for (const auto& c : cases)
    {
        BlobProcessor p;
        const auto blob = HostileInputs::blob (c.xml);
        ASSERT_TRUE (ParameterStateBlob::read (p.tree, blob.data(), (int) blob.size())) << c.name;
        EXPECT_NEAR (p.plain ("mix"), c.mix, 1e-4f) << c.name;
        EXPECT_EQ (p.tree.state["note"].toString(), juce::String::fromUTF8 (c.note)) << c.name;

        // The writer's form of the same text reads back the same.
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        BlobProcessor reopened;
        ASSERT_TRUE (ParameterStateBlob::read (reopened.tree, saved.getData(), (int) saved.getSize())) << c.name;
        EXPECT_EQ (reopened.tree.state["note"].toString(), juce::String::fromUTF8 (c.note)) << c.name;
    }

    // Forms outside a saved state's are refused whole.
    for (const auto* xml : { "<PARAMETERS>text</PARAMETERS>", "<PARAMETERS a=\"&nbsp;\"/>", "<PARAMETERS a=\"&#0;\"/>",
                             "<PARAMETERS a=\"&#xD800;\"/>", "<PARAMETERS a=\"<\"/>", "<PARAMETERS a=b/>",
                             "<PARAMETERS></PARAM>", "<PARAMETERS/><PARAMETERS/>", "<PARAMETERS/>trailing",
                             "<PARAMETERS a=\"1\"b=\"2\"/>", "<PARAMETERS a=\"\x01\"/>", "<?xml-stylesheet?><PARAMETERS/>" })
    {
        BlobProcessor p;
        const auto blob = HostileInputs::blob (xml);
        // Refused cases cover text content, an unknown named entity, a null or surrogate
        // reference, and a raw '<'. They also cover an unquoted value, a mismatched end tag, two
        // roots, trailing text, attributes run together, a control character and a processing
        // instruction.
        EXPECT_FALSE (ParameterStateBlob::read (p.tree, blob.data(), (int) blob.size())) << xml;
    }

    // A blob larger than the largest text read is not looked at.
    BlobProcessor p;
    // 1 << 20 gives 1,048,576 'x' bytes in one attribute.
    const auto huge = HostileInputs::blob ("<PARAMETERS note=\"" + std::string ((1u << 20), 'x') + "\"/>");
    EXPECT_FALSE (ParameterStateBlob::read (p.tree, huge.data(), (int) huge.size()));
}

//==============================================================================
// A host may leave a switch at 0.76 or a choice between two items; the state
// keeps that exact normalised value, and a restore brings it back even when
// the parameter's plain value does not change.
TEST (ParameterStateBlob, InBetweenNormalisedValuesRestoreExactly)
{
    BlobProcessor p;
    auto* on = p.tree.getParameter ("on");
    auto* mix = p.tree.getParameter ("mix");

    // 0.762 puts the switch on, with plain value 1 as checked below.
    on->setValueNotifyingHost (0.762f);
    mix->setValueNotifyingHost (0.3f);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    // Another value of the same plain value: a restore must not leave it.
    on->setValueNotifyingHost (0.525f);
    mix->setValueNotifyingHost (0.9f);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (on->getValue(), 0.762f);
    EXPECT_EQ (mix->getValue(), 0.3f);
    EXPECT_EQ (p.plain ("on"), 1.0f);

    // Only the in-between value carries the extra attribute; the plain value
    // stays what every older reader reads.
    const auto xml = ParameterStateBlob::parse (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* onElement = xml->getChildByAttribute ("id", "on");
    ASSERT_NE (onElement, nullptr);
    EXPECT_EQ (onElement->getDoubleAttribute ("value"), 1.0);
    EXPECT_EQ ((float) onElement->getDoubleAttribute ("normalisedValue"), 0.762f);
    // Mix carries no normalisedValue; its value alone brings back 0.3.
    EXPECT_FALSE (xml->getChildByAttribute ("id", "mix")->hasAttribute ("normalisedValue"));
}

TEST (ParameterStateBlob, ASavedNormalisedValueCountsOnlyWithTheValueItBelongsTo)
{
    // States saved before the attribute existed, and attributes that do not
    // belong to their "value" (edited by hand, say): the value decides.
    struct Case { const char* name; const char* attributes; float expected; };
    // normalisedValue counts only when it snaps to the saved value. 0.6 snaps to on and 0.25 to
    // off, while 0.2 under value 1 snaps to off and is ignored. Without a value the parameter
    // takes its default, here 0.
    const Case cases[] = {
        { "a state without the attribute: on", R"(value="1")", 1.0f },
        { "a state without the attribute: off", R"(value="0")", 0.0f },
        { "in between, belonging to on", R"(value="1" normalisedValue="0.6")", 0.6f },
        { "in between, belonging to off", R"(value="0" normalisedValue="0.25")", 0.25f },
        { "belonging to the other value", R"(value="1" normalisedValue="0.2")", 1.0f },
        { "beyond 0..1", R"(value="1" normalisedValue="1.5")", 1.0f },
        { "not a number", R"(value="1" normalisedValue="nan")", 1.0f },
        { "without a value", R"(normalisedValue="0.9")", 0.0f },
    };

    for (const auto& c : cases)
    {
        BlobProcessor p;
        // The switch starts on the same side as the expected result but away from it, e.g. 0.51
        // before a case expecting 1.0, so a restore that left it in place fails.
        p.tree.getParameter ("on")->setValueNotifyingHost (c.expected >= 0.5f ? 0.51f : 0.49f);
        const auto blob = HostileInputs::blob (std::string ("<PARAMETERS><PARAM id=\"on\" ") + c.attributes + "/></PARAMETERS>");
        ASSERT_TRUE (ParameterStateBlob::read (p.tree, blob.data(), (int) blob.size())) << c.name;
        EXPECT_EQ (p.tree.getParameter ("on")->getValue(), c.expected) << c.name;
    }
}

// JUCE's writer escapes characters this reader takes as they are: a state
// of 215 KB could save to more than the reader accepts. What a state holds
// for no parameter is kept only as far as its saved form fits.
TEST (ParameterStateBlob, AcceptedStatesSaveToTextsTheReaderAccepts)
{
    const auto piece = [] (const char* s, int times) { return HostileInputs::repeated (s, times); };

    struct Case
    {
        const char* name;
        std::string xml;
        bool bigOneKept;
    };

    // Each root is left open with a big attribute and small="ok", and 215 * 1024 is 220,160
    // characters. Only the 100 KB row expects big to survive saving.
    const Case cases[] = {
        { "215 KB of '^' in a root attribute", "<PARAMETERS big=\"" + piece ("^", 215 * 1024) + "\" small=\"ok\">", false },
        { "backquotes", "<PARAMETERS big=\"" + piece ("`", 215 * 1024) + "\" small=\"ok\">", false },
        { "DEL characters", "<PARAMETERS big=\"" + piece ("\x7f", 180 * 1024) + "\" small=\"ok\">", false },
        { "double quotes inside single quotes", "<PARAMETERS big='" + piece ("\"", 180 * 1024) + "' small=\"ok\">", false },
        { "line breaks", "<PARAMETERS big=\"" + piece ("\n", 215 * 1024) + "\" small=\"ok\">", false },
        { "two-byte characters", "<PARAMETERS big=\"" + piece ("\xc3\xa9", 200 * 1024) + "\" small=\"ok\">", false },
        { "four-byte characters", "<PARAMETERS big=\"" + piece ("\xf0\x9f\x8e\xb5", 110 * 1024) + "\" small=\"ok\">", false },
        { "many children of unknown IDs", "<PARAMETERS small=\"ok\">" + piece ("<PARAM id=\"x^\" value=\"^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\"/>", 8000), false },
        { "100 KB of '^': fits", "<PARAMETERS big=\"" + piece ("^", 100 * 1024) + "\" small=\"ok\">", true },
    };

    for (const auto& c : cases)
    {
        auto xml = c.xml;

        // No row closes its root, so gain and mode children and the end tag are appended to each.
        if (xml.find ("</PARAMETERS>") == std::string::npos)
            xml += "<PARAM id=\"gain\" value=\"-6\"/><PARAM id=\"mode\" value=\"2\"/></PARAMETERS>";

        const auto blob = HostileInputs::blob (xml);
        // The input text must be within the read limit itself, or the case would test refusal
        // instead.
        ASSERT_LE (blob.size() - 9, StateDocument::maxTextBytes) << c.name;

        BlobProcessor p;
        ASSERT_TRUE (ParameterStateBlob::read (p.tree, blob.data(), (int) blob.size())) << c.name;

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        // The saved text must fit the same limit, which is why big is dropped from the other rows.
        EXPECT_LE (saved.getSize() - 9, StateDocument::maxTextBytes) << c.name;

        BlobProcessor reopened;
        ASSERT_TRUE (ParameterStateBlob::read (reopened.tree, saved.getData(), (int) saved.getSize())) << c.name;
        EXPECT_EQ (values (reopened), values (p)) << c.name;
        // small must survive in every row: only the oversized property goes.
        EXPECT_EQ (reopened.tree.state["small"].toString(), "ok") << c.name;
        EXPECT_EQ (reopened.tree.state.hasProperty ("big"), c.bigOneKept) << c.name;

        // This holds in every row, since none sets gain itself, so the appended gain and mode must
        // come back.
        if (c.xml.find ("<PARAM id=\"gain\"") == std::string::npos)
        {
            EXPECT_NEAR (reopened.plain ("gain"), -6.0f, 1e-4f) << c.name;
            EXPECT_EQ (reopened.plain ("mode"), 2.0f) << c.name;
        }
    }
}
