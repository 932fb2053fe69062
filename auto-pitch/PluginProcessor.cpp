#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "shared/AudioMath.h"
#include "shared/MacroController.h"
#include "shared/ParameterStateBlob.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{
const juce::StringArray rootNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
const juce::StringArray scaleNames { "major", "minor", "chromatic" };
const juce::StringArray styleNames { "natural", "modern", "hard" };

constexpr int defaultRootIndex = 9;  // A
constexpr int defaultScaleIndex = 1; // minor
constexpr int defaultStyleIndex = 1; // modern

const juce::Identifier summaryProperty { "lastTraceSummary" };

// Numbers of the trace beyond this magnitude are not shown: JUCE 7 prints a
// fixed-notation number into a 48-character buffer and silently cuts longer
// ones into wrong digits.
constexpr double largestReadableNumber = 1.0e15;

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

juce::String cutToLength (const juce::String& text, int maxLength)
{
    if (text.length() <= maxLength)
        return text;

    return text.substring (0, maxLength) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

// JUCE's JSON parser recurses once per nested object or array, and so does
// freeing the parsed value: a clipboard holding a few hundred thousand "["
// would exhaust the stack. This scan reads strings the way the parser does
// (either quote, a backslash escaping the next character) and stops where
// the parser stops, at the end of the root value; wherever the two could
// read the text differently the parser has already failed.
bool nestingStaysWithin (const juce::String& text, int maxDepth)
{
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (quote != 0)
        {
            if (c == '\\' && ! p.isEmpty())
                ++p;
            else if (c == quote)
                quote = 0;

            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
        {
            if (--depth <= 0)
                return true;
        }
    }

    return true;
}

//==============================================================================
// Lookups in the parsed trace. A key is present when its holder is an object
// with a property of that name (JSON null included, as an empty value).

std::optional<juce::var> member (const juce::var& holder, const juce::Identifier& key)
{
    if (auto* object = holder.getDynamicObject(); object != nullptr && object->hasProperty (key))
        return object->getProperty (key);

    return std::nullopt;
}

bool isScalar (const juce::var& value)
{
    return value.isVoid() || value.isString() || value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}

// A scalar becomes text in JUCE's way ("5" for 5); an object or array counts
// as absent, so it is never shown as "[Array]" or an object's address.
std::optional<juce::String> textMember (const juce::var& holder, const juce::Identifier& key)
{
    if (auto value = member (holder, key); value && isScalar (*value))
        return value->toString();

    return std::nullopt;
}

// A scalar becomes a number in JUCE's way (numeric strings included); a value
// that is not finite ("nan", 1e400) or not a scalar counts as absent.
std::optional<double> numberMember (const juce::var& holder, const juce::Identifier& key)
{
    if (auto value = member (holder, key); value && isScalar (*value))
        if (const auto number = (double) *value; std::isfinite (number))
            return number;

    return std::nullopt;
}

double readableNumber (const juce::var& holder, const juce::Identifier& key)
{
    const auto number = numberMember (holder, key);
    return number && std::abs (*number) <= largestReadableNumber ? *number : 0.0;
}

// Truncated toward zero; a count outside the 32-bit range counts as absent.
int countMember (const juce::var& holder, const juce::Identifier& key)
{
    if (const auto number = numberMember (holder, key))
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
    juce::String rootText, scaleText, styleText;
    double confidence = 0.0;
    double avgCents = 0.0;
    int dnhEvents = 0;
    int compassNotes = 0;
};

TraceReading readTrace (const juce::var& document)
{
    const auto settings = member (document, "settings").value_or (juce::var());
    const auto suggestion = member (document, "key_suggestion").value_or (juce::var());
    const auto summary = member (document, "summary").value_or (juce::var());
    const auto compass = member (document, "pitch_compass").value_or (juce::var());

    TraceReading r;
    r.rootText = textMember (settings, "root").value_or (textMember (suggestion, "root").value_or ("A"));
    r.scaleText = textMember (settings, "scale").value_or (textMember (suggestion, "scale").value_or ("minor"));
    r.styleText = textMember (settings, "style").value_or ("modern");
    r.confidence = readableNumber (suggestion, "confidence");
    r.avgCents = readableNumber (summary, "avg_abs_correction_cents");
    r.dnhEvents = countMember (summary, "do_no_harm_events");

    if (const auto notes = member (compass, "notes"); notes && notes->isArray())
        r.compassNotes = notes->getArray()->size();

    return r;
}

int rootIndexFor (const juce::String& text)
{
    auto r = text.trim()
                 .toUpperCase()
                 .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xaf")), "#")  // sharp sign
                 .replace (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xad")), "B"); // flat sign

    static constexpr const char* flatsToSharps[][2] = {
        { "DB", "C#" }, { "EB", "D#" }, { "GB", "F#" }, { "AB", "G#" }, { "BB", "A#" }
    };

    for (const auto& pair : flatsToSharps)
        if (r == pair[0])
            r = pair[1];

    const auto index = rootNames.indexOf (r);
    return index >= 0 ? index : defaultRootIndex;
}

int scaleIndexFor (const juce::String& text)
{
    const auto index = scaleNames.indexOf (text.trim().toLowerCase());
    return index >= 0 ? index : defaultScaleIndex;
}

int styleIndexFor (const juce::String& text)
{
    auto t = text.trim().toLowerCase().replace ("_", "-").replace (" ", "-");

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
    const auto echo = [] (const juce::String& text) { return cutToLength (text, KAP::maxEchoedTextLength); };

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
const juce::String KelvoraAutoPitchAudioProcessor::rootNotObjectFailure { failureText ("JSON root is not an object") };

const juce::StringArray& KelvoraAutoPitchAudioProcessor::rootChoices()  { return rootNames; }
const juce::StringArray& KelvoraAutoPitchAudioProcessor::scaleChoices() { return scaleNames; }
const juce::StringArray& KelvoraAutoPitchAudioProcessor::styleChoices() { return styleNames; }

KelvoraAutoPitchAudioProcessor::KelvoraAutoPitchAudioProcessor()
    : SuiteAudioProcessor (BusesProperties()
                               .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput ("Output", juce::AudioChannelSet::stereo(), true),
                           {}),
      parameters (*this, nullptr, "PARAMETERS", makeParameterLayout()),
      lastTraceSummary (noTraceSummary)
{
    inputGainDb = parameters.getRawParameterValue ("inputGain");
    outputGainDb = parameters.getRawParameterValue ("outputGain");
    jassert (inputGainDb != nullptr && outputGainDb != nullptr);
}

KelvoraAutoPitchAudioProcessor::~KelvoraAutoPitchAudioProcessor() = default;

const juce::String KelvoraAutoPitchAudioProcessor::getName() const
{
    return "Kelvora Auto Pitch";
}

void KelvoraAutoPitchAudioProcessor::prepareToPlay (double rate, int)
{
    sampleRate = kelvora::usableSampleRate (rate);
}

void KelvoraAutoPitchAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto gainDb = inputGainDb->load (std::memory_order_relaxed) + outputGainDb->load (std::memory_order_relaxed);
    const auto gain = kelvora::decibelsToGain (gainDb);

    if (buffer.hasBeenCleared())
        return;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), gain, buffer.getNumSamples());
}

bool KelvoraAutoPitchAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A missing bus reads as a disabled set.
    const auto output = layouts.getMainOutputChannelSet();
    return ! output.isDisabled() && layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessorEditor* KelvoraAutoPitchAudioProcessor::createEditor()
{
    return new KelvoraAutoPitchAudioProcessorEditor (*this);
}

void KelvoraAutoPitchAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The summary travels as a root property of the saved tree.
    parameters.state.setProperty (summaryProperty, lastTraceSummary, nullptr);
    ParameterStateBlob::write (parameters, destData);
}

void KelvoraAutoPitchAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! ParameterStateBlob::read (parameters, data, sizeInBytes))
        return;

    // A state file is outside input too: its summary is kept to a status line's size.
    lastTraceSummary = parameters.state.hasProperty (summaryProperty)
                           ? cutToLength (parameters.state[summaryProperty].toString(), maxSummaryLength)
                           : noTraceSummary;
}

bool KelvoraAutoPitchAudioProcessor::applyTraceContractJson (const juce::String& json)
{
    if (json.getNumBytesAsUTF8() > maxTraceTextBytes)
    {
        lastTraceSummary = failureText ("JSON text is larger than 1 MB");
        return false;
    }

    if (! nestingStaysWithin (json, maxTraceNestingDepth))
    {
        lastTraceSummary = failureText ("JSON is nested deeper than " + juce::String (maxTraceNestingDepth) + " levels");
        return false;
    }

    const auto document = juce::JSON::parse (json);

    // An array is a var object too, but has no dynamic object.
    if (document.getDynamicObject() == nullptr)
    {
        lastTraceSummary = rootNotObjectFailure;
        return false;
    }

    const auto trace = readTrace (document);

    MacroController::setParameterValue (parameters, "keyRoot", (float) rootIndexFor (trace.rootText));
    MacroController::setParameterValue (parameters, "scale", (float) scaleIndexFor (trace.scaleText));
    MacroController::setParameterValue (parameters, "style", (float) styleIndexFor (trace.styleText));
    MacroController::setParameterValue (parameters, "traceConfidence", (float) juce::jlimit (0.0, 1.0, trace.confidence));

    lastTraceSummary = summaryOf (trace);
    return true;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KelvoraAutoPitchAudioProcessor();
}
