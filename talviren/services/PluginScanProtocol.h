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
    is blacklisted. */
namespace PluginScanProtocol
{
/** File name of the scanner program, beside the application's own. */
inline constexpr const char* programName = "kelvora-talviren-plugin-scan";

/** The root element of the scanner's answer. */
inline constexpr const char* rootTag = "PLUGINS";

/** Exit codes of the scanner other than 0. */
inline constexpr int usageError = 2;       ///< not two arguments
inline constexpr int unknownFormat = 3;    ///< no format of that name
} // namespace PluginScanProtocol
