#include "ui/ConsoleStatusText.h"

#include <cmath>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

bool keyIsValid (const TrackAnalysis& analysis) noexcept
{
    return analysis.key >= 0 && analysis.key <= 11 && analysis.keyConfidence > 0.0f;
}

/** Target pitch class of a key-target index 1..12 (a larger index counts as B). */
int targetPitchClass (int keyTarget) noexcept
{
    return keyTarget - 1 >= 0 && keyTarget - 1 <= 10 ? keyTarget - 1 : 11;
}

/** A number in fixed notation with @p decimals decimals; -0 is written as 0. */
juce::String fixed (double value, int decimals)
{
    return juce::String (value + 0.0, decimals);
}

/** What the analysis found besides the key: "detected 124.0", "512 beats", "37 anchors". */
juce::StringArray analysisParts (const TrackAnalysis& analysis)
{
    juce::StringArray parts;

    if (analysis.bpm > 1.0f)
        parts.add ("detected " + juce::String ((double) analysis.bpm, 1));

    if (! analysis.beats.empty())
        parts.add (juce::String ((int) analysis.beats.size()) + " beats");

    if (! analysis.onsets.empty())
        parts.add (juce::String ((int) analysis.onsets.size()) + " anchors");

    return parts;
}
} // namespace

const juce::String& ConsoleStatusText::bullet()
{
    static const juce::String text = utf8 (" \xe2\x80\xa2 ");
    return text;
}

int ConsoleStatusText::percent (float confidence)
{
    const auto value = confidence * 100.0f;
    return std::isfinite (value) ? (int) std::lround (value) : 0;
}

ConsoleStatusText::DeckInputs ConsoleStatusText::readDeck (const MainPluginProcessor& processor, int deck)
{
    jassert (deck >= 0 && deck < MainPluginProcessor::numDecks);
    const auto d = (size_t) juce::jlimit (0, MainPluginProcessor::numDecks - 1, deck);

    // One block's record: the parameters and the plan of the same block.
    DeckInputs in;
    in.plan = processor.status().deckPlan ((int) d);
    in.shownAnalysis = processor.getDeckActiveAnalysis ((int) d, in.plan.liveKey);

    const auto liveKey = processor.liveKeyAnalysis.liveKey[d].load (std::memory_order_relaxed);
    in.liveResultValid = liveKey >= 0 && liveKey <= 11 && processor.liveKeyAnalysis.liveKeyConfidence[d].load (std::memory_order_relaxed) > 0.0f;

    // The record stays held while it is read: a load finishing meanwhile shows from the next tick.
    if (const auto fullMix = processor.decks[d].loadSlot (0))
        in.fullMixAnalysis = fullMix->analysis;

    return in;
}

juce::String ConsoleStatusText::transportText (const TransportSync::Snapshot& played, bool hostPlaying)
{
    return juce::String (played.bpm, 1) + " BPM" + bullet() + (hostPlaying ? "host playing" : "host stopped");
}

juce::String ConsoleStatusText::transportText (const BlockRenderer::Status& status)
{
    // A standalone application's host never plays: the audio follows the
    // internal transport, so the line shows what the audio thread played.
    return transportText (status.blockTransport(), status.hostTransport().playing);
}

int ConsoleStatusText::keyShift (const DeckInputs& in)
{
    const auto& analysis = in.shownAnalysis;
    return MainPluginProcessor::keyShiftFor (in.plan.keyTarget, analysis.key, analysis.keyConfidence);
}

juce::String ConsoleStatusText::keyText (const DeckInputs& in)
{
    const auto& analysis = in.shownAnalysis;
    const auto& plan = in.plan;
    const bool valid = keyIsValid (analysis);
    juce::String text;

    if (! valid)
    {
        text = "Key: unknown";
    }
    else
    {
        text << (plan.liveKey && in.liveResultValid ? "Live key: " : "Key: ") << MainPluginProcessor::noteName (analysis.key)
             << (analysis.minor ? " minor" : " major") << " (" << percent (analysis.keyConfidence) << "%)";

        if (plan.keyTarget >= 1)
        {
            const auto shift = keyShift (in);
            text << utf8 (" \xe2\x86\x92 ") << MainPluginProcessor::noteName (targetPitchClass (plan.keyTarget)) << " ("
                 << (shift >= 0 ? "+" : "") << shift << " st)";
        }
    }

    if (std::abs (plan.pitch) > 0.01f)
        text << " + manual " << juce::String ((double) plan.pitch, 1) << " st";

    if (plan.keyLock)
        text << bullet() << "preserve requested";

    if (plan.liveKey && ! in.liveResultValid)
        text << bullet() << utf8 ("live listening\xe2\x80\xa6");

    return text;
}

juce::StringArray ConsoleStatusText::playbackParts (const DeckPlanStatus& plan)
{
    const auto mode = plan.syncMode == 0 ? "Strict Sync"
                    : plan.syncMode == 1 ? "Groove Sync"
                    : plan.syncMode == 2 ? "Anchor Sync"
                    : plan.syncMode == 3 ? "Free Drift"
                                         : "";
    const auto interpretation = plan.tempoInterpretation == 1 ? "half-time"
                              : plan.tempoInterpretation == 2 ? "double-time"
                                                              : "normal";
    const auto state = ! plan.syncActive ? "armed" : plan.hasTarget ? "grid-locked" : "tempo drift";

    juce::StringArray parts;
    parts.add (mode);
    parts.add (fixed (plan.trackBpm, 1) + utf8 ("\xe2\x86\x92") + fixed (plan.masterBpm, 1) + " BPM");
    parts.add (interpretation);
    parts.add (state);
    return parts;
}

juce::String ConsoleStatusText::warpMode (const DeckPlanStatus& plan)
{
    if (plan.useKeyLock)
        return std::abs (plan.semitones) > 0.001f ? "Rubber Band key-lock + pitch" : "Rubber Band key-lock";

    if (plan.useResample)
        return "resample fallback";

    return plan.keyLock ? "granular key-lock ready" : "resample";
}

juce::StringArray ConsoleStatusText::warpDetails (const DeckPlanStatus& plan, const juce::String& backendName)
{
    const auto semitones = plan.semitones + 0.0f; // -0 reads as +0.00

    juce::StringArray parts;
    parts.add ("tempo x" + fixed (plan.timeRatio, 3));
    parts.add ("pitch " + juce::String (semitones >= 0.0f ? "+" : "") + fixed (semitones, 2) + " st");
    parts.add (warpMode (plan));
    parts.add ("backend: " + backendName);
    return parts;
}

ConsoleStatusText::DeckLine ConsoleStatusText::deckStatus (const DeckInputs& in, const WarpEngine& warpEngine)
{
    // The block's playback status is made from the same plan as its warp
    // decision, so the line shows it once inside the warp summary and once
    // after it.
    const auto key = keyText (in);
    const auto playback = playbackParts (in.plan);
    const auto details = warpDetails (in.plan, warpEngine.backendInfo.name);
    const auto analysis = analysisParts (in.fullMixAnalysis);
    const auto status = playback.joinIntoString (bullet());

    DeckLine line;
    line.full = key + bullet() + "Warp: " + status + bullet() + details.joinIntoString (bullet()) + bullet() + status;

    for (const auto& part : analysis)
        line.full << bullet() << part;

    // The warp parts of the short form; a sync mode without a name has no part.
    auto warp = playback;
    warp.addArray (details);
    warp.removeEmptyStrings();

    line.parts.add (key);
    line.parts.addArray (warp);
    line.parts.addArray (analysis);
    line.numWarpParts = warp.size();

    // Left out first: the backend (the same on every deck), then what the
    // analysis counted, the tempo interpretation and the warp details; the
    // sync mode, the tempos and the sync state last.
    const auto numWarp = warp.size();
    const auto numStatus = numWarp - 4;
    const auto firstAnalysis = 1 + numWarp;

    line.dropOrder.add (numWarp);

    for (int k = analysis.size(); --k >= 0;)
        line.dropOrder.add (firstAnalysis + k);

    if (numStatus == 4)
        line.dropOrder.add (1 + 2);

    for (int k : { 2, 3, 4 })
        line.dropOrder.add (1 + numWarp - k);

    for (int k : { 0, 1, 3 })
        if (k < numStatus)
            line.dropOrder.addIfNotAlreadyThere (1 + k);

    for (int k = 0; k < numStatus; ++k)
        line.dropOrder.addIfNotAlreadyThere (1 + k);

    return line;
}

juce::String ConsoleStatusText::DeckLine::join (int numDropped) const
{
    juce::Array<int> left;

    for (int k = 0; k < juce::jmin (numDropped, dropOrder.size()); ++k)
        left.add (dropOrder[k]);

    juce::String text = parts[0];
    bool warpStarted = false;

    for (int i = 1; i < parts.size(); ++i)
    {
        if (left.contains (i))
            continue;

        const bool isWarp = i <= numWarpParts;
        text << bullet() << (isWarp && ! warpStarted ? "Warp: " : "") << parts[i];
        warpStarted = warpStarted || isWarp;
    }

    return text;
}

juce::String ConsoleStatusText::DeckLine::shortened (const std::function<bool (const juce::String&)>& fits) const
{
    // Each part left out shortens the text, so the fewest that make it fit
    // are found by halving.
    int low = 0, high = dropOrder.size();

    while (low < high)
    {
        const auto middle = (low + high) / 2;

        if (fits (join (middle)))
            high = middle;
        else
            low = middle + 1;
    }

    return join (low);
}

juce::String ConsoleStatusText::stemsLine (const StemProvider::Status& status, bool sourceExists)
{
    auto text = status.headline;

    if (sourceExists)
        text << bullet() << status.readyCoreStems << "/" << status.totalCoreStems << " stems";

    if (status.jobQueued || status.jobRunning)
        text << bullet() << (status.jobRunning ? "processing" : "queued");

    if (status.detail.isNotEmpty())
        text << bullet() << status.detail;

    return text;
}

juce::String ConsoleStatusText::elided (const juce::String& text, const std::function<bool (const juce::String&)>& fits)
{
    if (fits (text))
        return text;

    const auto ellipsis = utf8 ("\xe2\x80\xa6");
    const auto cutAt = [&] (int length)
    {
        auto head = text.substring (0, length);
        const auto lastSpace = head.lastIndexOfChar (' ');

        if (lastSpace > 0 && length < text.length())
            head = head.substring (0, lastSpace);

        // A cut just after a separator would leave it dangling.
        return head.trimEnd().trimCharactersAtEnd (utf8 ("\xe2\x80\xa2")).trimEnd() + ellipsis;
    };

    // The longest beginning that fits: fitting only shrinks as it grows.
    int low = 0, high = text.length();

    while (low < high)
    {
        const auto middle = (low + high + 1) / 2;

        if (fits (cutAt (middle)))
            low = middle;
        else
            high = middle - 1;
    }

    return cutAt (low);
}
