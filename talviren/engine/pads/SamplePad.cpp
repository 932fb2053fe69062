#include "engine/pads/SamplePad.h"

#include "shared/AudioMath.h"

#include <cmath>

namespace
{
/** A record a pad can play: at least 2 samples and a channel. */
bool isPlayable (const LoadedAudio* audio) noexcept
{
    return audio != nullptr && audio->buffer.getNumSamples() >= 2 && audio->buffer.getNumChannels() >= 1;
}
} // namespace

void SamplePad::requestRestart() noexcept
{
    stopPending.store (false, std::memory_order_release);
    restartPending.store (true, std::memory_order_release);
}

void SamplePad::requestStop() noexcept
{
    restartPending.store (false, std::memory_order_release);
    stopPending.store (true, std::memory_order_release);
    playing.store (false, std::memory_order_release);
}

void SamplePad::prepare (double deviceRate)
{
    sampleRate = kelvora::usableSampleRate (deviceRate);
    position = 0.0;
    heardLastBlock = false;
    playing.store (false, std::memory_order_relaxed);
    restartPending.store (false, std::memory_order_relaxed);
    stopPending.store (false, std::memory_order_relaxed);

    // The device restarts: nothing is left to fade out.
    current = {};
    fading = {};
    sample.hold (0, nullptr);
    sample.hold (1, nullptr);

    // A falling raised cosine: no corner where the fade begins or ends.
    const auto length = std::max (1, (int) std::lround (fadeSeconds * sampleRate));
    fadeCurve.resize ((size_t) length);

    for (int k = 0; k < length; ++k)
        fadeCurve[(size_t) k] = (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 0.5) / length));
}

void SamplePad::fadeOutCurrent() noexcept
{
    if (current.audio == nullptr)
        return;

    // The voice moves to the fading side, its sample held there first (a
    // voice still fading from before is cut short).
    sample.hold (1, current.audio);
    fading = current;
    fading.fadeLeft = (int) fadeCurve.size();
    current = {};
    sample.hold (0, nullptr);
}

void SamplePad::process (juce::AudioBuffer<float>& out, int numSamples, int, float gainDb) noexcept
{
    // A stop filed after a restart wins, and the other way round (each
    // request clears the other before it is filed).
    const auto restart = restartPending.exchange (false, std::memory_order_acq_rel);
    const auto stop = stopPending.exchange (false, std::memory_order_acq_rel);

    // Held to the end of the call: a sample replaced meanwhile stays valid.
    const auto audio = sample.read();

    if (restart || stop)
        fadeOutCurrent();

    if (restart && ! stop)
    {
        if (isPlayable (audio.get()))
        {
            current = { audio.get(), 0.0, 0 };
            sample.hold (0, audio.get());
            playing.store (true, std::memory_order_relaxed);
        }
        else
        {
            playing.store (false, std::memory_order_relaxed);
        }
    }

    const auto targetGain = kelvora::decibelsToGain (juce::jlimit (-60.0f, 6.0f, gainDb));
    const auto n = juce::jmin (numSamples, out.getNumSamples());

    if (current.audio == nullptr && fading.audio == nullptr)
    {
        heardLastBlock = false;
        return;
    }

    if (n < 1)
        return;

    // While it sounds, a change of gain glides across the block; a pad that
    // starts afresh starts at its gain.
    const auto startGain = heardLastBlock ? gainNow : targetGain;
    gainNow = targetGain;
    heardLastBlock = true;

    if (fading.audio != nullptr)
    {
        play (fading, out, n, startGain, targetGain);

        if (fading.audio == nullptr)
            sample.hold (1, nullptr);
    }

    if (current.audio != nullptr)
    {
        play (current, out, n, startGain, targetGain);
        position = current.position;

        if (current.audio == nullptr)
        {
            playing.store (false, std::memory_order_relaxed);
            sample.hold (0, nullptr);
        }
    }

    heardLastBlock = current.audio != nullptr || fading.audio != nullptr;
}

void SamplePad::play (Voice& voice, juce::AudioBuffer<float>& out, int n, float startGain, float endGain) noexcept
{
    const auto& buffer = voice.audio->buffer;
    const auto length = buffer.getNumSamples();
    const auto step = kelvora::usableSampleRate (voice.audio->sampleRate) / sampleRate;
    const auto* srcL = buffer.getReadPointer (0);
    const auto* srcR = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
    auto* const* dest = out.getArrayOfWritePointers();
    const auto numOut = out.getNumChannels();
    const auto fadeLength = (int) fadeCurve.size();
    const auto gainStep = (endGain - startGain) / (float) n;
    const auto fadingOut = voice.fadeLeft > 0;
    auto gain = startGain;

    for (int i = 0; i < n; ++i)
    {
        if (voice.position >= (double) length || (fadingOut && voice.fadeLeft <= 0))
        {
            voice.audio = nullptr;
            return;
        }

        // Sample-and-hold: the nearest lower sample, no interpolation.
        const auto index = juce::jlimit (0, length - 1, (int) voice.position);
        gain = i == n - 1 ? endGain : gain + gainStep;
        auto g = gain;

        if (fadingOut)
            g *= fadeCurve[(size_t) (fadeLength - voice.fadeLeft--)];

        const auto left = g * srcL[index];
        const auto right = g * srcR[index];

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

        voice.position += step;
    }

    // A voice that reaches its end with the block ends here.
    if (voice.position >= (double) length || (fadingOut && voice.fadeLeft <= 0))
        voice.audio = nullptr;
}
