/*
 * Feeds each deck's live key from a background thread. update() runs on the message thread: it
 * copies finished jobs into the per-deck atomics, then queues the decks that are due, each with
 * its full mix and play position. run() takes the lowest-numbered job that is asked but not
 * finished, analyses a window around the position without the lock, and marks the job finished.
 * The jobs array is the only state the two threads share, guarded by lock. The job's pointer keeps
 * the full mix alive until update() takes the result.
 */
#include "engine/deck/LiveKeyAnalysis.h"

#include "engine/deck/DeckPlayer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Windows are never shorter than this unless the whole mix is shorter.
constexpr int windowMinimum = 4096; // one key frame

bool hasUsableAudio (const LoadedAudio* audio) noexcept
{
    // A record with fewer than 2 samples, or a rate that is not positive or not finite, counts as
    // no audio, so that deck gets key -1 at once.
    return audio != nullptr && audio->buffer.getNumSamples() >= 2 && audio->sampleRate > 0.0 && std::isfinite (audio->sampleRate);
}
} // namespace

LiveKeyAnalysis::LiveKeyAnalysis (const std::array<DeckPlayer, numDecks>& decksToWatch, const EngineParameters& parametersToRead)
    : juce::Thread ("Live key analysis"),
      decks (decksToWatch),
      parameters (parametersToRead)
{
    for (int d = 0; d < numDecks; ++d)
    {
        // Key -1 and confidence 0 make validLiveKey fail until a first result lands.
        liveKey[(size_t) d] = -1;
        liveKeyMinor[(size_t) d] = 0;
        liveKeyConfidence[(size_t) d] = 0.0f;
    }

    // Started here rather than at the first analysis: starting a thread
    // takes longer than a console tick may.
    startThread (juce::Thread::Priority::low);
}

LiveKeyAnalysis::~LiveKeyAnalysis()
{
    // The analysis asks for the exit request between chunks of work, so the
    // wait is short; a thread killed mid-analysis could leave the lock held.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void LiveKeyAnalysis::store (int deck, int key, bool minor, float confidence) noexcept
{
    liveKey[(size_t) deck].store (key, std::memory_order_relaxed);
    liveKeyMinor[(size_t) deck].store (minor ? 1 : 0, std::memory_order_relaxed);
    liveKeyConfidence[(size_t) deck].store (confidence, std::memory_order_relaxed);
}

void LiveKeyAnalysis::update (double nowMs)
{
    // The records the finished jobs held are let go of here, on the message
    // thread, after the lock.
    std::array<LoadedAudio::Ptr, numDecks> released;
    bool anyAsked = false;

    {
        const juce::ScopedLock sl (lock);

        for (int deck = 0; deck < numDecks; ++deck)
        {
            auto& job = jobs[(size_t) deck];

            if (job.finished)
            {
                store (deck, job.key, job.minor, job.confidence);
                // Moving the pointer out lets its last reference drop when released goes out of
                // scope, outside the lock.
                released[(size_t) deck] = std::exchange (job.fullMix, nullptr);
                // Clearing asked makes the deck eligible again, still gated by its interval.
                job.asked = job.finished = false;
            }
        }
    }

    for (int deck = 0; deck < numDecks; ++deck)
    {
        if (! EngineParameters::isOn (parameters.decks[(size_t) deck].liveKey))
            continue;

        // With the interval at 950 ms and the last request at 10000, a call at 10900 skips the
        // deck; a call at 10950 queues it.
        if (nowMs - (double) lastLiveKeyMs[(size_t) deck] < liveKeyInterval)
            continue;

        const juce::ScopedLock sl (lock);
        auto& job = jobs[(size_t) deck];

        // The deck's last analysis is still running: it is due again once
        // its result is in.
        if (job.asked)
            continue;

        // The time is stamped before the audio check, so a deck without a usable mix is also
        // retried only after the interval.
        lastLiveKeyMs[(size_t) deck] = (juce::int64) nowMs;
        auto fullMix = decks[(size_t) deck].loadSlot (0);

        if (! hasUsableAudio (fullMix.get()))
        {
            store (deck, -1, false, 0.0f);
            continue;
        }

        // Positions count samples at the rate of the deck's first usable
        // lane, which is the full mix itself.
        job.position = decks[(size_t) deck].lastPosition.load (std::memory_order_acquire);
        job.fullMix = std::move (fullMix);
        job.asked = true;
        anyAsked = true;
    }

    if (! anyAsked)
        return;

    if (isThreadRunning())
    {
        notify();
        return;
    }

    // The thread could not be started: the analyses run here, as they are due.
    const juce::ScopedLock sl (lock);

    for (int deck = 0; deck < numDecks; ++deck)
    {
        auto& job = jobs[(size_t) deck];

        if (job.asked)
        {
            // Here the lock is held through each analysis and nothing can stop it early; job = {}
            // then drops the record and clears asked.
            const auto result = analyseAround (*job.fullMix, job.position);
            store (deck, result.key, result.minor, result.keyConfidence);
            job = {};
        }
    }
}

bool LiveKeyAnalysis::isBusy() const
{
    const juce::ScopedLock sl (lock);
    // This counts jobs that are finished but not yet published too; numAnalysesUnderWay leaves
    // those out.
    return std::any_of (jobs.begin(), jobs.end(), [] (const Job& job) { return job.asked; });
}

int LiveKeyAnalysis::numAnalysesUnderWay() const
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (jobs.begin(), jobs.end(), [] (const Job& job) { return job.asked && ! job.finished; });
}

void LiveKeyAnalysis::run()
{
    // Lets TrackAnalyzer give up between chunks once the destructor asks the thread to exit.
    const TrackAnalyzer::ShouldStop shouldStop = [this] { return threadShouldExit(); };

    while (! threadShouldExit())
    {
        // The job holds the record until the message thread has taken the
        // result, so the thread needs no reference of its own.
        int deck = -1;
        const LoadedAudio* fullMix = nullptr;
        double position = 0.0;

        {
            const juce::ScopedLock sl (lock);

            // When several decks are asked, the lowest-numbered one goes first.
            for (int d = 0; d < numDecks && deck < 0; ++d)
            {
                const auto& job = jobs[(size_t) d];

                if (job.asked && ! job.finished)
                {
                    deck = d;
                    fullMix = job.fullMix.get();
                    position = job.position;
                }
            }
        }

        if (deck < 0)
        {
            // Sleeps until update() or the destructor calls notify().
            wait (-1);
            continue;
        }

        // The raw pointer stays valid, since update() releases only finished jobs and this one is
        // not finished yet.
        const auto result = analyseAround (*fullMix, position, shouldStop);

        // On exit the possibly incomplete result is thrown away and the job is left asked.
        if (threadShouldExit())
            break;

        const juce::ScopedLock sl (lock);
        auto& job = jobs[(size_t) deck];
        job.key = result.key;
        job.minor = result.minor;
        job.confidence = result.keyConfidence;
        job.finished = true;
    }
}

TrackAnalysis LiveKeyAnalysis::analyseAround (const LoadedAudio& fullMix, double playPosition,
                                              const TrackAnalyzer::ShouldStop& shouldStop)
{
    if (! hasUsableAudio (&fullMix))
        return {};

    const auto n = fullMix.buffer.getNumSamples();
    const auto windowSamples = windowSeconds * fullMix.sampleRate;
    // At 44100 Hz the window is 352800 samples; a mix of 100000 samples is used whole; at 200 Hz,
    // 1600 samples are raised to 4096, capped at n.
    const auto length = windowSamples >= (double) n ? n : std::min (std::max ((int) std::lround (windowSamples), windowMinimum), n);

    // A non-finite position centres the window on sample 0; others are clamped to 0..n.
    const auto centre = std::isfinite (playPosition) ? std::llround (juce::jlimit (0.0, (double) n, playPosition)) : 0;
    // Clamping keeps the window inside the mix: with n = 500000, length = 352800 and centre
    // 480000, start 303600 becomes 147200.
    const auto start = (int) juce::jlimit ((juce::int64) 0, (juce::int64) (n - length), (juce::int64) centre - length / 2);

    juce::AudioBuffer<float> window (fullMix.buffer.getNumChannels(), length);

    // A buffer flagged as cleared gives a silent window without copying.
    if (fullMix.buffer.hasBeenCleared())
        window.clear();
    else
        for (int ch = 0; ch < window.getNumChannels(); ++ch)
            window.copyFrom (ch, 0, fullMix.buffer, ch, start, length);

    return TrackAnalyzer::analyze (window, fullMix.sampleRate, shouldStop);
}

bool LiveKeyAnalysis::validLiveKey (int deck, int& key, bool& minor, float& confidence) const noexcept
{
    return deck >= 0 && deck < numDecks
           && validLiveKey (deck, EngineParameters::isOn (parameters.decks[(size_t) deck].liveKey), key, minor, confidence);
}

bool LiveKeyAnalysis::validLiveKey (int deck, bool liveSwitchOn, int& key, bool& minor, float& confidence) const noexcept
{
    if (deck < 0 || deck >= numDecks || ! liveSwitchOn)
        return false;

    const auto liveResult = liveKey[(size_t) deck].load (std::memory_order_relaxed);
    const auto liveConfidence = liveKeyConfidence[(size_t) deck].load (std::memory_order_relaxed);

    // The negated comparison also rejects a NaN confidence.
    if (liveResult < 0 || liveResult > 11 || ! (liveConfidence > 0.0f))
        return false;

    key = liveResult;
    minor = liveKeyMinor[(size_t) deck].load (std::memory_order_relaxed) != 0;
    confidence = liveConfidence;
    return true;
}

TrackAnalysis LiveKeyAnalysis::activeAnalysis (int deck) const
{
    jassert (deck >= 0 && deck < numDecks);

    if (deck < 0 || deck >= numDecks)
        return {};

    return activeAnalysis (deck, EngineParameters::isOn (parameters.decks[(size_t) deck].liveKey));
}

TrackAnalysis LiveKeyAnalysis::activeAnalysis (int deck, bool liveSwitchOn) const
{
    jassert (deck >= 0 && deck < numDecks);

    if (deck < 0 || deck >= numDecks)
        return {};

    TrackAnalysis live;

    // The outputs are written only when the live result is valid, so a failed check leaves live at
    // its defaults.
    if (validLiveKey (deck, liveSwitchOn, live.key, live.minor, live.keyConfidence))
        return live;

    // The full mix in slot 0 supplies the fallback analysis.
    if (const auto full = decks[(size_t) deck].loadSlot (0))
        return full->analysis;

    return {};
}
