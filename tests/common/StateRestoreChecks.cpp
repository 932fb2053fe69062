/*
 * Runs state save and restore round trips on a processor and compares the normalised values of its
 * automatable parameters before and after. The helpers all walk the parameters in the same order,
 * so value vectors line up index by index. One check fills parameters from seeded random streams,
 * saves, scrambles and restores. The other inserts oversized root attributes into a saved state,
 * restores it into fresh processors, and checks what they save again.
 */
#include "common/StateRestoreChecks.h"

#include "common/HostileInputs.h"
#include "shared/ParameterStateBlob.h"
#include "shared/StateDocument.h"

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace StateRestoreChecks
{
namespace
{
// The bypass parameter and non-automatable parameters are left out, so they are neither randomised
// nor compared.
juce::Array<juce::AudioProcessorParameter*> automatableParameters (juce::AudioProcessor& processor)
{
    juce::Array<juce::AudioProcessorParameter*> result;

    for (auto* parameter : processor.getParameters())
        if (parameter->isAutomatable() && parameter != processor.getBypassParameter())
            result.add (parameter);

    return result;
}

void setRandomValues (juce::AudioProcessor& processor, juce::Random& random)
{
    for (auto* parameter : automatableParameters (processor))
        parameter->setValueNotifyingHost (random.nextFloat());
}

std::vector<float> normalisedValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : automatableParameters (processor))
        values.push_back (parameter->getValue());

    return values;
}

/** The first parameter whose value differs, described; empty when none does. */
std::string firstDifference (juce::AudioProcessor& processor, const std::vector<float>& expected, const std::vector<float>& actual)
{
    const auto parameters = automatableParameters (processor);

    // A count mismatch is reported before any per-index comparison, which would otherwise read
    // past the shorter vector.
    if (expected.size() != actual.size() || (int) expected.size() != parameters.size())
        return "the parameter count changed";

    for (size_t i = 0; i < expected.size(); ++i)
    {
        // Comparison is exact, with no tolerance: a restored value must equal the saved one bit
        // for bit.
        if (expected[i] != actual[i])
        {
            std::ostringstream out;
            // Nine significant digits are enough to print two floats that differ as different
            // numbers.
            out << std::setprecision (9) << "\"" << parameters[(int) i]->getName (64) << "\" saved at " << expected[i]
                << " reads back " << actual[i];
            return out.str();
        }
    }

    return {};
}

void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& state)
{
    processor.setStateInformation (state.getData(), (int) state.getSize());
}
} // namespace

testing::AssertionResult restoresExactNormalisedValues (juce::AudioProcessor& processor)
{
    for (const int seed : { 1, 3, 5 })
    {
        juce::Random random (seed);

        setRandomValues (processor, random);
        const auto saved = normalisedValues (processor);
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        // The same generator keeps running, so these values come from later in the stream and
        // differ from the saved ones.
        setRandomValues (processor, random);
        restore (processor, state);

        if (const auto difference = firstDifference (processor, saved, normalisedValues (processor)); ! difference.empty())
            return testing::AssertionFailure() << "seed " << seed << ": " << difference;
    }

    return testing::AssertionSuccess();
}

testing::AssertionResult savesStatesItAccepts (const MakeProcessor& make)
{
    auto source = make();
    juce::Random random (7);
    setRandomValues (*source, random);
    const auto values = normalisedValues (*source);

    juce::MemoryBlock original;
    source->getStateInformation (original);
    // The 4-byte magic and 4-byte length at the front and the terminating 0 byte at the end are
    // skipped, leaving only the XML text; this is the layout HostileInputs::blob builds.
    const std::string text (static_cast<const char*> (original.getData()) + 8, original.getSize() - 9);
    const auto root = text.find ("<PARAMETERS");

    if (root == std::string::npos)
        return testing::AssertionFailure() << "the saved state has no PARAMETERS root";

    struct Case
    {
        const char* name;
        size_t length;
        bool fits;
    };

    // Each '^' saves as five bytes, so 215 KB becomes 1,100,800 bytes of text, above the 1,048,576
    // bytes of 1 MiB, while 100 KB becomes 512,000 bytes and fits.
    for (const auto& c : { Case { "215 KB of '^'", 215 * 1024, false }, Case { "100 KB of '^'", 100 * 1024, true } })
    {
        auto xml = text;
        // Offset 11 is just past "<PARAMETERS", so both attributes go first on the root; the short
        // marker comes after the long note, which checks that dropping note keeps the attributes
        // that follow it.
        xml.insert (root + 11, " note=\"" + std::string (c.length, '^') + "\" marker=\"kept\"");
        const auto bytes = HostileInputs::blob (xml);

        auto restored = make();
        restored->setStateInformation (bytes.data(), (int) bytes.size());

        if (const auto difference = firstDifference (*restored, values, normalisedValues (*restored)); ! difference.empty())
            return testing::AssertionFailure() << c.name << ": the state was not restored: " << difference;

        juce::MemoryBlock saved;
        restored->getStateInformation (saved);

        // Nine is subtracted for the header and the terminator, leaving the text length that
        // maxTextBytes limits.
        if (saved.getSize() - 9 > StateDocument::maxTextBytes)
            return testing::AssertionFailure() << c.name << ": saves " << saved.getSize() - 9 << " bytes of text";

        const auto savedXml = ParameterStateBlob::parse (saved.getData(), (int) saved.getSize());

        if (savedXml == nullptr)
            return testing::AssertionFailure() << c.name << ": the reader refuses the saved state";

        // The long attribute must survive exactly when it fits, and the marker must survive in
        // both cases.
        if (savedXml->getStringAttribute ("marker") != "kept" || savedXml->hasAttribute ("note") != c.fits)
            return testing::AssertionFailure() << c.name << ": the saved state " << (c.fits ? "lost" : "kept") << " the long attribute"
                                               << (savedXml->getStringAttribute ("marker") != "kept" ? " and lost the short one" : "");

        // A fresh processor restores the saved state, which shows that the saved output round
        // trips to the original values.
        auto reopened = make();
        restore (*reopened, saved);

        if (const auto difference = firstDifference (*reopened, values, normalisedValues (*reopened)); ! difference.empty())
            return testing::AssertionFailure() << c.name << ": the saved state restores other values: " << difference;
    }

    return testing::AssertionSuccess();
}
} // namespace StateRestoreChecks
