#include "common/HostileInputs.h"
#include "common/StateTestProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using BlobProcessor = StateTestProcessor;

juce::MemoryBlock blobFromText (const std::string& utf8, int lengthAdjust = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) utf8.size() + lengthAdjust);
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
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
    blob.append ("stale content that must be replaced", 35);
    source.getStateInformation (blob);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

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
    cases.push_back ({ "eight bytes", juce::MemoryBlock (good.getData(), 8) });
    {
        auto wrongMagic = good;
        static_cast<char*> (wrongMagic.getData())[0] = 0x57;
        cases.push_back ({ "wrong magic", wrongMagic });
    }
    {
        auto zeroLength = good;
        zeroLength.setBitRange (32, 32, 0);
        cases.push_back ({ "length zero", zeroLength });
    }
    {
        auto negativeLength = good;
        negativeLength.setBitRange (32, 32, (int) 0x80000000u);
        cases.push_back ({ "negative length", negativeLength });
    }
    cases.push_back ({ "not xml", blobFromText ("this is not xml at all") });
    cases.push_back ({ "first byte zero", blobFromText (std::string (1, '\0') + validXml) });
    cases.push_back ({ "other root tag", blobFromText ("<STATE><PARAM id=\"gain\" value=\"-3\"/></STATE>") });

    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    cases.push_back ({ "absurdly deep nesting", blobFromText (deep) });

    for (auto& c : cases)
    {
        BlobProcessor p;
        p.set ("gain", -30.0f);
        p.set ("mode", 1.0f);
        const auto before = values (p);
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
        EXPECT_NEAR (p.plain ("gain"), 0.0f, 1e-4f);

        juce::MemoryBlock saved;
        p.getStateInformation (saved);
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

        const auto accepted = ParameterStateBlob::read (p.tree, input.bytes.data(), (int) input.bytes.size());
        EXPECT_EQ (accepted, input.accepted) << input.name;

        if (! accepted)
        {
            EXPECT_EQ (values (p), before) << input.name;
            EXPECT_EQ (p.tree.copyState().toXmlString(), stateBefore) << input.name;
            continue;
        }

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
        ASSERT_TRUE (ParameterStateBlob::read (reopened.tree, saved.getData(), (int) saved.getSize())) << input.name;
        EXPECT_EQ (values (reopened), values (p)) << input.name;

        juce::MemoryBlock savedAgain;
        reopened.getStateInformation (savedAgain);
        EXPECT_EQ (savedAgain, saved) << input.name;
    }
}

TEST (ParameterStateBlob, WhatHostileBlobsRestore)
{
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
        EXPECT_EQ (p->tree.state.getNumChildren(), 4);
    }
    {
        const auto p = restore ("two PARAM elements for one id");
        EXPECT_NEAR (p->plain ("gain"), -6.0f, 1e-4f);
        EXPECT_EQ (p->tree.state.getNumChildren(), 4);
    }

    // A number beyond float range counts as absent: the current value stays.
    {
        const auto p = restore ("a value beyond float range");
        EXPECT_NEAR (p->plain ("gain"), -30.0f, 1e-4f);
        EXPECT_NEAR (p->plain ("mix"), 0.75f, 1e-4f);
    }
}

TEST (ParameterStateBlob, AcceptedXmlForms)
{
    // What a person editing a saved state might write, and what a tree
    // writer produces for texts with control or non-ASCII characters.
    struct Case { const char* name; std::string xml; float mix; const char* note; };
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
        EXPECT_FALSE (ParameterStateBlob::read (p.tree, blob.data(), (int) blob.size())) << xml;
    }

    // A blob larger than the largest text read is not looked at.
    BlobProcessor p;
    const auto huge = HostileInputs::blob ("<PARAMETERS note=\"" + std::string ((1u << 20), 'x') + "\"/>");
    EXPECT_FALSE (ParameterStateBlob::read (p.tree, huge.data(), (int) huge.size()));
}
