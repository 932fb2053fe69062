/*
 * Collects the parameters a host automates, with or without the host's bypass, and turns a run's
 * problem list into a test assertion result.
 */
#include "hosted/HostedCheckSupport.h"

namespace kelvora::hosted::detail
{
juce::Array<juce::AudioProcessorParameter*> automatableParameters (juce::AudioPluginInstance& instance, bool withBypass)
{
    juce::Array<juce::AudioProcessorParameter*> result;

    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable() && (withBypass || parameter != instance.getBypassParameter()))
            result.add (parameter);

    return result;
}

testing::AssertionResult runResult (const HostedRun& run, const juce::String& what)
{
    if (run.problems.isEmpty())
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << what.toStdString() << ": "
                                       << run.problems.joinIntoString ("; ").toStdString();
}
} // namespace kelvora::hosted::detail
