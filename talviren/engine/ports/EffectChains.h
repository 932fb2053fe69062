#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The six insert chains of hosted effects the engine runs its audio
    through: one per deck, one on the microphone, one on the master.

    Implemented outside the engine (the plug-in host); the engine holds it
    through EngineServices and leaves its audio dry without one.
*/
class EffectChains
{
public:
    /** Chain numbers, in the engine's order. */
    enum Chain
    {
        deckA = 0,
        deckB = 1,
        deckC = 2,
        deckD = 3,
        micVocal = 4,
        masterBus = 5
    };

    static constexpr int numChains = 6;

    virtual ~EffectChains() = default;

    /** Prepares every chain for a device; hosted effects may be dropped.
        Message thread, while the audio callback is stopped (the engine calls
        it last in its own preparation).
        @param sampleRate  device rate in Hz (already made usable: above 0)
        @param blockSize   announced block size in samples (at least 1)
        @param numChannels channel count of every chain (at least 1)
    */
    virtual void prepare (double sampleRate, int blockSize, int numChannels) = 0;

    /** Runs one chain over @p buffer in place. Audio thread: never blocks or
        allocates; touches no other chain, so chains can run in parallel. A
        chain that is empty or not prepared leaves the buffer untouched; a
        change of what a chain runs crossfades from the old path to the new
        one; nothing that is not a number comes back from a hosted effect.
        @param chain   0..5, see Chain
        @param buffer  the deck's work buffer, the microphone copy or the master output
        @param midi    the block's MIDI, handed to each chain in turn
    */
    virtual void processChain (int chain, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept = 0;

    /** Whether deck chain @p chain must run on the audio thread in the
        coming block, and the answer fixed for that block. A chain that
        holds a hosted effect whose hosting shares state with other hosted
        effects (JUCE's LV2 hosting: one work queue for all its plug-ins,
        without a lock) must never run at the same time as another; the
        microphone and master chains always run on the audio thread. A
        chain answered false takes up no such effect before the next block.
        Audio thread, at the start of each block, before any chain runs. */
    virtual bool keepOnAudioThread (int chain) noexcept = 0;

    /** The host status line the console shows (formats, cached and loaded
        effects). Message thread. */
    virtual juce::String getStatusLine() const = 0;
};
