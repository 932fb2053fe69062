#pragma once

#include "engine/parameters/EngineParameters.h"

#include <juce_core/juce_core.h>

#include <array>

/** What the performer is told about the latest load into a deck or a pad:
    why it failed ("Could not load Track.ogg: no format reads it"), or that
    its file was cut short and how much of it loaded. A failed load leaves
    the old track playing, which looks like success unless the deck says
    otherwise; the console shows a deck's notice on that deck's line and the
    pads' latest on the pad strip.

    A notice shows for showForMs, or until the next load into the same deck
    or pad is asked for. Times are the high-resolution millisecond counter's
    (juce::Time::getMillisecondCounterHiRes). Message thread only.
*/
class LoadNotices
{
public:
    static constexpr int numDecks = EngineParameters::numDecks;
    static constexpr int numPads = EngineParameters::numPads;

    /** How long a notice shows, in ms. */
    static constexpr double showForMs = 8000.0;

    /** "Could not load " + @p fileName + ": " + @p reason. */
    static juce::String couldNotLoad (const juce::String& fileName, const juce::String& reason);

    /** @p fileName + " was cut short: loaded " + the seconds held + " s of "
        + the seconds declared + " s" (one decimal each); without " of " and
        what follows when @p secondsDeclared is 0 (the file declares none). */
    static juce::String cutShort (const juce::String& fileName, double secondsHeld, double secondsDeclared);

    /** Shows @p text for deck 0..3 from @p nowMs on (other decks, or an
        empty text: nothing; a load with nothing to tell leaves the notice). */
    void postDeck (int deck, const juce::String& text, double nowMs);

    /** Shows @p text for pad 0..7 from @p nowMs on (other pads, or an empty
        text: nothing). */
    void postPad (int pad, const juce::String& text, double nowMs);

    /** Takes deck 0..3's notice away (a new load was asked for). */
    void clearDeck (int deck);

    /** Takes pad 0..7's notice away (a new load was asked for). */
    void clearPad (int pad);

    /** Deck 0..3's notice at @p nowMs; empty when there is none or it has
        been shown for showForMs. */
    juce::String deckNotice (int deck, double nowMs) const;

    /** The latest pad notice still showing at @p nowMs, as "Pad " + number
        + " • " + the notice; empty when there is none. */
    juce::String padNotice (double nowMs) const;

private:
    struct Notice
    {
        juce::String text;
        double postedMs = 0.0;

        bool showsAt (double nowMs) const noexcept
        {
            return text.isNotEmpty() && nowMs >= postedMs && nowMs - postedMs < showForMs;
        }
    };

    std::array<Notice, numDecks> decks;
    std::array<Notice, numPads> pads;
};
