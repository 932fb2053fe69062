/*
 * Builds the load messages the performer reads and keeps one timed notice per deck and per pad.
 * Posting stores text with its time, and clearing empties it. A read shows a notice only while it
 * is younger than showForMs. Indices out of range are ignored throughout.
 */
#include "engine/loading/LoadNotices.h"

juce::String LoadNotices::couldNotLoad (const juce::String& fileName, const juce::String& reason)
{
    return "Could not load " + fileName + ": " + reason;
}

juce::String LoadNotices::cutShort (const juce::String& fileName, double secondsHeld, double secondsDeclared)
{
    const auto loaded = fileName + " was cut short: loaded " + juce::String (secondsHeld, 1) + " s";
    // For example, 12.34 s held of 180 s declared reads "loaded 12.3 s of 180.0 s". With 0
    // declared, the " of" part is left out.
    return secondsDeclared > 0.0 ? loaded + " of " + juce::String (secondsDeclared, 1) + " s" : loaded;
}

void LoadNotices::postDeck (int deck, const juce::String& text, double nowMs)
{
    // An empty text leaves the existing notice in place.
    if (deck >= 0 && deck < numDecks && text.isNotEmpty())
        decks[(size_t) deck] = { text, nowMs };
}

void LoadNotices::postPad (int pad, const juce::String& text, double nowMs)
{
    if (pad >= 0 && pad < numPads && text.isNotEmpty())
        pads[(size_t) pad] = { text, nowMs };
}

void LoadNotices::clearDeck (int deck)
{
    if (deck >= 0 && deck < numDecks)
        decks[(size_t) deck] = {};
}

void LoadNotices::clearPad (int pad)
{
    if (pad >= 0 && pad < numPads)
        pads[(size_t) pad] = {};
}

juce::String LoadNotices::deckNotice (int deck, double nowMs) const
{
    if (deck < 0 || deck >= numDecks || ! decks[(size_t) deck].showsAt (nowMs))
        return {};

    return decks[(size_t) deck].text;
}

juce::String LoadNotices::padNotice (double nowMs) const
{
    int latest = -1;

    // The >= means that among notices posted at the same time, the highest-numbered pad wins.
    for (int pad = 0; pad < numPads; ++pad)
        if (pads[(size_t) pad].showsAt (nowMs) && (latest < 0 || pads[(size_t) pad].postedMs >= pads[(size_t) latest].postedMs))
            latest = pad;

    if (latest < 0)
        return {};

    // Pads are shown numbered from 1, so pad index 0 reads "Pad 1".
    return "Pad " + juce::String (latest + 1) + juce::String::fromUTF8 (" \xe2\x80\xa2 ") + pads[(size_t) latest].text;
}
