/*
 * Runs the Auto Pitch shell processor: nine parameters, stereo in and out, and audio changed only
 * by the sum of the input and output gains, ramped across each block. A trace contract text is
 * imported by applyTraceContractJson. It checks the size and the UTF-8 first, then lets
 * TraceContractReader pick out the fields. It maps the root, scale and style texts to choice
 * indices, sets four parameters and builds a one-line summary. That summary is stored in the saved
 * state tree and read back on restore, and the editor polls it.
 */
#include "PluginProcessor.h"

#include "TraceContractReader.h"

#include "shared/AudioMath.h"
#include "shared/MacroController.h"
#include "shared/BusLayoutRules.h"
#include "shared/Utf8Text.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
// The order here is the choice index of each parameter: root index 0 is C and index 9 is A. The
// editor's boxes and compass read these same arrays.
const juce::StringArray rootNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::StringArray scaleNames { "major", "minor", "chromatic" };
const juce::StringArray styleNames { "natural", "modern", "hard" };

constexpr int defaultRootIndex = 9;  // A
constexpr int defaultScaleIndex = 1; // minor
constexpr int defaultStyleIndex = 1; // modern

// Root property of the saved parameter tree that holds the summary.
const juce::Identifier summaryProperty { "lastTraceSummary" };

// Numbers of the trace beyond this magnitude are not shown: JUCE 7 prints a
// fixed-notation number into a 48-character buffer and silently cuts longer
// ones into wrong digits.
constexpr double largestReadableNumber = 1.0e15;

// Nine parameters, all with ID version 0; the editor's attachments find them by these ID strings.
// The gains are in dB from -24 to 12 in 0.1 steps; amount, speed and trace confidence are 0..1.
juce::AudioProcessorValueTreeState::ParameterLayout makeParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "keyRoot", 0 }, "Key Root", rootNames, defaultRootIndex),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "scale", 0 }, "Scale", scaleNames, defaultScaleIndex),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "style", 0 }, "Style", styleNames, defaultStyleIndex),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "amount", 0 }, "Amount", Range (0.0f, 1.0f, 0.01f), 0.82f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "speed", 0 }, "Speed", Range (0.05f, 1.0f, 0.01f), 0.7f),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "doNoHarm", 0 }, "Do No Harm", true),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "inputGain", 0 }, "Input Gain", Range (-24.0f, 12.0f, 0.1f), 0.0f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "outputGain", 0 }, "Output Gain", Range (-24.0f, 12.0f, 0.1f), 0.0f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "traceConfidence", 0 }, "Trace Confidence", Range (0.0f, 1.0f, 0.001f), 0.0f));

    return layout;
}

juce::String failureText (const juce::String& reason)
{
    return "Trace import failed: " + reason;
}

// Length is counted in characters. A longer text is cut to maxLength characters and then gets a
// marker appended, so the result is maxLength + 1 characters long. For example, "abcdef" with
// maxLength 3 becomes "abc" plus the marker.
juce::String cutToLength (const juce::String& text, int maxLength)
{
    if (text.length() <= maxLength)
        return text;

    return text.substring (0, maxLength) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

//==============================================================================
// Values of the trace as the reader found them: a scalar held as JUCE holds
// it, or nothing when absent.

// A scalar becomes text in JUCE's way ("5" for 5, "" for null).
std::optional<juce::String> textOf (const std::optional<juce::var>& value)
{
    // A present null still counts as present and yields "", not nullopt, so the fallbacks in
    // readingOf do not replace it.
    if (value)
        return value->toString();

    return std::nullopt;
}

// A scalar becomes a number in JUCE's way (numeric strings included); a
// value that is not finite ("nan", "inf") counts as absent.
std::optional<double> numberOf (const std::optional<juce::var>& value)
{
    if (value)
        if (const auto number = (double) *value; std::isfinite (number))
            return number;

    return std::nullopt;
}

double readableNumber (const std::optional<juce::var>& value)
{
    // An absent number, one that is not finite, or one beyond 1e15 in magnitude all read as 0.0.
    // For example, 2e15 shows as 0.000 in the summary.
    const auto number = numberOf (value);
    return number && std::abs (*number) <= largestReadableNumber ? *number : 0.0;
}

// Truncated toward zero; a count outside the 32-bit range counts as absent.
int countOf (const std::optional<juce::var>& value)
{
    // For example, 3.9 gives 3, -2.7 gives -2, and 3e9 gives 0, as does an absent value.
    if (const auto number = numberOf (value))
    {
        const auto whole = std::trunc (*number);

        if (whole >= (double) std::numeric_limits<int>::min() && whole <= (double) std::numeric_limits<int>::max())
            return (int) whole;
    }

    return 0;
}

/** What the import reads of a trace contract. */
struct TraceReading
{
    // Defaults hold only until readingOf fills every field.
    juce::String rootText, scaleText, styleText;
    double confidence = 0.0;
    double avgCents = 0.0;
    int dnhEvents = 0;
    int compassNotes = 0;
};

TraceReading readingOf (const TraceContractReader::Fields& f)
{
    TraceReading r;
    // The root falls back from the settings field to the suggestion field, then to "A". The scale
    // follows the same chain, ending at "minor". The style has no suggestion field to fall back
    // on.
    r.rootText = textOf (f.settingsRoot).value_or (textOf (f.suggestionRoot).value_or ("A"));
    r.scaleText = textOf (f.settingsScale).value_or (textOf (f.suggestionScale).value_or ("minor"));
    r.styleText = textOf (f.settingsStyle).value_or ("modern");
    r.confidence = readableNumber (f.suggestionConfidence);
    r.avgCents = readableNumber (f.averageCorrectionCents);
    r.dnhEvents = countOf (f.doNoHarmEvents);
    r.compassNotes = f.compassNotes;
    return r;
}

// The names below are a few characters long: a longer text matches none of
// them, and is not worked on (a long text full of spaces would make
// repeated replacing slow).
constexpr int longestName = 16;

// Matching ignores surrounding spaces and case. The sharp and flat signs become "#" and "B", and
// flat names then map to their sharp equals. For example, " eb " becomes "EB", then "D#", index 3.
// Names not in the table, such as "Cb", fall to index 9.
int rootIndexFor (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.length() > longestName)
        return defaultRootIndex;

    auto r = trimmed
                 .toUpperCase()
                 .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xaf")), "#")  // sharp sign
                 .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xad")), "B"); // flat sign

    static constexpr const char* flatsToSharps[][2] = {
        { "DB", "C#" }, { "EB", "D#" }, { "GB", "F#" }, { "AB", "G#" }, { "BB", "A#" }
    };

    // A replaced value equals none of the later keys, so at most one pair applies.
    for (const auto& pair : flatsToSharps)
        if (r == pair[0])
            r = pair[1];

    const auto index = rootNames.indexOf (r);
    return index >= 0 ? index : defaultRootIndex;
}

int scaleIndexFor (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.length() > longestName)
        return defaultScaleIndex;

    // Exact match after trimming and lowering case: "Minor " gives index 1; anything else,
    // including "", gives 1 as well.
    const auto index = scaleNames.indexOf (trimmed.toLowerCase());
    return index >= 0 ? index : defaultScaleIndex;
}

int styleIndexFor (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.length() > longestName)
        return defaultStyleIndex;

    // Underscores and spaces become hyphens first, so "Hard_Tune" and "hard tune" both reach
    // "hard-tune", which is renamed "hard", index 2; "Modern Tight" likewise reaches "modern".
    auto t = trimmed.toLowerCase().replace ("_", "-").replace (" ", "-");

    if (t == "natural-pop")
        t = "natural";

    if (t == "modern-tight" || t == "tight")
        t = "modern";

    if (t == "hard-tune")
        t = "hard";

    const auto index = styleNames.indexOf (t);
    return index >= 0 ? index : defaultStyleIndex;
}

juce::String summaryOf (const TraceReading& r)
{
    using KAP = KelvoraAutoPitchAudioProcessor;
    // Each echoed text is cut to maxEchoedTextLength, so a long field cannot swell the status
    // line.
    const auto echo = [] (const juce::String& text) { return cutToLength (text, KAP::maxEchoedTextLength); };

    // Confidence shows three decimals and cents two: 0.87654 reads as "0.877". The figures are the
    // reading's values, so confidence is shown before the clamp that applyTraceContractJson uses.
    return "Trace loaded: " + echo (r.rootText) + " " + echo (r.scaleText)
         + ", style " + echo (r.styleText)
         + ", key confidence " + juce::String (r.confidence, 3)
         + ", avg correction " + juce::String (r.avgCents, 2) + " cents"
         + ", Do No Harm events " + juce::String (r.dnhEvents)
         + ", compass notes " + juce::String (r.compassNotes);
}
} // namespace

//==============================================================================
const juce::String KelvoraAutoPitchAudioProcessor::noTraceSummary { "No trace loaded" };
// Built once, since the same text is given on every root-is-not-an-object failure.
const juce::String KelvoraAutoPitchAudioProcessor::rootNotObjectFailure { failureText ("JSON root is not an object") };

const juce::StringArray& KelvoraAutoPitchAudioProcessor::rootChoices()  { return rootNames; }
const juce::StringArray& KelvoraAutoPitchAudioProcessor::scaleChoices() { return scaleNames; }
const juce::StringArray& KelvoraAutoPitchAudioProcessor::styleChoices() { return styleNames; }

KelvoraAutoPitchAudioProcessor::KelvoraAutoPitchAudioProcessor()
    : ParameterTreeProcessor ("Kelvora Auto Pitch",
                              BusesProperties()
                                  .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                              {},
                              makeParameterLayout()),
      lastTraceSummary (noTraceSummary)
{
    // Raw pointers are taken once here, so processBlock never looks parameters up by ID; the
    // assert catches an ID that does not match the layout.
    inputGainDb = parameters.getRawParameterValue ("inputGain");
    outputGainDb = parameters.getRawParameterValue ("outputGain");
    jassert (inputGainDb != nullptr && outputGainDb != nullptr);
}

KelvoraAutoPitchAudioProcessor::~KelvoraAutoPitchAudioProcessor() = default;

void KelvoraAutoPitchAudioProcessor::prepareToPlay (double rate, int)
{
    sampleRate = kelvora::usableSampleRate (rate);
    // The gain ramp's state is reset whenever the host prepares again.
    gainRamp.reset();
}

void KelvoraAutoPitchAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Summing the dB values multiplies the two gains: -6 dB in and +12 dB out give +6 dB overall.
    const auto gainDb = inputGainDb->load (std::memory_order_relaxed) + outputGainDb->load (std::memory_order_relaxed);
    const auto numSamples = buffer.getNumSamples();

    // A turned gain knob glides across the block instead of stepping.
    gainRamp.setTarget (kelvora::decibelsToGain (gainDb), numSamples);

    if (buffer.hasBeenCleared())
        return;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* x = buffer.getWritePointer (channel);

        // Once the ramp has settled, one vector multiply by the target replaces the per-sample
        // loop.
        if (gainRamp.isSteady())
            juce::FloatVectorOperations::multiply (x, gainRamp.target(), numSamples);
        else
            for (int i = 0; i < numSamples; ++i)
                x[i] *= gainRamp.at (i);
    }
}

bool KelvoraAutoPitchAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    using namespace kelvora::BusLayoutRules;
    // The main output must have the same layout as the input; any enabled width is accepted.
    return mainOutputMatchesInput (layouts, MainWidth::anyEnabled);
}

void KelvoraAutoPitchAudioProcessor::stateWillBeSaved()
{
    // The summary travels as a root property of the saved tree.
    parameters.state.setProperty (summaryProperty, lastTraceSummary, nullptr);
}

void KelvoraAutoPitchAudioProcessor::stateWasRestored()
{
    // A state file is outside input too: its summary is kept to a status line's size.
    try
    {
        // The restored text is cut to maxSummaryLength; a state without the property gets the
        // no-trace text, as does any exception thrown while reading it.
        lastTraceSummary = parameters.state.hasProperty (summaryProperty)
                               ? cutToLength (parameters.state[summaryProperty].toString(), maxSummaryLength)
                               : noTraceSummary;
    }
    catch (...)
    {
        lastTraceSummary = noTraceSummary;
    }
}

// Steps run in order: size, UTF-8, parse, then parameters and summary. Each failure returns false
// with a failure summary, before any parameter is touched.
bool KelvoraAutoPitchAudioProcessor::applyTraceContractJson (const juce::String& json)
{
    // Clipboard text is outside input: its size is checked first, then that
    // it is well-formed UTF-8, before anything walks its characters.
    const auto numBytes = json.getNumBytesAsUTF8();

    if (numBytes > maxTraceTextBytes)
    {
        lastTraceSummary = failureText ("JSON text is larger than 1 MB");
        return false;
    }

    const auto* bytes = json.toRawUTF8();

    if (! kelvora::Utf8Text::isWellFormed (bytes, numBytes))
    {
        lastTraceSummary = failureText ("text is not valid UTF-8");
        return false;
    }

    TraceContractReader::Problem problem;
    // problem is filled only for the failure report below.
    const auto fields = TraceContractReader::read (bytes, numBytes, &problem);

    if (! fields)
    {
        // A malformed number reports its character offset; every other read failure is reported as
        // a root that is not an object.
        lastTraceSummary = problem.malformedNumber
                               ? failureText ("not a number at offset " + juce::String ((juce::int64) problem.characterOffset))
                               : rootNotObjectFailure;
        return false;
    }

    const auto trace = readingOf (*fields);

    // Each text is mapped to its choice index, with the defaults when nothing matches, and set as
    // that index's value.
    MacroController::setParameterValue (parameters, "keyRoot", (float) rootIndexFor (trace.rootText));
    MacroController::setParameterValue (parameters, "scale", (float) scaleIndexFor (trace.scaleText));
    MacroController::setParameterValue (parameters, "style", (float) styleIndexFor (trace.styleText));
    // Confidence is clamped to the parameter's range: a reading of 1.4 sets 1.0.
    MacroController::setParameterValue (parameters, "traceConfidence", (float) juce::jlimit (0.0, 1.0, trace.confidence));

    lastTraceSummary = summaryOf (trace);
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Host entry point that creates each new plug-in instance.
    return new KelvoraAutoPitchAudioProcessor();
}
