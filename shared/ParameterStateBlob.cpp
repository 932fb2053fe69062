#include "shared/ParameterStateBlob.h"

#include "shared/StateDocument.h"
#include "shared/Utf8Text.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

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

//==============================================================================
// Sizes of the saved text. JUCE's writer escapes characters that the reader
// takes as they are ('^', '`', DEL, a '"' inside single quotes, a line break,
// every non-ASCII character as "&#N;"), so a state's saved form can be up to
// six times the size of the text it was read from.

/** Counts what is written to it and keeps nothing. */
class CountingStream final : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return count; }
    bool write (const void*, size_t numBytes) override
    {
        count += (juce::int64) numBytes;
        return true;
    }

private:
    juce::int64 count = 0;
};

std::size_t writtenSize (const juce::XmlElement& element, bool withHeader)
{
    CountingStream counter;
    auto format = juce::XmlElement::TextFormat().singleLine();

    if (! withHeader)
        format = format.withoutHeader();

    element.writeTo (counter, format);
    return (std::size_t) counter.getPosition();
}

/** Bytes that one attribute adds to its element's saved text. */
std::size_t attributeSize (const juce::Identifier& name, const juce::String& value)
{
    juce::XmlElement probe ("x");
    const auto bare = writtenSize (probe, false);
    probe.setAttribute (name, value);
    return writtenSize (probe, false) - bare;
}

/** What a restored state may make its saved text grow to, beyond the
    parameters' own elements: room kept for what a product sets after a
    restore (its own root properties, such as a newly loaded file's path or
    a new summary, and longer number texts). */
constexpr std::size_t reservedBytes = 64 * 1024;

//==============================================================================
constexpr const char* normalisedName = "normalisedValue";
const juce::Identifier normalisedProperty { normalisedName };

/** The normalised value a parameter restores to: the saved normalised value
    when there is one and it belongs to the saved plain value (so the two
    never disagree about what the product does); else that of the plain value. */
float restoredNormalisedValue (const juce::RangedAudioParameter& parameter, float plain, const std::string* saved)
{
    if (saved != nullptr)
        if (const auto number = plainNumber (*saved); number && *number >= 0.0 && *number <= 1.0)
            if (const auto normalised = (float) *number; parameter.convertFrom0to1 (normalised) == plain)
                return normalised;

    return parameter.convertTo0to1 (plain);
}

/** Which items, of the given sizes, fit within @p budget when the smallest
    are taken first (items of equal size in their order). */
std::vector<bool> fittingItems (const std::vector<std::size_t>& sizes, std::size_t budget)
{
    std::vector<std::size_t> order (sizes.size());

    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    std::stable_sort (order.begin(), order.end(), [&sizes] (std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
    std::vector<bool> fits (sizes.size(), false);

    for (const auto i : order)
    {
        if (sizes[i] > budget)
            break;

        budget -= sizes[i];
        fits[i] = true;
    }

    return fits;
}

/** A state to install, and the normalised value each parameter it names
    takes with it. */
struct Restore
{
    juce::ValueTree state;
    std::vector<std::pair<juce::RangedAudioParameter*, float>> normalised;
};

/** The state a restore applies: the root's attributes as properties, and one
    "PARAM" child per ID, taken from the first "PARAM" element that names it.
    Nothing else of the document reaches the tree: a parameter tree binds a
    parameter to any child carrying its ID, so a stray element must not
    stand in for a parameter. A known parameter whose saved value is not a
    plain finite number keeps its current value; one the document does not
    mention keeps its current value too, and one without a saved value
    takes its default. Each value is stored as the parameter will hold it.

    What the state carries for no parameter (root properties and children of
    unknown IDs) is kept within a budget of saved text, so that the state
    saves to a text the reader accepts again: items are admitted smallest
    first, and one that no longer fits is dropped whole. */
Restore restoreFrom (const StateDocument& document, juce::AudioProcessorValueTreeState& tree)
{
    Restore result { juce::ValueTree (tree.state.getType()), {} };
    const auto& root = document.elements.front();

    // Everything the document offers, in document order.
    struct Property
    {
        juce::Identifier name;
        juce::String value;
    };

    std::vector<Property> properties;

    for (const auto& a : root.attributes)
    {
        // JUCE reads such an attribute as binary data of a size the text
        // names, which a blob must not choose; no product saves one.
        if (a.name.rfind ("base64:", 0) == 0)
            continue;

        properties.push_back ({ juce::Identifier (toJuceString (a.name)), toJuceString (a.value) });
    }

    struct Child
    {
        juce::ValueTree tree;
        bool known;
    };

    std::vector<Child> children;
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
        auto* parameter = tree.getParameter (toJuceString (*id));

        if (parameter != nullptr)
        {
            // The tree holds the value the parameter will take (snapped to
            // its step and range), so what is saved next is what is in use.
            const auto number = value != nullptr ? plainNumber (*value) : std::optional<double> (parameter->convertFrom0to1 (parameter->getDefaultValue()));
            const auto plain = number ? legalPlainValue (*parameter, (float) *number) : currentPlainValue (*parameter);
            child.setProperty (valueProperty, (double) plain, nullptr);

            if (value == nullptr)
                result.normalised.emplace_back (parameter, parameter->getDefaultValue());
            else if (number)
                result.normalised.emplace_back (parameter, restoredNormalisedValue (*parameter, plain, element.attribute (normalisedName)));
        }
        else if (value != nullptr)
        {
            child.setProperty (valueProperty, toJuceString (*value), nullptr);
        }

        children.push_back ({ child, parameter != nullptr });
    }

    for (auto* parameter : treeParameters (tree))
    {
        if (seen.count (parameter->getParameterID().toStdString()) != 0)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, parameter->getParameterID(), nullptr);
        child.setProperty (valueProperty, (double) currentPlainValue (*parameter), nullptr);
        children.push_back ({ child, true });
    }

    // The budget: the largest text read, less the saved form of the
    // parameters' own elements and the room kept for the product.
    juce::XmlElement known (tree.state.getType().toString());
    std::vector<std::size_t> sizes;

    for (const auto& property : properties)
        sizes.push_back (attributeSize (property.name, property.value));

    for (const auto& child : children)
    {
        if (child.known)
            known.addChildElement (child.tree.createXml().release());
        else
            sizes.push_back (writtenSize (*child.tree.createXml(), false));
    }

    const auto fixed = writtenSize (known, true) + reservedBytes;
    const auto kept = fittingItems (sizes, fixed < StateDocument::maxTextBytes ? StateDocument::maxTextBytes - fixed : 0);

    for (std::size_t i = 0; i < properties.size(); ++i)
        if (kept[i])
            result.state.setProperty (properties[i].name, properties[i].value, nullptr);

    for (std::size_t i = 0, unknown = properties.size(); i < children.size(); ++i)
        if (children[i].known || kept[unknown++])
            result.state.appendChild (children[i].tree, nullptr);

    return result;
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
        auto state = tree.copyState();

        // Each parameter's plain value and, when it lies between two of the
        // plain value's steps (a host may set a switch to 0.76), its exact
        // normalised value, both from one reading of the parameter.
        for (auto child : state)
        {
            if (! child.hasType (paramType))
                continue;

            if (auto* parameter = tree.getParameter (child[idProperty].toString()))
            {
                const auto normalised = parameter->getValue();
                const auto plain = parameter->convertFrom0to1 (normalised);
                child.setProperty (valueProperty, (double) plain, nullptr);

                if (parameter->convertTo0to1 (plain) != normalised)
                    child.setProperty (normalisedProperty, (double) normalised, nullptr);
                else
                    child.removeProperty (normalisedProperty, nullptr);
            }
        }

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

        const auto restore = restoreFrom (*document, tree);
        tree.replaceState (restore.state);

        // The tree re-binds plain values, and leaves a parameter alone when
        // its plain value does not change: a switch a host left at 0.52
        // would stay there when the state says 0.76. Each parameter takes
        // the exact normalised value the state holds for it.
        for (const auto& [parameter, normalised] : restore.normalised)
            if (parameter->getValue() != normalised)
                parameter->setValueNotifyingHost (normalised);

        return true;
    }
    catch (...)
    {
        return false;
    }
}
} // namespace ParameterStateBlob
