#pragma once

/** How the application and its plug-in scanner program talk.

    The application starts the scanner once per candidate, with two
    arguments: the plug-in format's name (juce::AudioPluginFormat::getName,
    e.g. "VST3") and the candidate's file or identifier. The scanner
    examines that one candidate and writes to its standard output one XML
    document: a root element "PLUGINS" holding one "PLUGIN" element per
    plug-in found (juce::PluginDescription::createXml), none when the file
    holds no plug-in, and exits with code 0. Whatever the plug-in itself
    writes goes to standard error, which the application does not read.

    A scanner that crashes, hangs past the time-out, exits with another code
    or writes anything else has failed on that candidate, and the candidate
    is blacklisted.

    The same program tests a plug-in before its first use in a chain
    (PluginTrial) when started with trialOption and four more arguments:
    the plug-in's description (juce::PluginDescription::createXml as one
    line of XML), the sample rate in Hz, the largest block size in samples
    and the chain's channel count. It runs the plug-in as a chain would and
    writes one line to its standard output: trialPassed, trialNonNumbers
    (the plug-in handed back a value that is not a number), or
    trialNotCreated followed by a blank and the format's error text (the
    plug-in could not be instantiated), and exits with code 0. A crash shows
    as the program's death, a hang as its running past the time-out. */
namespace PluginScanProtocol
{
/** File name of the scanner program, beside the application's own. */
inline constexpr const char* programName = "kelvora-talviren-plugin-scan";

/** The root element of the scanner's answer. */
inline constexpr const char* rootTag = "PLUGINS";

/** Exit codes of the scanner other than 0. */
inline constexpr int usageError = 2;       ///< not two arguments
inline constexpr int unknownFormat = 3;    ///< no format of that name

/** First argument that starts a test before first use. */
inline constexpr const char* trialOption = "--trial";

/** The answers of a test before first use (one line). */
inline constexpr const char* trialPassed = "passed";
inline constexpr const char* trialNonNumbers = "non-numbers";
inline constexpr const char* trialNotCreated = "not-created";
} // namespace PluginScanProtocol
