// The effect chains heard through the engine's processBlock while they
// change: loading, replacing, clearing and preparing again crossfade from
// the old path to the new one instead of switching hard, and a plug-in that
// puts out samples that are not numbers leaves the mix and every recording
// clean. The suite's own test effect inverts its input or puts out stray
// values on request.

#include "HostTestSupport.h"

#include "common/TestSignals.h"
#include "engine/recording/TakeFiles.h"
#include "services/MediaServices.h"
#include "talviren/support/DeckTestSupport.h"
#include "talviren/support/RecordingTestSupport.h"
#include "talviren/support/TalvirenTestSupport.h"
#include "ui/TalvirenApplication.h"

using namespace HostTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float toneLevel = 0.3f;

/** Where the microphone's tone is at a sample counted from the processor's first block. */
float microphoneAt (juce::int64 sample)
{
    return toneLevel * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) sample / rate);
}

/** Renders @p numSamples of output (left channel) with the microphone
    playing its tone without a break; @p stray puts a NaN or an infinity
    into the input every 101 samples. */
juce::AudioBuffer<float> render (MainPluginProcessor& processor, juce::int64& clock, int numSamples, bool stray = false)
{
    const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> out (1, numSamples), buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);
        buffer.setSize (channels, n, false, false, true);
        buffer.clear();

        for (int c = 0; c < processor.getTotalNumInputChannels(); ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto t = clock + i;
                buffer.setSample (c, i, stray && t % 101 == 0 ? (t % 202 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                               : std::numeric_limits<float>::infinity())
                                                               : microphoneAt (t));
            }
        }

        processor.processBlock (buffer, midi);
        out.copyFrom (0, start, buffer, 0, 0, n);
        clock += n;
    }

    return out;
}

/** Largest sample-to-sample step of @p out, from @p from on. */
float largestStep (const juce::AudioBuffer<float>& out, int from = 1)
{
    auto largest = 0.0f;

    for (int i = juce::jmax (from, 1); i < out.getNumSamples(); ++i)
        largest = juce::jmax (largest, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));

    return largest;
}

/** @p first and @p second end to end. */
juce::AudioBuffer<float> endToEnd (const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second)
{
    juce::AudioBuffer<float> both (1, first.getNumSamples() + second.getNumSamples());
    both.copyFrom (0, 0, first, 0, 0, first.getNumSamples());
    both.copyFrom (0, first.getNumSamples(), second, 0, 0, second.getNumSamples());
    return both;
}

/** Sets the test effect hosted in @p chain to "Invert" (0), "Stray values" (1) or "Half" (2). */
void setMode (HostGraph& host, int chain, int mode)
{
    auto* plugin = hosted (host, chain);
    ASSERT_NE (plugin, nullptr);
    ASSERT_FALSE (plugin->getParameters().isEmpty());
    plugin->getParameters()[0]->setValue ((float) mode / 2.0f);
}
} // namespace

TEST (ChainSwitches, LoadReplaceClearAndPrepareCrossfadeTheChain)
{
    auto processor = createTalvirenProcessor();
    auto& host = hostOf (*processor);
    processor->prepareToPlay (rate, blockSize);
    TalvirenTest::setPlain (*processor, "micMonitor", 1.0f);
    TalvirenTest::setPlain (*processor, "micGain", 0.0f);

    const auto effect = describe (host, "VST3", testEffectBundle);
    ASSERT_TRUE (effect.has_value());

    // The microphone's tone through its chain, which is all that changes.
    juce::int64 clock = 0;
    auto previous = render (*processor, clock, blockSize * 8);
    const auto ownSlope = largestStep (previous);
    const auto fade = (int) std::lround (HostGraph::switchFadeSeconds * rate);

    // Inverted and not: the crossfade swings across twice the level.
    const auto allowed = ownSlope + 1.05f * 2.0f * toneLevel * juce::MathConstants<float>::halfPi / (float) fade;

    const auto step = [&] (const char* what, const std::function<void()>& change, float expectedGain)
    {
        change();
        const auto next = render (*processor, clock, blockSize * 8);
        EXPECT_LT (largestStep (endToEnd (previous, next), previous.getNumSamples() - 1), allowed) << what;

        // After the fade, only the new path.
        const auto start = clock - next.getNumSamples();

        for (int i = fade + 1; i < next.getNumSamples(); i += 31)
        {
            ASSERT_NEAR (next.getSample (0, i), expectedGain * microphoneAt (start + i), 1.0e-4f) << what << " " << i;
        }

        previous = next;
    };

    step ("load", [&] { ASSERT_TRUE (load (host, HostGraph::micVocal, *effect).ok); }, -1.0f);
    step ("replace", [&] { ASSERT_TRUE (load (host, HostGraph::micVocal, *effect).ok); setMode (host, HostGraph::micVocal, 2); }, 0.5f);
    step ("clear", [&] { host.initialiseGraph (host.chains[HostGraph::micVocal]); }, 1.0f);
    step ("load again", [&] { ASSERT_TRUE (load (host, HostGraph::micVocal, *effect).ok); }, -1.0f);
    step ("prepare again", [&] { processor->prepareToPlay (rate, blockSize); }, 1.0f);

    EXPECT_EQ (host.getNumLoadedPlugins(), 0);

    // Once the audio thread has faded out from them, the plug-ins are released.
    EXPECT_TRUE (pumpUntil ([&] { return host.releaseRetiredPlugins() == 0; }, 2000));
}

TEST (ChainSwitches, PluginPuttingOutNonNumbersLeavesTheMixAndEveryRecordingClean)
{
    TalvirenTest::ScratchFolder scratch;
    auto processor = createTalvirenProcessor();
    auto& host = hostOf (*processor);
    processor->prepareToPlay (rate, blockSize);
    TalvirenTest::setPlain (*processor, "micMonitor", 1.0f);
    TalvirenTest::setPlain (*processor, "crossfader", 0.0f);
    processor->publishDeckAudio (0, 0, DeckTestSupport::sineLane (330.0, rate, 4.0, toneLevel));
    TalvirenTest::setPlain (*processor, "deckAPlay", 1.0f);

    // The test effect puts out stray values in deck A's chain; the
    // microphone's input brings its own.
    const auto effect = describe (host, "VST3", testEffectBundle);
    ASSERT_TRUE (effect.has_value());
    ASSERT_TRUE (load (host, HostGraph::deckA, *effect).ok);
    setMode (host, HostGraph::deckA, 1);

    const auto take = scratch.file ("take.wav");
    ASSERT_TRUE (processor->startRecording (take)) << processor->getRecordingError();

    juce::int64 clock = 0;
    const auto out = render (*processor, clock, (int) rate, true);
    processor->stopRecording();

    EXPECT_TRUE (TestSignals::allFinite (out));
    EXPECT_LT (out.getMagnitude (0, 0, out.getNumSamples()), 2.0f * toneLevel + 0.05f);

    // Every recording holds the tones, and nothing a stray value would leave
    // (a NaN or an infinity written to a WAV file becomes full scale).
    const auto files = TakeFiles::streams (take);

    for (const auto stream : { TakeRecorder::master, TakeRecorder::microphone, TakeRecorder::deckA })
    {
        const auto wav = RecordingTest::readWav (files[(size_t) stream]);
        ASSERT_TRUE (wav.valid) << stream;
        ASSERT_GT (wav.audio.getNumSamples(), (int) rate / 2) << stream;
        EXPECT_TRUE (TestSignals::allFinite (wav.audio)) << stream;
        EXPECT_LT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 2.0f * toneLevel + 0.05f) << stream;
        EXPECT_GT (wav.audio.getMagnitude (0, wav.audio.getNumSamples()), 0.2f) << stream;
    }
}
