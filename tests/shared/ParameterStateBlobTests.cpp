#include "shared/FloatParam.h"
#include "shared/ParameterStateBlob.h"
#include "shared/SuiteAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class BlobProcessor : public kelvora::SuiteAudioProcessor
{
public:
    BlobProcessor()
        : SuiteAudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true), {}),
          tree (*this, nullptr, "PARAMETERS", layout())
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (kelvora::floatParam ("gain", "Gain", -60.0f, 6.0f, 0.0f, "dB"));
        l.add (kelvora::floatParam ("mix", "Mix", 0.0f, 1.0f, 0.5f, {}));
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", false));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                             juce::StringArray { "A", "B", "C" }, 0));
        return l;
    }

    float plain (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float value)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    const juce::String getName() const override { return "Blob"; }
    void prepareToPlay (double, int) override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation (juce::MemoryBlock& block) override { ParameterStateBlob::write (tree, block); }
    void setStateInformation (const void* data, int size) override { ParameterStateBlob::read (tree, data, size); }

    juce::AudioProcessorValueTreeState tree;
};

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
    return { p.plain ("gain"), p.plain ("mix"), p.plain ("on"), p.plain ("mode") };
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
