#pragma once

#include "engine/MainPluginProcessor.h"
#include "ui/ConsoleChoosers.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the console does when the performer presses a deck's Load, Stem,
    AI Split or Cue button, drops a file on a deck's panel, or triggers or
    loads a pad. Loading and analysis happen in the engine; a deck's panel
    follows what the deck holds (the console's timer points it at the deck's
    full mix once the deck has it), so a file that cannot be decoded never
    shows. Message thread only. */
class DeckPadActions
{
public:
    /** The flags the deck and pad choosers open with. */
    static constexpr int openFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    /** @param processor    the engine
        @param choosers     shows one chooser at a time
        @param deckChooser  "Load a deck track", shared by every deck's Load and Stem
        @param padChooser   "Load a one-shot sample", shared by every pad */
    DeckPadActions (MainPluginProcessor& processor, ConsoleChoosers& choosers,
                    juce::FileChooser& deckChooser, juce::FileChooser& padChooser);

    /** Load of deck 0..3: the deck chooser, then the full mix. */
    void openDeckChooser (int deck);

    /** The deck chooser for lane 0..4 of deck 0..3. */
    void openDeckStemChooser (int deck, int lane);

    /** Stem of deck 0..3 with the stem-lane box's selected item id 1..5
        ("Full mix" .. "Vocals"); an id below 2 means the full mix. */
    void stemPressed (int deck, int selectedLaneId);

    /** The load button of pad 0..7: the pad chooser, then the pad's sample. */
    void openPadChooser (int pad);

    /** What the deck chooser calls: @p file goes to lane 0..4 of deck 0..3
        when it exists as a file; anything else (a cancelled chooser, a
        missing path, a folder) does nothing. */
    void deckFileChosen (int deck, int lane, const juce::File& file);

    /** What the pad chooser calls: @p file becomes pad 0..7's sample when it
        exists as a file. */
    void padFileChosen (int pad, const juce::File& file);

    /** AI Split of deck 0..3: asks for the stems of the deck's full mix. */
    void requestStems (int deck);

    /** Cue of deck 0..3: the deck goes back to its start before its next
        block, and "cue_jump" is logged (kept while a recording runs). */
    void cue (int deck);

    /** A file dropped on deck 0..3's panel goes to the deck's full mix. */
    void fileDropped (int deck, const juce::File& file);

    /** A pad's trigger button (or its digit key): pad 0..7 restarts. */
    void triggerPad (int pad);

private:
    MainPluginProcessor& processor;
    ConsoleChoosers& choosers;
    juce::FileChooser& deckChooser;
    juce::FileChooser& padChooser;

    JUCE_DECLARE_NON_COPYABLE (DeckPadActions)
};
