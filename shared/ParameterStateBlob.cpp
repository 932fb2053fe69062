#include "shared/ParameterStateBlob.h"

#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace
{
constexpr juce::uint32 blobMagic = 0x21324356;

// Magic, length field and the terminating 0 byte around the text.
constexpr std::size_t blobOverheadBytes = 9;

const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

/** The blob's XML text: checked for size, magic and length, cut at its
    first 0 byte, and well-formed UTF-8. Nothing when any check fails. */
std::optional<std::string_view> blobText (const void* data, int sizeInBytes)
{
    // Size first: nothing larger than the biggest text read is looked at.
    if (data == nullptr || sizeInBytes <= 8 || (std::size_t) sizeInBytes > StateDocument::maxTextBytes + blobOverheadBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != blobMagic)
        return std::nullopt;

    const auto declaredLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength < 1)
        return std::nullopt;

    const auto available = (std::size_t) sizeInBytes - 8;
    auto length = std::min ((std::size_t) (juce::uint32) declaredLength, available);

    // The text ends at its terminating 0 byte, or earlier at any 0 byte.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = (std::size_t) (zero - (bytes + 8));

    if (length == 0 || ! kelvora::Utf8Text::isWellFormed (bytes + 8, length))
        return std::nullopt;

    return std::string_view (bytes + 8, length);
}

std::optional<StateDocument> readDocument (const void* data, int sizeInBytes)
{
    if (const auto text = blobText (data, sizeInBytes))
        return StateDocument::read (text->data(), text->size());

    return std::nullopt;
}

juce::String toJuceString (const std::string& utf8)
{
    return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
}

/** A saved value as a number: plain decimal notation only (what a tree
    writes), finite and within float range. Anything else counts as absent. */
std::optional<double> plainNumber (const std::string& text)
{
    const auto digitsFrom = [&text] (std::size_t k)
    {
        while (k < text.size() && text[k] >= '0' && text[k] <= '9')
            ++k;
        return k;
    };

    const std::size_t start = ! text.empty() && text[0] == '-' ? 1 : 0;
    const auto integerEnd = digitsFrom (start);
    auto digits = integerEnd - start;
    auto end = integerEnd;

    if (end < text.size() && text[end] == '.')
    {
        const auto fractionEnd = digitsFrom (end + 1);
        digits += fractionEnd - end - 1;
        end = fractionEnd;
    }

    if (digits == 0)
        return std::nullopt;

    if (end < text.size() && (text[end] == 'e' || text[end] == 'E'))
    {
        auto k = end + 1;

        if (k < text.size() && (text[k] == '-' || text[k] == '+'))
            ++k;

        end = digitsFrom (k);

        if (end == k)
            return std::nullopt;
    }

    double value = 0.0;
    const auto [ptr, error] = std::from_chars (text.data(), text.data() + text.size(), value);

    if (end != text.size() || error != std::errc() || ptr != text.data() + text.size() || ! std::isfinite (value)
        || std::abs (value) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return value;
}

float currentPlainValue (const juce::RangedAudioParameter& parameter)
{
    return parameter.convertFrom0to1 (parameter.getValue());
}

/** The plain value a parameter takes when set to @p plain. */
float legalPlainValue (const juce::RangedAudioParameter& parameter, float plain)
{
    return parameter.convertFrom0to1 (parameter.convertTo0to1 (plain));
}

/** The parameters that @p tree manages, in the processor's order. */
juce::Array<juce::RangedAudioParameter*> treeParameters (juce::AudioProcessorValueTreeState& tree)
{
    juce::Array<juce::RangedAudioParameter*> result;

    for (auto* parameter : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (tree.getParameter (ranged->getParameterID()) == ranged)
                result.add (ranged);

    return result;
}

/** The state a restore applies: the root's attributes as properties, and one
    "PARAM" child per ID, taken from the first "PARAM" element that names it.
    Nothing else of the document reaches the tree: a parameter tree binds a
    parameter to any child carrying its ID, so a stray element must not
    stand in for a parameter. A known parameter whose saved value is not a
    plain finite number keeps its current value; one the document does not
    mention keeps its current value too, and one without a saved value
    takes its default. Each value is stored as the parameter will hold it. */
juce::ValueTree stateFrom (const StateDocument& document, juce::AudioProcessorValueTreeState& tree)
{
    juce::ValueTree state (tree.state.getType());
    const auto& root = document.elements.front();

    for (const auto& a : root.attributes)
    {
        // JUCE reads such an attribute as binary data of a size the text
        // names, which a blob must not choose; no product saves one.
        if (a.name.rfind ("base64:", 0) == 0)
            continue;

        state.setProperty (juce::Identifier (toJuceString (a.name)), toJuceString (a.value), nullptr);
    }

    std::unordered_set<std::string> seen;

    for (const auto& element : document.elements)
    {
        if (element.parent != 0 || element.tag != "PARAM")
            continue;

        const auto* id = element.attribute ("id");

        if (id == nullptr || id->empty() || ! seen.insert (*id).second)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, toJuceString (*id), nullptr);

        const auto* value = element.attribute ("value");

        if (auto* parameter = tree.getParameter (toJuceString (*id)))
        {
            // The tree holds the value the parameter will take (snapped to
            // its step and range), so what is saved next is what is in use.
            const auto number = value != nullptr ? plainNumber (*value) : std::optional<double> (parameter->convertFrom0to1 (parameter->getDefaultValue()));
            const auto plain = number ? legalPlainValue (*parameter, (float) *number) : currentPlainValue (*parameter);
            child.setProperty (valueProperty, (double) plain, nullptr);
        }
        else if (value != nullptr)
        {
            child.setProperty (valueProperty, toJuceString (*value), nullptr);
        }

        state.appendChild (child, nullptr);
    }

    for (auto* parameter : treeParameters (tree))
    {
        if (seen.count (parameter->getParameterID().toStdString()) != 0)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, parameter->getParameterID(), nullptr);
        child.setProperty (valueProperty, (double) currentPlainValue (*parameter), nullptr);
        state.appendChild (child, nullptr);
    }

    return state;
}
} // namespace

namespace ParameterStateBlob
{
void write (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination)
{
    try
    {
        // copyState flushes every parameter's current value into the tree
        // under the tree's lock before copying it.
        const auto state = tree.copyState();

        if (auto xml = state.createXml())
            juce::AudioProcessor::copyXmlToBinary (*xml, destination);
    }
    catch (...)
    {
        // Only memory exhaustion gets here: an empty state restores nothing.
        destination.reset();
    }
}

std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes)
{
    try
    {
        if (const auto document = readDocument (data, sizeInBytes))
            return document->toXml();
    }
    catch (...)
    {
    }

    return {};
}

bool read (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    // A host calls this with whatever its project holds: nothing may escape.
    try
    {
        const auto document = readDocument (data, sizeInBytes);

        // The tag is compared without regard to case (JUCE's hasTagName
        // would assert in debug builds when only the case differs).
        if (! document || ! toJuceString (document->elements.front().tag).equalsIgnoreCase (tree.state.getType().toString()))
            return false;

        tree.replaceState (stateFrom (*document, tree));
        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace ParameterStateBlob
