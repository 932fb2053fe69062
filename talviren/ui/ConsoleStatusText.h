#pragma once

#include "engine/MainPluginProcessor.h"
#include "services/stems/StemProvider.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The status texts the console timer writes: the transport line, each
    deck's status line (key, warp summary, playback) and its stems line.

    Building a text is split from reading the engine: readDeck() takes one
    deck's inputs from the processor (what the audio thread published of the
    deck's latest block, its slots and live key), and the text functions turn
    inputs into text without touching anything else, so the texts can be
    checked for any state. The console reads no deck parameter and plans
    nothing itself: the numbers are the block's own. Message thread. */
class ConsoleStatusText
{
public:
    /** What one deck's status line is made from. */
    struct DeckInputs
    {
        /** The analysis the key text shows (the live key, the full mix's, or a default). */
        TrackAnalysis shownAnalysis;
        /** The deck's "LiveKey" switch, as its latest block read it. */
        bool liveSwitch = false;
        /** The deck's live key result names a key 0..11 with a confidence above 0. */
        bool liveResultValid = false;
        /** The full mix's analysis (a default record when the deck has none). */
        TrackAnalysis fullMixAnalysis;
        /** The track length the latest block planned with, in samples (0 without a track). */
        double planLength = 0.0;
        /** "KeyTarget" as an index: 0 off, 1..12 the target key C..B (as the latest block read it). */
        int keyTarget = 0;
        /** "Pitch" in semitones (as the latest block read it). */
        float pitch = 0.0f;
        /** "KeyLock" switch (as the latest block read it). */
        bool keyLock = false;
        /** What the deck's latest block planned: its warp and sync plan's
            numbers (the defaults before the deck's first block). */
        DeckPlanStatus plan;
    };

    /** A deck's status line: the whole text, and the parts a shorter form
        is made of for the deck's two-line label, which the whole text does
        not fit. */
    struct DeckLine
    {
        /** Key text, " • ", warp summary, " • ", playback status and what
            the analysis found (detected tempo, beats, anchors). */
        juce::String full;

        /** The key text, then the warp summary's parts (sync mode, tempos,
            interpretation, sync state, tempo ratio, pitch, warp mode,
            backend), then the analysis parts. The playback status the
            whole line repeats after the warp summary is left out. */
        juce::StringArray parts;

        /** Indices into parts in the order they are left out when room is
            short; the key text (index 0) is never left out. */
        juce::Array<int> dropOrder;

        /** Number of leading parts that belong to the warp summary (after the key text). */
        int numWarpParts = 0;

        /** The parts joined: the key text, the warp parts after " • Warp: "
            and " • ", the analysis parts after " • ", leaving out the first
            @p numDropped entries of dropOrder. */
        juce::String join (int numDropped) const;

        /** The longest join that @p fits accepts, leaving out as few parts as
            possible; the key text alone when nothing else fits. */
        juce::String shortened (const std::function<bool (const juce::String&)>& fits) const;
    };

    /** Reads deck 0..3's inputs from the processor. */
    static DeckInputs readDeck (const MainPluginProcessor& processor, int deck);

    /** The header's transport line: the tempo the audio thread played its
        latest block at, then "host playing" while the host's transport runs
        (the block followed it), else "host stopped" (the block followed the
        internal transport at the master tempo): "124.0 BPM • host stopped".
        @param played       the transport of the latest block
        @param hostPlaying  whether the host's transport runs */
    static juce::String transportText (const TransportSync::Snapshot& played, bool hostPlaying);

    /** The transport line of what the audio thread last published. */
    static juce::String transportText (const BlockRenderer::Status& status);

    /** The key text: "Key: unknown", or "Key: " / "Live key: " with the key
        name, major or minor and the confidence, then the target key and its
        shift, the manual pitch, the key-lock request and the live notice. */
    static juce::String keyText (const DeckInputs& inputs);

    /** The semitones the key text shows towards the key target (0 when the
        key is unknown or no target is set). */
    static int keyShift (const DeckInputs& inputs);

    /** The deck's status line, whole and as shown. */
    static DeckLine deckStatus (const DeckInputs& inputs, const WarpEngine& warpEngine);

    /** The stems line of a stem status.
        @param sourceExists  whether the status's source exists as a file */
    static juce::String stemsLine (const StemProvider::Status& status, bool sourceExists);

    /** @p text when @p fits accepts it, else its longest beginning, cut at a
        word break where there is one, followed by an ellipsis, that @p fits
        accepts (an ellipsis alone when none does). */
    static juce::String elided (const juce::String& text, const std::function<bool (const juce::String&)>& fits);

    /** A 0..1 confidence as a whole percentage, halves away from zero. */
    static int percent (float confidence);

    /** " • " */
    static const juce::String& bullet();
};
