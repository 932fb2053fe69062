/*
 * Four processing checks on a hosted instance. Each builds its own HostedRun, prepares it, feeds
 * blocks of stimulus and releases it, and the problems the run records while processing decide the
 * result. They cover parameter changes between blocks and from a second thread, every pairing of
 * the listed sample rates and block sizes, prepare and release called in irregular orders, and
 * processing with no play head attached.
 */
#include "hosted/ProcessingChecks.h"

#include "hosted/HostedCheckSupport.h"
#include "hosted/HostedRun.h"

#include <atomic>
#include <iterator>
#include <thread>

namespace kelvora::hosted
{
namespace
{
// Seven rates and six block sizes give 42 prepared configurations in
// checkSampleRatesAndBlockSizes; 67 is the only listed size that is not a power of two.
constexpr double validatorSampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr int validatorBlockSizes[] = { 1, 16, 67, 512, 1024, 4096 };
} // namespace

testing::AssertionResult checkRandomParametersWhileProcessing (juce::AudioPluginInstance& instance,
                                                               const ProductShape& shape)
{
    HostedRun run (instance, shape);
    run.prepare (48000.0, 512);

    for (int block = 0; block < 300; ++block)
    {
        // Blocks 0, 10, ..., 290 change every parameter, and the other blocks change each
        // parameter with probability 0.3. The sizes of 1 to 512 samples stay within the prepared
        // maximum of 512.
        run.randomiseParameters (block % 10 == 0 ? 1.0f : 0.3f);
        run.processBlock (1 + run.random.nextInt (512), {}, true);
    }

    // A host may automate from another thread while its audio thread runs.
    std::atomic<bool> stop { false };
    std::thread automation ([&instance, &stop]
    {
        // The thread uses its own generator, so it never draws from run.random while the audio
        // loop is using it.
        juce::Random random (0x41727031);

        const auto parameters = detail::automatableParameters (instance, true);

        // The thread keeps writing until stop is set. It captures stop and instance by reference,
        // and both outlive it because it is joined before the function returns.
        while (! stop.load())
        {
            for (auto* parameter : parameters)
                parameter->setValue (random.nextFloat());

            std::this_thread::yield();
        }
    });

    for (int block = 0; block < 300; ++block)
        run.processBlock (1 + run.random.nextInt (512), {}, true);

    // The thread is joined before release, so no parameter write arrives after the plug-in has
    // released its resources.
    stop = true;
    automation.join();

    run.release();
    return detail::runResult (run, "random parameters while processing");
}

testing::AssertionResult checkSampleRatesAndBlockSizes (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);

    for (const auto sampleRate : validatorSampleRates)
    {
        for (const auto blockSize : validatorBlockSizes)
        {
            run.prepare (sampleRate, blockSize);
            run.randomiseParameters (0.5f);

            // Enough blocks to cover a few steps of a fast rhythm, but few
            // enough that single-sample blocks stay quick.
            const auto total = juce::jmax ((std::int64_t) blockSize * 3, (std::int64_t) (sampleRate * 0.02));

            // The loop runs until at least total samples are done and may overshoot by part of a
            // block. For example, 48000 Hz with blocks of 16 gives total = max(48, 960) = 960,
            // while 192000 Hz with blocks of 4096 gives max(12288, 3840) = 12288.
            for (std::int64_t done = 0, block = 0; done < total; ++block)
            {
                // Hosts may hand over fewer samples than prepared.
                const int n = (block % 3 == 2) ? 1 + run.random.nextInt (blockSize) : blockSize;
                run.processBlock (n, {}, true);
                done += n;
            }

            run.release();

            // Problems are never cleared between configurations, so returning at the first
            // non-empty list names the configuration where the first problem appeared.
            if (! run.problems.isEmpty())
                return detail::runResult (run, "at " + juce::String (sampleRate) + " Hz, blocks of " + juce::String (blockSize));
        }
    }

    return testing::AssertionSuccess();
}

testing::AssertionResult checkRepeatedPrepareRelease (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);

    for (int cycle = 0; cycle < 12; ++cycle)
    {
        const auto sampleRate = validatorSampleRates[(size_t) run.random.nextInt ((int) std::size (validatorSampleRates))];
        // A shift of 0 to 4 gives block sizes of 64, 128, 256, 512 or 1024.
        const auto blockSize = 64 << run.random.nextInt (5);

        run.prepare (sampleRate, blockSize);

        for (int block = 0; block < 6; ++block)
            run.processBlock (blockSize, {}, true);

        // Some hosts prepare again without releasing first.
        if (cycle % 3 == 2)
        {
            // On cycles 2, 5, 8 and 11 the rate always changes and the size doubles. For example,
            // 44100 Hz with 256 samples becomes 48000 Hz with 512.
            run.prepare (sampleRate == 48000.0 ? 44100.0 : 48000.0, blockSize * 2);

            for (int block = 0; block < 3; ++block)
                run.processBlock (blockSize * 2, {}, true);
        }

        run.release();

        // Cycles 1, 5 and 9 release twice in a row, and cycle 5 has also just been prepared a
        // second time without a release.
        if (cycle % 4 == 1)
            run.release();
    }

    return detail::runResult (run, "repeated prepare and release");
}

testing::AssertionResult checkProcessingWithoutPlayHead (juce::AudioPluginInstance& instance, const ProductShape& shape)
{
    HostedRun run (instance, shape);
    // This must be set before prepare, because prepare is where the run attaches or detaches its
    // play head.
    run.attachPlayHead = false;
    run.prepare (44100.0, 256);

    for (int block = 0; block < 200; ++block)
        run.processBlock (256, {}, true);

    run.release();
    return detail::runResult (run, "processing without a play head");
}
} // namespace kelvora::hosted
