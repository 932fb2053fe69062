#pragma once

#include "engine/analysis/TrackAnalysis.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

/** One decoded file. Filled completely on a load thread, then never
    changed; shared by deck lanes, pads, the loaders, live key analysis, the
    console and the audio thread, which is why it is a record of its own
    rather than part of any one of them. */
struct LoadedAudio
{
    /** How the record is shared: immutable, freed by whoever lets go last
        (on the message thread, see RetiredAudio). */
    using Ptr = std::shared_ptr<const LoadedAudio>;

    juce::AudioBuffer<float> buffer; ///< the first two channels at most
    double sampleRate = 44100.0;     ///< the file's rate in Hz; 44100 when it reports none
    juce::String path;               ///< full path of the loaded file
    juce::String name;               ///< file name with extension
    TrackAnalysis analysis;          ///< analysis of buffer at sampleRate
};
