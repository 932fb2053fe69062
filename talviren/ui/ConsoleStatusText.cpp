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

/** The warp summary in parts: the playback status's own parts (sync mode,
    tempos, interpretation, sync state), then the tempo ratio, the pitch,
    the warp mode and the backend. */
juce::StringArray warpParts (const WarpEngine::Plan& plan)
{
    const auto& bullet = ConsoleStatusText::bullet();
    auto rest = plan.summary.fromFirstOccurrenceOf ("Warp: ", false, false);
    juce::StringArray parts;

    while (rest.isNotEmpty())
    {
        const auto end = rest.indexOf (bullet);
        parts.add (end < 0 ? rest : rest.substring (0, end));
        rest = end < 0 ? juce::String() : rest.substring (end + bullet.length());
    }

    parts.removeEmptyStrings();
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
    in.liveSwitch = in.plan.liveKey;

    const auto liveKey = processor.liveKeyAnalysis.liveKey[d].load (std::memory_order_relaxed);
    in.liveResultValid = liveKey >= 0 && liveKey <= 11 && processor.liveKeyAnalysis.liveKeyConfidence[d].load (std::memory_order_relaxed) > 0.0f;

    // The record stays held while it is read: a load finishing meanwhile shows from the next tick.
    if (const auto fullMix = processor.decks[d].loadSlot (0))
        in.fullMixAnalysis = fullMix->analysis;

    in.planLength = in.plan.lengthSamples;
    in.keyTarget = in.plan.keyTarget;
    in.pitch = in.plan.pitch;
    in.keyLock = in.plan.keyLock;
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
    return MainPluginProcessor::keyShiftFor (in.keyTarget, analysis.key, analysis.keyConfidence);
}

juce::String ConsoleStatusText::keyText (const DeckInputs& in)
{
    const auto& analysis = in.shownAnalysis;
    const bool valid = keyIsValid (analysis);
    juce::String text;

    if (! valid)
    {
        text = "Key: unknown";
    }
    else
    {
        text << (in.liveSwitch && in.liveResultValid ? "Live key: " : "Key: ") << MainPluginProcessor::noteName (analysis.key)
             << (analysis.minor ? " minor" : " major") << " (" << percent (analysis.keyConfidence) << "%)";

        if (in.keyTarget >= 1)
        {
            const auto shift = keyShift (in);
            text << utf8 (" \xe2\x86\x92 ") << MainPluginProcessor::noteName (targetPitchClass (in.keyTarget)) << " ("
                 << (shift >= 0 ? "+" : "") << shift << " st)";
        }
    }

    if (std::abs (in.pitch) > 0.01f)
        text << " + manual " << juce::String ((double) in.pitch, 1) << " st";

    if (in.keyLock)
        text << bullet() << "preserve requested";

    if (in.liveSwitch && ! in.liveResultValid)
        text << bullet() << utf8 ("live listening\xe2\x80\xa6");

    return text;
}

ConsoleStatusText::DeckLine ConsoleStatusText::deckStatus (const DeckInputs& in, const WarpEngine& warpEngine)
{
    // The block's plan, its texts written here: the block made its playback
    // plan from the same transport, grid, rate, length and beat sync, so the
    // plan's status is the playback status.
    const auto plan = in.plan.describedPlan (warpEngine.backendInfo);
    const auto key = keyText (in);
    const auto warp = warpParts (plan);
    const auto analysis = analysisParts (in.fullMixAnalysis);

    DeckLine line;
    line.full = key + bullet() + plan.summary + bullet() + plan.playback.status;

    for (const auto& part : analysis)
        line.full << bullet() << part;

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
