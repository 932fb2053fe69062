#pragma once

#include "shared/BlockRamp.h"
#include "shared/ParameterTreeProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The audio processor of Kelvora Auto Pitch, a pitch-correction shell.

    It holds the settings of a correction stage (key root, scale, style,
    amount, speed, the "Do No Harm" guardrail and the key confidence of the
    last imported trace) as parameters, imports them from a trace contract
    JSON text, remembers a one-line summary of the last import and passes its
    audio through an input and output gain stage. Only the two gains act on
    the audio; the other seven parameters are held, shown, saved and restored.

    The parameters are "keyRoot", "scale", "style", "amount", "speed",
    "doNoHarm", "inputGain", "outputGain" (dB) and "traceConfidence". The
    saved state is their blob with the root property "lastTraceSummary";
    restoring a blob that is malformed or from another product changes
    nothing, the summary included.
*/
class KelvoraAutoPitchAudioProcessor : public kelvora::ParameterTreeProcessor
{
public:
    /** Summary shown before any import, and after restoring a state that
        carries none. */
    static const juce::String noTraceSummary;

    /** Status text of an import whose text is not a JSON object. */
    static const juce::String rootNotObjectFailure;

    /** Largest trace contract text accepted, in UTF-8 bytes (1 MiB). */
    static constexpr size_t maxTraceTextBytes = 1u << 20;

    /** Longest text of the document echoed in the summary, in characters;
        a longer one is cut and ends in an ellipsis. */
    static constexpr int maxEchoedTextLength = 48;

    /** Longest summary kept or restored, in characters. */
    static constexpr int maxSummaryLength = 512;

    /** Key root names "C".."B" (sharps only); a "keyRoot" value is an index here. */
    static const juce::StringArray& rootChoices();

    /** Scale names "major", "minor", "chromatic"; indices of "scale". */
    static const juce::StringArray& scaleChoices();

    /** Style names "natural", "modern", "hard"; indices of "style". */
    static const juce::StringArray& styleChoices();

    KelvoraAutoPitchAudioProcessor();
    ~KelvoraAutoPitchAudioProcessor() override;

    /** Keeps the rate (a rate that is not a positive finite number counts
        as 44100 Hz);
        the block size is not used. */
    void prepareToPlay (double rate, int samplesPerBlock) override;

    /** Multiplies every channel by the sum of the input and output gains
        (in dB). MIDI passes untouched. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    /** True when the main input set equals the main output set and the
        output has at least one channel. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override;

    /** Imports a trace contract: sets "keyRoot", "scale", "style" and
        "traceConfidence" from it (each as one host-notified gesture) and
        replaces lastTraceSummary with a summary of what was read.

        A text over maxTraceTextBytes, one that is not well-formed UTF-8 or
        one whose root is not a JSON object is refused: the summary becomes a
        "Trace import failed: ..." text and no parameter changes. The text is
        read in one linear pass without recursion (TraceContractReader), so
        any nesting depth is safe. Message thread only.

        @param json  the trace contract text (for example from the clipboard)
        @returns     true when the import ran, false when it was refused
    */
    bool applyTraceContractJson (const juce::String& json);

    //==============================================================================
    /** The current sample rate in Hz (written by prepareToPlay). */
    double sampleRate = 44100.0;

    /** The status line's text: the last import's summary or failure text, or
        the restored one. Message thread only. */
    juce::String lastTraceSummary;

protected:
    /** Puts lastTraceSummary into the tree's state as its root property
        "lastTraceSummary". */
    void stateWillBeSaved() override;

    /** Takes lastTraceSummary back from the restored state, cut to
        maxSummaryLength characters (noTraceSummary when the state has none). */
    void stateWasRestored() override;

private:
    // Raw gain values (dB), looked up once so the audio thread never searches by ID.
    std::atomic<float>* inputGainDb = nullptr;
    std::atomic<float>* outputGainDb = nullptr;

    /** The combined gain (linear), ramped across each block. */
    kelvora::BlockRamp gainRamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KelvoraAutoPitchAudioProcessor)
};
