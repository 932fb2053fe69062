#include "shared/ParameterStateBlob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr juce::uint32 blobMagic = 0x21324356;

// A parameter tree is two levels deep; JUCE's XML parser recurses once per
// level, so a hostile blob nested thousands deep would exhaust the stack.
constexpr int maxElementDepth = 64;

bool nestingStaysShallow (const char* text, size_t length)
{
    int depth = 0;
    bool inTag = false;
    char quote = 0;

    for (size_t i = 0; i < length; ++i)
    {
        const auto c = text[i];

        if (inTag)
        {
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                inTag = false;

                if (i > 0 && text[i - 1] == '/')
                    --depth;
            }

            continue;
        }

        if (c != '<' || i + 1 >= length)
            continue;

        const auto next = text[i + 1];

        if (next == '/')
            --depth;
        else if (next == '?' || next == '!')
            continue;
        else if (++depth > maxElementDepth)
            return false;

        inTag = true;
    }

    return true;
}

bool isFiniteNumber (const juce::String& text)
{
    const auto trimmed = text.trim().toStdString();

    if (trimmed.empty())
        return false;

    char* end = nullptr;
    const auto value = std::strtod (trimmed.c_str(), &end);
    return end == trimmed.c_str() + trimmed.size() && std::isfinite (value);
}

float currentPlainValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

void dropNonFiniteValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& tree)
{
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
    {
        if (! child->hasAttribute ("value") || isFiniteNumber (child->getStringAttribute ("value")))
            continue;

        if (auto* parameter = tree.getParameter (child->getStringAttribute ("id")))
            child->setAttribute ("value", (double) currentPlainValue (*parameter));
        else
            child->removeAttribute ("value");
    }
}
// JUCE's tree would give a parameter without a "PARAM" child its default
// value; a blob that does not mention a parameter leaves it as it is.
void keepUnmentionedParameters (juce::XmlElement& root, juce::AudioProcessorValueTreeState& tree)
{
    for (auto* parameter : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || tree.getParameter (ranged->getParameterID()) != ranged)
            continue;

        const auto& id = ranged->getParameterID();
        bool mentioned = false;

        for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
                mentioned = true;

        if (! mentioned)
        {
            auto* child = root.createNewChildElement ("PARAM");
            child->setAttribute ("id", id);
            child->setAttribute ("value", (double) currentPlainValue (*ranged));
        }
    }
}
} // namespace

namespace ParameterStateBlob
{
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination)
{
    // copyState flushes every parameter's current value into the tree under
    // the tree's lock before copying it.
    const auto state = tree.copyState();

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != blobMagic)
        return {};

    const auto declaredLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength < 1)
        return {};

    const auto available = (size_t) sizeInBytes - 8;
    auto length = std::min ((size_t) (juce::uint32) declaredLength, available);

    // The text ends at its terminating zero byte, or earlier at any zero byte.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (size_t) (zero - (bytes + 8));

    if (length == 0 || ! nestingStaysShallow (bytes + 8, length))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) length));
}

bool read (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    auto xml = parse (data, sizeInBytes);

    // JUCE's hasTagName ignores case too, but asserts in debug builds when
    // only the case differs.
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (tree.state.getType().toString()))
        return false;

    // Keep the tree's own type when the blob spells it in another case.
    xml->setTagName (tree.state.getType().toString());
    dropNonFiniteValues (*xml, tree);
    keepUnmentionedParameters (*xml, tree);
    tree.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}
} // namespace ParameterStateBlob
