/*
 * Turns the console's deck and pad presses, file drops and chooser results into processor calls.
 * Chooser actions launch one shared chooser through ConsoleChoosers, whose callback passes the
 * chosen file to deckFileChosen or padFileChosen, and those load only a file that exists. Cue
 * seeks the deck to its start and logs "cue_jump" with the timeline sample and the full mix's
 * path.
 */
#include "ui/DeckPadActions.h"

#include "engine/ports/EventLog.h"

namespace
{
bool isDeck (int deck) noexcept
{
    return deck >= 0 && deck < MainPluginProcessor::numDecks;
}
} // namespace

DeckPadActions::DeckPadActions (MainPluginProcessor& p, ConsoleChoosers& c, juce::FileChooser& deck, juce::FileChooser& pad)
    : processor (p), choosers (c), deckChooser (deck), padChooser (pad)
{
}

void DeckPadActions::openDeckChooser (int deck)
{
    openDeckStemChooser (deck, 0);
}

void DeckPadActions::openDeckStemChooser (int deck, int lane)
{
    if (! isDeck (deck) || lane < 0 || lane >= MainPluginProcessor::numLanes)
        return;

    // The callback keeps deck and lane, so the file goes to the lane that was asked for when the
    // chooser opened.
    choosers.launch (deckChooser, openFlags, [this, deck, lane] (const juce::File& file) { deckFileChosen (deck, lane, file); });
}

void DeckPadActions::stemPressed (int deck, int selectedLaneId)
{
    if (selectedLaneId > MainPluginProcessor::numLanes || ! isDeck (deck))
        return;

    // Ids up to 1 map to lane 0 and any other id n to lane n - 1; for example, id 3 gives lane 2.
    openDeckStemChooser (deck, selectedLaneId < 2 ? 0 : selectedLaneId - 1);
}

void DeckPadActions::openPadChooser (int pad)
{
    if (pad < 0 || pad >= MainPluginProcessor::numPads)
        return;

    choosers.launch (padChooser, openFlags, [this, pad] (const juce::File& file) { padFileChosen (pad, file); });
}

void DeckPadActions::deckFileChosen (int deck, int lane, const juce::File& file)
{
    if (file.existsAsFile())
        processor.loadDeckStemFileAsync (deck, lane, file);
}

void DeckPadActions::padFileChosen (int pad, const juce::File& file)
{
    if (file.existsAsFile())
        processor.loadPadFileAsync (pad, file);
}

void DeckPadActions::requestStems (int deck)
{
    processor.requestDeckAiStemsAsync (deck);
}

void DeckPadActions::cue (int deck)
{
    if (! isDeck (deck))
        return;

    const auto d = (size_t) deck;
    processor.decks[d].seekStart();

    const auto sample = processor.status().timelineSamples();
    const auto fullMix = processor.decks[d].loadSlot (0);
    // With no full mix loaded, the event is logged with an empty path.
    const auto path = fullMix != nullptr ? fullMix->path : juce::String();

    if (auto* log = processor.getServices().eventLog())
        log->logEvent (sample, "cue_jump", EngineParameters::deckName (deck), "cue", "start", path, {});
}

void DeckPadActions::fileDropped (int deck, const juce::File& file)
{
    processor.loadDeckStemFileAsync (deck, 0, file);
}

void DeckPadActions::triggerPad (int pad)
{
    processor.triggerPad (pad);
}
