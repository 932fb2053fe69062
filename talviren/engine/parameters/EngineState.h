#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** What Kelvora Talviren saves and restores: the parameter state blob (the
    tree's state as XML in JUCE's binary form), whose root also carries the
    schema and the full path of every file loaded into a deck lane or a pad.

    Message thread only. A property exists once a file has been loaded into
    its lane or pad (or a restore carried it); a deck's stem paths are
    removed when a new full mix drops its stems.
*/
class EngineState
{
public:
    /** Value of the "schema" property. */
    static const juce::String schema;

    /** Sets the "schema" property on @p tree's state. */
    explicit EngineState (juce::AudioProcessorValueTreeState& tree);

    /** "deck" + letter + "File" (deck clamped to 0..3). */
    static juce::String deckPathProperty (int deck);

    /** Lane 0: deckPathProperty (deck); else "deck" + letter + "Stem" + lane
        identifier + "File" (deck clamped to 0..3, lane to 0..4). */
    static juce::String deckStemPathProperty (int deck, int lane);

    /** "pad" + (pad + 1) + "File". */
    static juce::String padPathProperty (int pad);

    /** Writes the blob of the tree's state into @p destination. */
    void write (juce::MemoryBlock& destination);

    /** Replaces the tree's state with a blob; false (nothing changed) for a
        blob that is malformed or of another tree type. */
    bool read (const void* data, int sizeInBytes);

    /** Records @p path under @p property (no undo manager). */
    void recordPath (const juce::String& property, const juce::String& path);

    /** Removes @p property (no undo manager).
        @returns true when it was there */
    bool forgetPath (const juce::String& property);

    /** The file a property names: only a full path names one. */
    juce::File savedFile (const juce::String& property) const;

    /** Calls @p deckLane for every saved deck file (decks A..D, full mix and
        then stem lanes 1..4), then @p pad for every saved pad file (1..8). */
    void forEachSavedFile (const std::function<void (int deck, int lane, const juce::File&)>& deckLane,
                           const std::function<void (int pad, const juce::File&)>& pad) const;

private:
    juce::AudioProcessorValueTreeState& tree;

    JUCE_DECLARE_NON_COPYABLE (EngineState)
};
