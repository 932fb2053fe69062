#pragma once

#include "shared/BlockRamp.h"

#include <juce_core/juce_core.h>

#include <vector>

/** Space stage of the vocal chain: two cross-fed delay lines tapped at
    115 ms and 173 ms, mixed under the dry signal of channels 0 and 1
    (a mono stream feeds both lines from its one channel). Runs once its
    lines are sized.

    A plain record: the processor sizes and resets it in prepareToPlay and
    runs it on the audio thread only. */
struct SpaceModule
{
    /** Sample rate in Hz the stage runs at. */
    double sampleRate = 44100.0;
    /** First delay line (feeds channel 0); empty until prepared. Same length as lineB. */
    std::vector<float> lineA;
    /** Second delay line (feeds channel 1). */
    std::vector<float> lineB;
    /** Next write index into both lines. */
    juce::int32 writePos = 0;
    /** Wet level and feedback, ramped across each block. */
    kelvora::BlockRamp wetRamp, feedbackRamp;

    /** Line length for a rate (Hz) and block size: room for the block plus
        750 ms, at least 1024 samples. */
    static int lineLengthFor (double sampleRate, int samplesPerBlock);

    /** Sets the rate, sizes both lines to zeros and rewinds them.
        Allocates: message thread, never while processing. */
    void prepare (double newSampleRate, int samplesPerBlock);

    /** Processes channels 0 and 1 of a block in place; does nothing without
        channels or before prepare.
        @param space  the Space amount 0..1
        @param virel  the Virel macro 0..1 */
    void process (float* const* channels, int numChannels, int numSamples,
                  float space, float virel) noexcept;
};
