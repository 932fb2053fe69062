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
    nothing itself: the numbers are the block's own, and each part of the
    deck's line is worded here from them. Message thread. */
class ConsoleStatusText
{
public:
    /** What one deck's status line is made from. */
    struct DeckInputs
    {
        /** The analysis the key text shows (the live key, the full mix's, or a default). */
        TrackAnalysis shownAnalysis;
        /** The deck's live key result names a key 0..11 with a confidence above 0. */
        bool liveResultValid = false;
        /** The full mix's analysis (a default record when the deck has none). */
        TrackAnalysis fullMixAnalysis;
        /** What the deck's latest block read ("KeyTarget", "Pitch", "KeyLock",
            "LiveKey") and planned: its warp and sync plan's numbers (the
            defaults before the deck's first block). */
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

    /** The playback status of a plan, in its parts: the sync mode ("Strict
        Sync", "Groove Sync", "Anchor Sync", "Free Drift"; empty for another
        mode), the tempos ("64.0→124.0 BPM": the track's, then the
        transport's), the tempo interpretation ("normal", "half-time",
        "double-time") and the sync state ("grid-locked" with a target,
        "tempo drift" synced without one, "armed" not synced). */
    static juce::StringArray playbackParts (const DeckPlanStatus& plan);

    /** The warp details of a plan, in their parts: the tempo ratio
        ("tempo x0.969"), the pitch ("pitch +0.00 st", "pitch -3.00 st"),
        the warp mode (warpMode) and "backend: " with @p backendName. */
    static juce::StringArray warpDetails (const DeckPlanStatus& plan, const juce::String& backendName);

    /** The warp mode of a plan: "Rubber Band key-lock + pitch" or "Rubber
        Band key-lock" on the key-lock path, "resample fallback" for a change
        without key lock, "granular key-lock ready" or "resample" for none. */
    static juce::String warpMode (const DeckPlanStatus& plan);

    /** The deck's status line, whole and as shown: the key text, then
        "Warp: " with the playback parts and the warp details (naming the
        backend of @p warpEngine), the playback parts again and what the
        analysis found. */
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
