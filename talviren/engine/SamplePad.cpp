/*
 * Plays a pad's one-shot on the audio thread. requestRestart and requestStop only set atomic
 * flags, and process reads them at the start of each block, either restarting from position zero
 * or leaving silent blocks untouched. process adds the sample into the output, stepping through it
 * at the ratio of the sample's rate to the device rate, and glides gain changes across the block.
 * prepare resets all state and must run while the audio callback is stopped.
 */
#include "SamplePad.h"

#include "shared/AudioMath.h"

#include <cmath>

void SamplePad::requestRestart() noexcept
{
    restartPending.store (true, std::memory_order_release);
}

void SamplePad::requestStop() noexcept
{
    // Dropping the pending restart as well keeps the next block from starting the sample again.
    restartPending.store (false, std::memory_order_release);
    playing.store (false, std::memory_order_release);
}

void SamplePad::prepare (double deviceRate) noexcept
{
    sampleRate = kelvora::usableSampleRate (deviceRate);
    position = 0.0;
    heardLastBlock = false;
    playing.store (false, std::memory_order_relaxed);
    restartPending.store (false, std::memory_order_relaxed);
}

void SamplePad::process (juce::AudioBuffer<float>& out, int numSamples, int, float gainDb) noexcept
{
    // The exchange consumes a restart request once, however many were filed since the last block.
    const auto restarted = restartPending.exchange (false, std::memory_order_acq_rel);

    if (restarted)
    {
        position = 0.0;
        playing.store (true, std::memory_order_relaxed);
    }

    if (! playing.load (std::memory_order_relaxed))
    {
        heardLastBlock = false;
        return;
    }

    // Held to the end of the call: a sample replaced meanwhile stays valid.
    const auto audio = sample.read();

    if (audio == nullptr || audio->buffer.getNumSamples() < 2 || audio->buffer.getNumChannels() < 1)
    {
        playing.store (false, std::memory_order_relaxed);
        return;
    }

    const auto targetGain = kelvora::decibelsToGain (juce::jlimit (-60.0f, 6.0f, gainDb));
    const auto n = juce::jmin (numSamples, out.getNumSamples());

    if (n < 1)
        return;

    // While it sounds, a change of gain glides across the block; a sample
    // that starts afresh starts at its gain.
    auto gain = restarted || ! heardLastBlock ? targetGain : gainNow;
    // Moving from gain 0.5 to a target of 1.0 over 4 samples steps by 0.125: 0.625, 0.75, 0.875,
    // then exactly 1.0 on the last sample.
    const auto gainStep = (targetGain - gain) / (float) n;
    gainNow = targetGain;
    heardLastBlock = true;

    const auto length = audio->buffer.getNumSamples();
    // A 48000 Hz sample on a 44100 Hz device advances about 1.088 source samples per output
    // sample.
    const auto step = kelvora::usableSampleRate (audio->sampleRate) / sampleRate;
    const auto* srcL = audio->buffer.getReadPointer (0);
    // A mono sample feeds both sides from channel 0.
    const auto* srcR = audio->buffer.getReadPointer (audio->buffer.getNumChannels() > 1 ? 1 : 0);
    auto* const* dest = out.getArrayOfWritePointers();
    const auto numOut = out.getNumChannels();

    for (int i = 0; i < n; ++i)
    {
        if (position >= (double) length)
        {
            playing.store (false, std::memory_order_relaxed);
            heardLastBlock = false;
            break;
        }

        // Sample-and-hold: the nearest lower sample, no interpolation.
        const auto index = juce::jlimit (0, length - 1, (int) position);
        gain = i == n - 1 ? targetGain : gain + gainStep;
        const auto left = gain * srcL[index];
        const auto right = gain * srcR[index];

        if (numOut == 1)
        {
            dest[0][i] += (left + right) * 0.5f;
        }
        else if (numOut >= 2)
        {
            dest[0][i] += left;
            dest[1][i] += right;

            for (int c = 2; c < numOut; ++c)
                dest[c][i] += (left + right) * 0.5f;
        }

        position += step;
    }
}
