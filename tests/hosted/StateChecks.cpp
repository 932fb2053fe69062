/*
 * Saved-state checks of a hosted plug-in. One is a round trip comparing parameter texts and state
 * bytes after restores and after garbage input; the other compares exact normalised values at
 * three fixed seeds. Both prepare a HostedRun at 48000 Hz with 256-sample blocks and process a
 * block after changing parameters so the change reaches the processor. Garbage is fed both raw and
 * inside a host-style wrapper built from XML.
 */
#include "hosted/StateChecks.h"

#include "hosted/HostedCheckSupport.h"
#include "hosted/HostedRun.h"

#include <cmath>
#include <iomanip>
#include <vector>

namespace kelvora::hosted
{
namespace
{
// Parameters compared by the text the plug-in shows for them (what a user
// sees); checkStateRestoration compares the exact normalised values.
juce::StringArray parameterTexts (juce::AudioPluginInstance& instance)
{
    juce::StringArray texts;

    // Each entry reads "name = text", with the name and the text each limited to 64 characters, in
    // the order the parameters are returned.
    for (auto* parameter : detail::automatableParameters (instance, false))
        texts.add (parameter->getName (64) + " = " + parameter->getText (parameter->getValue(), 64));

    return texts;
}

juce::String describeDifference (const juce::StringArray& expected, const juce::StringArray& actual)
{
    // An empty result means no difference. A change in count is reported before any text, and only
    // the first differing entry is named, actual before expected.
    if (expected.size() != actual.size())
        return "the parameter count changed";

    for (int i = 0; i < expected.size(); ++i)
        if (expected[i] != actual[i])
            return "\"" + actual[i] + "\" instead of \"" + expected[i] + "\"";

    return {};
}

// A host's state wrapper around raw component state, so garbage reaches the
// plug-in's own state reader instead of being refused by the host.
juce::MemoryBlock wrapComponentState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    // The raw bytes travel as Base64 text under an IComponent child; empty input gives an empty
    // text element.
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (state, wrapped);
    return wrapped;
}

std::vector<juce::MemoryBlock> garbageStates (juce::Random& random)
{
    std::vector<juce::MemoryBlock> states;

    // These are random blocks of 0, 1, 8, 9, 64 and 1000 bytes drawn from the caller's generator.
    // Together with the two crafted blocks below they make eight states.
    for (const int size : { 0, 1, 8, 9, 64, 1000 })
    {
        juce::MemoryBlock block ((size_t) size);

        for (int i = 0; i < size; ++i)
            static_cast<juce::uint8*> (block.getData())[i] = (juce::uint8) random.nextInt (256);

        states.push_back (block);
    }

    // The JUCE binary-XML magic followed by a length far beyond the data and noise.
    juce::MemoryBlock truncated;
    truncated.append ("VC2!", 4);
    const juce::uint8 hugeLength[] = { 0xff, 0xff, 0xff, 0x7f };
    truncated.append (hugeLength, 4);
    // These 22 bytes are an opening tag cut off in the middle of an attribute, so the text never
    // closes.
    truncated.append ("<PARAMETERS><PARAM id=", 22);
    states.push_back (truncated);

    // Well-formed XML with a root the product does not know.
    juce::MemoryBlock wrongRoot;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING_ELSE"), wrongRoot);
    states.push_back (wrongRoot);

    return states;
}
} // namespace

testing::AssertionResult checkStateRoundTrip (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 256);

    // The plug-in hears of parameter changes with the next processed block.
    const auto randomiseAndProcess = [&run]
    {
        // With withBypass false, the bypass keeps its value, and a fraction of 1.0 changes every
        // other automatable parameter.
        run.randomiseParameters (1.0f, false);
        run.processBlock (256, {}, true);
    };

    randomiseAndProcess();

    // The first state is restored once and then saved again, so the reference bytes come from a
    // state that has itself been through a restore.
    juce::MemoryBlock first;
    instance.getStateInformation (first);
    instance.setStateInformation (first.getData(), (int) first.getSize());
    run.processBlock (256, {}, true);

    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    const auto savedTexts = parameterTexts (instance);

    // Each of the three rounds randomises the parameters, restores the reference, processes a
    // block, and then requires the same texts and the same bytes on saving again.
    for (int round = 0; round < 3; ++round)
    {
        randomiseAndProcess();
        instance.setStateInformation (saved.getData(), (int) saved.getSize());
        run.processBlock (256, {}, true);

        if (const auto difference = describeDifference (savedTexts, parameterTexts (instance)); difference.isNotEmpty())
            return testing::AssertionFailure() << "after restoring a saved state, " << difference.toStdString();

        juce::MemoryBlock again;
        instance.getStateInformation (again);

        // The comparison is byte for byte: any difference in the saved form fails, even when every
        // parameter text matches.
        if (again != saved)
            return testing::AssertionFailure() << "a restored state saves to different bytes";
    }

    // Garbage, handed to the host and, wrapped, to the plug-in's own reader,
    // changes nothing.
    for (const auto& garbage : garbageStates (run.random))
    {
        // Each garbage block is tried as it is and wrapped, 16 restores in all. The texts must
        // still match savedTexts, which held after the last round restored the reference.
        for (const auto& blob : { garbage, wrapComponentState (garbage) })
        {
            instance.setStateInformation (blob.getData(), (int) blob.getSize());
            run.processBlock (256, {}, true);

            if (const auto difference = describeDifference (savedTexts, parameterTexts (instance)); difference.isNotEmpty())
                return testing::AssertionFailure() << "garbage state of " << garbage.getSize()
                                                   << " bytes changed something: " << difference.toStdString();
        }
    }

    run.release();
    return detail::runResult (run, "state round trip");
}

testing::AssertionResult checkStateRestoration (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 256);
    // The parameters are fetched once, so index i in parameters and in saved refer to the same
    // parameter for every seed.
    const auto parameters = detail::automatableParameters (instance, false);

    for (const int seed : { 1, 3, 5 })
    {
        // A fresh generator is built for each seed, separate from run.random, so the values at
        // seeds 1, 3 and 5 do not depend on earlier processing.
        juce::Random random (seed);

        // Values reach the plug-in's processor with the next processed block.
        const auto setRandomValues = [&]
        {
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            run.processBlock (256, {}, true);
        };

        setRandomValues();
        std::vector<float> saved;

        for (auto* parameter : parameters)
            saved.push_back (parameter->getValue());

        juce::MemoryBlock state;
        instance.getStateInformation (state);

        setRandomValues();
        // Values are read straight after the restore, with no block processed in between, so they
        // must be right as soon as setStateInformation returns.
        instance.setStateInformation (state.getData(), (int) state.getSize());

        for (size_t i = 0; i < saved.size(); ++i)
        {
            const auto value = parameters[(int) i]->getValue();

            // This is exact float equality. setprecision(9) prints enough digits to tell any two
            // floats apart, and the note marks differences larger than 0.1.
            if (value != saved[i])
                return testing::AssertionFailure() << std::setprecision (9) << "seed " << seed << ": \""
                                                   << parameters[(int) i]->getName (64) << "\" saved at " << saved[i]
                                                   << " reads back " << value
                                                   << (std::abs (value - saved[i]) > 0.1f ? " (beyond the validator's 0.1)" : "");
        }
    }

    run.release();
    return detail::runResult (run, "state restoration");
}
} // namespace kelvora::hosted
