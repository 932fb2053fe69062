#include "engine/pads/PadBank.h"

#include "engine/ports/EventLog.h"

void PadBank::prepare (double deviceRate)
{
    for (auto& pad : pads)
        pad.prepare (deviceRate);
}

LoadedAudio::Ptr PadBank::publish (int pad, LoadedAudio::Ptr audio)
{
    if (pad < 0 || pad >= numPads)
        return {};

    auto& target = pads[(size_t) pad];
    auto replaced = target.storeSample (std::move (audio));

    // The next trigger plays the new sample from its start.
    target.requestStop();
    return replaced;
}

void PadBank::trigger (int pad, EventLog* log, juce::int64 timelineSample)
{
    // Compared as unsigned, so a negative index starts nothing either.
    const auto valid = (unsigned) pad < (unsigned) numPads;

    if (valid)
        pads[(size_t) pad].requestRestart();

    if (log == nullptr)
        return;

    juce::String path;

    if (valid)
        if (const auto sample = pads[(size_t) pad].loadSample())
            path = sample->path;

    // Logged for every call, an index outside 0..7 included.
    log->logEvent (timelineSample, "pad_trigger", {}, "pad", juce::String (pad + 1), path, {});
}

void PadBank::process (juce::AudioBuffer<float>& output, int numSamples,
                       const std::array<std::atomic<float>*, numPads>& gains) noexcept
{
    for (size_t i = 0; i < pads.size(); ++i)
        pads[i].process (output, numSamples, 0, EngineParameters::raw (gains[i]));
}

size_t PadBank::releaseRetired()
{
    size_t kept = 0;

    for (auto& pad : pads)
        kept += pad.releaseRetiredSamples();

    return kept;
}
